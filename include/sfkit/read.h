/* The read family: opening and closing shotfiles for reading, finding and
 * fetching them, and the handle lookups shared with the write family.
 * Fortran forms (trailing underscore) take every argument by reference and
 * the string lengths as hidden trailing int arguments; plain forms take
 * values and NUL-terminated strings.
 * Threads: every routine may be called from any thread; opens, reads and
 * closes of different shotfiles, and reads of one handle, run in parallel.
 * A close waits for reads of its handle in progress; later reads of it fail
 * with their "DIAREF illegal" error. ww_get_sfid and ww_get_sfiddg do not
 * hold the slot: their caller must own the handle. */
#ifndef SFKIT_READ_H
#define SFKIT_READ_H

#include "sfkit/export.h"

SFKIT_BEGIN_DECLS

/* ---- Descriptor table and handles ------------------------------------------------ */

/* A slot of the table of 16 open shotfiles (read and write handles together). */
struct diag_descr;

/* Handle of slot n: n * 2^24 + 321 for reading, n * 2^24 + 543 for writing. */
#define SFKIT_DIAREF_READ 321
#define SFKIT_DIAREF_WRITE 543
#define SFKIT_MAX_DIAREF 16

/* The container handle of the slot holding `diaref`, or -1; ww_get_sfiddg also
 * stores the slot's address (NULL when the handle is not held). */
SFKIT_API int ww_get_sfid(int diaref);
SFKIT_API int ww_get_sfiddg(int diaref, struct diag_descr **slot);

/* ---- Open and close ---------------------------------------------------------------- */

/* Fortran forms return 0 on success and 1 on failure, plain forms the error
 * code. `time` receives 18 characters (" 5Mar2012;14:07:09"), and a NUL when
 * it is longer; a plain caller passes a string of at least 18 characters. */
SFKIT_API int ddopen_(int *error, const char *exp, const char *diag, int *shot, int *edition,
                      int *diaref, char *time, int exp_l, int diag_l, int time_l);
SFKIT_API int ddopen(int *error, const char *exp, const char *diag, int shot, int edition,
                     int *diaref, char *time);
SFKIT_API int ddclose_(int *error, int *diaref);
SFKIT_API int ddclose(int *error, int diaref);

/* ---- Location and retrieval -------------------------------------------------------- */

/* Finds, fetches (waiting for the current shot first when asked for it) and
 * opens a shotfile read-only: a descriptor, or a negative code
 * (-10 short first record, -7 edition control unreadable, -6/-5 wait results,
 * -4 permission denied, -3 not found after fetching, -2 the wait returned an
 * older shot, -1 the wait failed). Shot and edition found are written back. */
SFKIT_API int ddrqshotfile(int *shot, const char *diag, const char *exp, int *edition);
SFKIT_API int ddopensf(int shot, const char *diag, const char *exp, int *edition);
/* Sets the access and modification times of `file` to now: 0, or -1. */
SFKIT_API int update(const char *file);
/* 1 in the cache, 2 in the archive, 0 in neither; `edition` 0 may be resolved. */
SFKIT_API int ddtestopen(const char *exp, const char *diag, int shot, int *edition);

/* Queues archived shots that are on tape for staging (at most 32 per call).
 * state[i]: 1 present or queued with `wait`, -1 nowhere, 0 queued or not
 * looked at. The plain form serves one entry. Result 0. */
SFKIT_API int ddshot_prefetch_(int *state, const char *experiments, const char *diags, int *shot,
                               int *edition, int *entries, int *wait, int l_exp, int l_diag);
SFKIT_API int ddshot_prefetch(int *state, const char *exp, const char *diag, int *shot, int edition,
                              int entries, int wait);

/* ---- Cache maintenance --------------------------------------------------------------- */

/* A cached file, as the clean-up records it. */
typedef struct sfcache_rec {
    char path[256];
    long blocks; /* size in 512-byte blocks */
    long ctime;  /* last status change, seconds */
} sfcache_rec;

/* Removes the least recently used cached files until `minfree_kbyte` KiB are
 * free: 0, or -2 (cache file system not queryable), -3/-6 (cache directory
 * cannot be opened), -4 (no memory). */
SFKIT_API int ddremoveoldsf(int minfree_kbyte);
/* qsort order of two sfcache_rec by ctime: -1, 0, 1. */
SFKIT_API int sfcompare(const void *a, const void *b);
/* 0, or 1 no memory, 2 source not opened, 3 target not created, 4 short read,
 * 5 short write (a partial target is removed). */
SFKIT_API int ddcopyfile(const char *from, const char *to);
/* Whether the site's shotfile monitor serves this process: always 0. */
SFKIT_API int is_kyrsfmon(void);

/* ---- Object queries ------------------------------------------------------------------ */

/* Every query returns its error code in both conventions (0 on success; a
 * warning leaves its results delivered). Object names are 1 to 8 characters;
 * output texts of plain callers (TEXT of ddobjhdr and dddim, NAME of
 * ddobjname) have the room of the string their buffer holds on entry. */

/* Physical-unit texts by unit code (code 0: blanks). */
#define N_of_Dimensions 121
SFKIT_API extern const char DIMENSION[N_of_Dimensions][13];

/* Timing events by name and code; event 20362 ("TS06") is the reference of
 * shot times. Timer ticks per second by resolution code. */
#define N_of_Events 39
#define N_of_Resolutions 4
struct event {
    char name[13];
    unsigned int code;
};
SFKIT_API extern const struct event events[N_of_Events];
SFKIT_API extern const double RESOLUTION[N_of_Resolutions];

/* From this shot number on, an SF_LIST with status -1 counts as absent (5000). */
SFKIT_API extern int SFKIT_shot_nr_0;

/* Object types, the TYPE word of a header image. */
enum sfkit_objtype {
    SFKIT_OBJ_DIAGNOSTIC = 1,
    SFKIT_OBJ_LIST = 2,
    SFKIT_OBJ_DEVICE = 3,
    SFKIT_OBJ_PARAM_SET = 4,
    SFKIT_OBJ_MAP_FUNC = 5,
    SFKIT_OBJ_SIG_GROUP = 6,
    SFKIT_OBJ_SIGNAL = 7,
    SFKIT_OBJ_TIME_BASE = 8,
    SFKIT_OBJ_SF_LIST = 9,
    SFKIT_OBJ_ALGORITHM = 10,
    SFKIT_OBJ_UPDATE_SET = 11,
    SFKIT_OBJ_LOC_TIMER = 12,
    SFKIT_OBJ_AREA_BASE = 13,
    SFKIT_OBJ_QUALIFIER = 14,
    SFKIT_OBJ_MODOBJ = 15,
    SFKIT_OBJ_EXTD_MAP_FUNC = 16
};

/* The words of a header image (BUFFER of ddobjhdr), by index. Words 0 to 13
 * are common to every object; 14 to 22 depend on its type; a word its type
 * does not name, and words 23 to 25, are 0. Character fields are handed out
 * as their stored bytes, four to a word. */
enum sfkit_objhdr_word {
    SFKIT_OBJHDR_TYPE = 0,    /* enum sfkit_objtype */
    SFKIT_OBJHDR_LEVEL = 1,   /* SF level */
    SFKIT_OBJHDR_STATUS = 2,  /* object status; -1 never written */
    SFKIT_OBJHDR_ERRCODE = 3, /* error code; of the DIAGNOSTIC header: the edition */
    SFKIT_OBJHDR_REL = 4,     /* first of SFKIT_OBJHDR_REL_COUNT relations (object
                                 numbers; 65535 an unused one) */
    SFKIT_OBJHDR_REL_COUNT = 8,
    SFKIT_OBJHDR_ADDRESS = 12,  /* byte address of the data area */
    SFKIT_OBJHDR_LENGTH = 13,   /* bytes of the data area */
    SFKIT_OBJHDR_SPECIFIC = 14, /* the first word that depends on the type */

    /* DIAGNOSTIC */
    SFKIT_OBJHDR_DIAG_EDITION = 3, /* its error-code word holds the edition */
    SFKIT_OBJHDR_DIAG_CODE = 14,   /* four characters */
    SFKIT_OBJHDR_DIAG_NUM_OBJS = 15,
    SFKIT_OBJHDR_DIAG_TYPE = 16,
    SFKIT_OBJHDR_DIAG_SHOT = 17,
    SFKIT_OBJHDR_DIAG_C_TIME = 18, /* creation, seconds since 1970 */
    SFKIT_OBJHDR_DIAG_UP_LIMIT = 19,
    SFKIT_OBJHDR_DIAG_EXPERIMENT = 20,
    SFKIT_OBJHDR_DIAG_VERSION = 21,
    SFKIT_OBJHDR_DIAG_S_TYPE = 22,
    /* LIST */
    SFKIT_OBJHDR_LIST_FORMAT = 14,
    SFKIT_OBJHDR_LIST_ITEMS = 15,
    SFKIT_OBJHDR_LIST_ORDERING = 16,
    SFKIT_OBJHDR_LIST_TYPE = 17,
    /* DEVICE */
    SFKIT_OBJHDR_DEV_FORMAT = 14,
    SFKIT_OBJHDR_DEV_ACQUSEQ = 15,
    SFKIT_OBJHDR_DEV_ITEMS = 16,
    SFKIT_OBJHDR_DEV_TYPE = 17,
    SFKIT_OBJHDR_DEV_ADDR = 18,
    SFKIT_OBJHDR_DEV_N_CHAN = 19,
    SFKIT_OBJHDR_DEV_TASK = 20,
    SFKIT_OBJHDR_DEV_NUM = 21,
    SFKIT_OBJHDR_DEV_N_STEPS = 22,
    /* PARAM_SET */
    SFKIT_OBJHDR_PSET_ITEMS = 15,
    SFKIT_OBJHDR_PSET_CALIB_TYPE = 16,
    /* MAP_FUNC */
    SFKIT_OBJHDR_MAP_ITEMS = 16,
    SFKIT_OBJHDR_MAP_TYPE = 17,
    SFKIT_OBJHDR_MAP_TASK = 20,
    /* SIGNAL and SIG_GROUP */
    SFKIT_OBJHDR_SIG_FORMAT = 14,
    SFKIT_OBJHDR_SIG_UNIT = 15, /* physical-unit code (DIMENSION) */
    SFKIT_OBJHDR_SIG_NUM_DIMS = 16,
    SFKIT_OBJHDR_SIG_STAT_EXT = 17,
    SFKIT_OBJHDR_SIG_INDEX_4 = 18,
    SFKIT_OBJHDR_SIG_INDEX_3 = 19,
    SFKIT_OBJHDR_SIG_INDEX_2 = 20,
    SFKIT_OBJHDR_SIG_INDEX_1 = 21, /* samples (time steps) */
    /* TIME_BASE */
    SFKIT_OBJHDR_TB_FORMAT = 14,
    SFKIT_OBJHDR_TB_EVENT = 16,
    SFKIT_OBJHDR_TB_TYPE = 17,
    SFKIT_OBJHDR_TB_S_RATE = 18,
    SFKIT_OBJHDR_TB_DUMMY = 19,
    SFKIT_OBJHDR_TB_N_PRE = 20,
    SFKIT_OBJHDR_TB_N_STEPS = 21,
    SFKIT_OBJHDR_TB_N_STEPS_AGAIN = 22, /* the same count once more */
    /* SF_LIST */
    SFKIT_OBJHDR_SFL_ITEMS = 15,
    /* ALGORITHM: eight characters each, in two words */
    SFKIT_OBJHDR_ALG_HOSTNAME = 18,
    SFKIT_OBJHDR_ALG_DATE = 20,
    /* UPDATE_SET */
    SFKIT_OBJHDR_UPD_ITEMS = 15,
    SFKIT_OBJHDR_UPD_INPUT_VALS = 16,
    SFKIT_OBJHDR_UPD_NEXT_INDEX = 20,
    SFKIT_OBJHDR_UPD_SIZE = 21,
    /* LOC_TIMER */
    SFKIT_OBJHDR_LT_FORMAT = 14,
    SFKIT_OBJHDR_LT_RESOLUTION = 15,
    SFKIT_OBJHDR_LT_SIZE = 22,
    /* AREA_BASE */
    SFKIT_OBJHDR_AB_FORMAT = 14,
    SFKIT_OBJHDR_AB_UNIT = 15, /* first of three unit codes: x, y, z */
    SFKIT_OBJHDR_AB_SIZE_X = 18,
    SFKIT_OBJHDR_AB_SIZE_Y = 19,
    SFKIT_OBJHDR_AB_SIZE_Z = 20,
    SFKIT_OBJHDR_AB_N_STEPS = 21,
    /* QUALIFIER */
    SFKIT_OBJHDR_QUAL_FORMAT = 14,
    SFKIT_OBJHDR_QUAL_NUM_DIMS = 16,
    SFKIT_OBJHDR_QUAL_SUB_TYPE = 17,
    SFKIT_OBJHDR_QUAL_INDEX_4 = 18,
    SFKIT_OBJHDR_QUAL_INDEX_3 = 19,
    SFKIT_OBJHDR_QUAL_INDEX_2 = 20,
    SFKIT_OBJHDR_QUAL_MAX_SECTIONS = 21,

    SFKIT_OBJHDR_WORDS = 26 /* words of the image */
};

/* The header of an object as SFKIT_OBJHDR_WORDS integers (enum
 * sfkit_objhdr_word) and its text. */
SFKIT_API int ddobjhdr_(int *error, int *diaref, const char *name, int *buffer, char *text,
                        int name_l, int text_l);
SFKIT_API int ddobjhdr(int *error, int diaref, const char *name, int *buffer, char *text);
/* One header field by keyword (first four letters, any case): VERSION, LEVEL,
 * STATUS, ERROR, RELATIONS (8), ADDRESS, LENGTH, OBJNR/NUMOBJS, FORMAT (3),
 * DATAFORMAT, OBJTYPE, TEXT (up to 65 bytes), SIZE, INDICES (3), ITEMS. */
SFKIT_API int ddobjval_(int *error, int *diaref, const char *name, const char *field, void *value,
                        int name_l, int field_l);
SFKIT_API int ddobjval(int *error, int diaref, const char *name, const char *field, void *value);
/* The name of object `objnr` (0-based), blank-padded; room at least 8. */
SFKIT_API int ddobjname_(int *error, int *diaref, int *objnr, char *name, int name_l);
SFKIT_API int ddobjname(int *error, int diaref, int objnr, char *name);
/* An object's data in host order; `length` is the room in 32-bit words,
 * `leng` receives the bytes delivered. */
SFKIT_API int ddobjdata_(int *error, int *diaref, const char *name, int *length, void *buffer,
                         int *leng, int name_l);
SFKIT_API int ddobjdata(int *error, int diaref, const char *name, int length, void *buffer,
                        int *leng);
/* Kind (6 group, 7 signal, 8 time base), related time base name (8
 * characters and a NUL) and extents of a signal, group or time base. */
SFKIT_API int ddsinfo_(int *error, int *diaref, const char *name, int *type, char *tname, int *dims,
                       int name_l, int tname_l);
SFKIT_API int ddsinfo(int *error, int diaref, const char *name, int *type, char *tname, int *dims);
/* Parameter records of a set or device: at most *npar of them (8-byte NUL-
 * padded names, item counts, formats, status words); *npar receives the
 * number delivered, with a warning when there are more. */
SFKIT_API int ddprinfo_(int *error, int *diaref, const char *name, int *npar, char *pnames,
                        int *items, short *format, int *status, int name_l, int pnames_l);
SFKIT_API int ddprinfo(int *error, int diaref, const char *name, int *npar, char *pnames,
                       int *items, short *format, int *status);
SFKIT_API int dd_prinfo_(int *error, int *diaref, const char *name, const char *parname, int *items,
                         short *format, int name_l, int parname_l);
SFKIT_API int dd_prinfo(int *error, int diaref, const char *name, const char *parname, int *items,
                        short *format);
/* The qualifier of a signal or group: exist 1 when one is related, else -1. */
SFKIT_API int ddqinfo_(int *error, int *diaref, const char *name, int *exist, int *indices,
                       int *maxsect, int name_l);
SFKIT_API int ddqinfo(int *error, int diaref, const char *name, int *exist, int *indices,
                      int *maxsect);
/* Member names of a list, 9 bytes each, at most *n; *n receives the count. */
SFKIT_API int ddlnames_(int *error, int *diaref, const char *name, int *n, char *names, int name_l,
                        int names_l);
SFKIT_API int ddlnames(int *error, int diaref, const char *name, int *n, char *names);
/* The file list: 44-byte records (SF_list_rec of sfkit/container.h). */
SFKIT_API int ddflist_(int *error, int *diaref, int *length, void *buffer, int *leng);
SFKIT_API int ddflist(int *error, int diaref, int length, void *buffer, int *leng);
/* The device (8 characters and a NUL) and channel mapped to a signal with
 * indices ind[0..2]. */
SFKIT_API int ddmapinfo_(int *error, int *diaref, const char *name, const int *ind, char *devname,
                         int *channel, int name_l, int devname_l);
SFKIT_API int ddmapinfo(int *error, int diaref, const char *name, const int *ind, char *devname,
                        int *channel);
/* The text of a physical-unit code 0..120, blank-padded to the room. */
SFKIT_API int dddim_(int *error, int *code, char *text, int text_l);
SFKIT_API int dddim(int *error, int code, char *text);
/* Time of an event (codetype 0: `code` points to an event code; 1: to an
 * event name, of `code_len` characters in the plain form) from the local
 * timer behind an object, as ticks (type 0, 1), float (2) or double (3);
 * `resol` receives the tick rate. */
SFKIT_API int ddevent_(int *error, int *diaref, const char *name, int *codetype, const void *code,
                       int *type, void *value, float *resol, int name_l, int code_l);
SFKIT_API int ddevent(int *error, int diaref, const char *name, int codetype, const void *code,
                      int type, void *value, float *resol, int code_len);
/* Delay of a time base's trigger event against the reference event, as a
 * float (type 2) or double (type 3). */
SFKIT_API int dddelay_(int *error, int *diaref, const char *name, int *type, void *delay,
                       int name_l);
SFKIT_API int dddelay(int *error, int diaref, const char *name, int type, void *delay);
/* Sets the waiting time-out in seconds; a negative value asks for it. */
SFKIT_API int ddtmout_(int *error, int *seconds);
SFKIT_API int ddtmout(int *error, int seconds);

/* ---- Signals and signal groups ------------------------------------------------------- */

/* Samples k1..k2 (1-based; k2 beyond the end is lowered) in user type `type`
 * (sfkit/xfer.h). `lbuf` is the buffer's length: bytes for type 6, stored
 * elements for type 0, elements of the type otherwise. `leng` receives the
 * samples delivered per signal (type 6: bytes). Both forms return the code. */
SFKIT_API int ddsignal_(int *error, int *diaref, const char *name, int *k1, int *k2, int *type,
                        int *lbuf, void *buffer, int *leng, int name_l);
SFKIT_API int ddsignal(int *error, int diaref, const char *name, int k1, int k2, int type, int lbuf,
                       void *buffer, int *leng);
/* Every signal of a group, one column (leading dimension lbuf) each. */
SFKIT_API int ddsgroup_(int *error, int *diaref, const char *name, int *k1, int *k2, int *type,
                        int *lbuf, void *buffer, int *leng, int name_l);
SFKIT_API int ddsgroup(int *error, int diaref, const char *name, int k1, int k2, int type, int lbuf,
                       void *buffer, int *leng);
/* One signal of a group, chosen by indices[0..2] (1-based). */
SFKIT_API int ddxtrsignal_(int *error, int *diaref, const char *name, int *k1, int *k2,
                           const int *indices, int *type, int *lbuf, void *buffer, int *leng,
                           int name_l);
SFKIT_API int ddxtrsignal(int *error, int diaref, const char *name, int k1, int k2,
                          const int *indices, int type, int lbuf, void *buffer, int *leng);
/* Time steps k1..k2 of an area base (or of the one a signal relates to), one
 * column of size x + size y + size z values each. */
SFKIT_API int ddagroup_(int *error, int *diaref, const char *name, int *k1, int *k2, int *type,
                        int *lbuf, void *buffer, int *leng, int name_l);
SFKIT_API int ddagroup(int *error, int diaref, const char *name, int k1, int k2, int type, int lbuf,
                       void *buffer, int *leng);
/* Sizes and units of the area bases of a signal, and the index of its
 * dimension along the time base. */
SFKIT_API int ddainfo_(int *error, int *diaref, const char *name, int *sizes, int *units,
                       int *dimindex, int name_l);
SFKIT_API int ddainfo(int *error, int diaref, const char *name, int *sizes, int *units,
                      int *dimindex);
/* Steps, sizes, units and name (8 characters and a NUL) of an area base,
 * named directly or the first one related; `count` the related ones. */
SFKIT_API int ddainfo2_(int *error, int *diaref, const char *name, int *nsteps, int *sizes,
                        int *units, char *abname, int *count, int name_l, int abname_l);
SFKIT_API int ddainfo2(int *error, int diaref, const char *name, int *nsteps, int *sizes,
                       int *units, char *abname, int *count);
/* Changes the case of `length` bytes in place (ASCII letters only). */
SFKIT_API void dd_UpperCase_(char *string, int *length, int string_l);
SFKIT_API void dd_UpperCase(char *string, int length);
SFKIT_API void dd_LowerCase_(char *string, int *length, int string_l);
SFKIT_API void dd_LowerCase(char *string, int length);

/* ---- Time bases ---------------------------------------------------------------------- */

/* Times k1..k2 (1-based; k2 beyond the end is lowered) of a time base, or of
 * the first time base related to a signal, group or area base: type 2 float
 * or 3 double seconds; type 10 (64-bit nanoseconds) or 0 (stored values) for
 * time bases stored as 64-bit integers. `lbuf` is the room in elements;
 * `leng` receives the number delivered. Both forms return the code. */
SFKIT_API int ddtbase_(int *error, int *diaref, const char *name, int *k1, int *k2, int *type,
                       int *lbuf, void *buffer, int *leng, int name_l);
SFKIT_API int ddtbase(int *error, int diaref, const char *name, int k1, int k2, int type, int lbuf,
                      void *buffer, int *leng);

/* ---- Time index and time range ------------------------------------------------------- */

/* The 1-based samples nearest to time1 and time2 (seconds) of the time base of
 * `name`; the ...neu forms of float times compute an ADC clock's samples
 * directly (the sample whose clock interval holds the time). */
SFKIT_API int ddtindex_(int *error, int *diaref, const char *name, float *time1, float *time2,
                        int *k1, int *k2, int name_l);
SFKIT_API int ddtindex(int *error, int diaref, const char *name, float time1, float time2, int *k1,
                       int *k2);
SFKIT_API int ddtindexneu_(int *error, int *diaref, const char *name, float *time1, float *time2,
                           int *k1, int *k2, int name_l);
SFKIT_API int ddtindexneu(int *error, int diaref, const char *name, float time1, float time2,
                          int *k1, int *k2);
SFKIT_API int dddtindex_(int *error, int *diaref, const char *name, double *time1, double *time2,
                         int *k1, int *k2, int name_l);
SFKIT_API int dddtindex(int *error, int diaref, const char *name, double time1, double time2,
                        int *k1, int *k2);
SFKIT_API int dddtindexneu_(int *error, int *diaref, const char *name, double *time1, double *time2,
                            int *k1, int *k2, int name_l);
SFKIT_API int dddtindexneu(int *error, int diaref, const char *name, double time1, double time2,
                           int *k1, int *k2);
/* First and last time, number of steps (of the signal's time dimension) and
 * of pre-trigger samples of the time base of `name`. */
SFKIT_API int ddtrange_(int *error, int *diaref, const char *name, float *tbeg, float *tend,
                        int *nsteps, int *npre, int name_l);
SFKIT_API int ddtrange(int *error, int diaref, const char *name, float *tbeg, float *tend,
                       int *nsteps, int *npre);
SFKIT_API int dddtrange_(int *error, int *diaref, const char *name, double *tbeg, double *tend,
                         int *nsteps, int *npre, int name_l);
SFKIT_API int dddtrange(int *error, int diaref, const char *name, double *tbeg, double *tend,
                        int *nsteps, int *npre);
/* The increasing part of n times (type 2 float, 3 double): its first index
 * (0-based) and count. 0, 1 when no increasing range is left, 2 for another type. */
SFKIT_API int ddcookt_(void *times, int *first, int *n, int *count, int *type);
SFKIT_API int ddcooktneu_(void *times, int *first, int *n, int *count, int *type);
/* The samples of the ADC clock time base `name` of container handle `sfid`
 * whose clock intervals hold time1 and time2; returns the code also stored
 * in *status. */
SFKIT_API int tindex_adc_interval(int *status, int sfid, const char *name, int *k1, int *k2,
                                  double time1, double time2);

/* ---- Parameter sets ------------------------------------------------------------------ */

/* Parameter `parm` of a parameter set, a device, or of the device channel a
 * signal is mapped to: `length` values of user type `type` (bytes for types 0
 * and 6); `physdim` receives its unit code. A set that lacks it but names a
 * "DIAGNAME" is read from that diagnostic's calibration shot, which stays
 * open with the handle. */
SFKIT_API int ddparm_(int *error, int *diaref, const char *name, const char *parm, int *type,
                      int *length, void *buffer, int *physdim, int name_l, int parm_l);
SFKIT_API int ddparm(int *error, int diaref, const char *name, const char *parm, int type,
                     int length, void *buffer, int *physdim);
/* Calibrates n raw values of a signal in place by its parameters CALIB, AMPL
 * and DIM; `unit` receives the unit text. ddphys_ also gives their range
 * (starting from 0) and returns 0. */
SFKIT_API int ddcalib_(int *error, int *diaref, const char *name, int *type, int *n, float *data,
                       char *unit, int name_l, int unit_l);
SFKIT_API int ddphys_(int *error, int *diaref, const char *name, int *type, int *n, float *data,
                      float *min, float *max, char *unit, int name_l, int unit_l);
/* data[i] = (data[i] - offset) * calib + ampl over n values, in float. */
SFKIT_API void ddscaling(float *data, int n, float calib, float ampl, float offset);
/* Smallest and largest of n values, both starting at 0. */
SFKIT_API void ddminimax_(float *data, int *n, float *min, float *max);
/* x rounded up to a multiple of 8. */
SFKIT_API int ddalignup(int x);
/* The qualifier data (32-bit integers) of a qualifier, or of the one related
 * to a signal or group; `status` receives its status. */
SFKIT_API int ddqget_(int *error, int *diaref, const char *name, int *status, int *nbuf,
                      int *buffer, int name_l);
SFKIT_API int ddqget(int *error, int diaref, const char *name, int *status, int nbuf, int *buffer);
/* At most l records of the local timer behind `name`: times in seconds,
 * event codes, flags (dduprmd: the addr byte; dduprot: its complement, both
 * as signed bytes) and modes; vl receives the number delivered. t2 is not used. */
SFKIT_API int dduprmd_(int *error, int *diaref, const char *name, float *t2, int *l, float *times,
                       int *events, int *flags, int *modes, int *vl, int name_l);
SFKIT_API int dduprmd(int *error, int diaref, const char *name, float t2, int l, float *times,
                      int *events, int *flags, int *modes, int *vl);
SFKIT_API int dduprot_(int *error, int *diaref, const char *name, float *t2, int *l, float *times,
                       int *events, int *flags, int *vl, int name_l);
SFKIT_API int dduprot(int *error, int diaref, const char *name, float t2, int l, float *times,
                      int *events, int *flags, int *vl);

/* ---- Calibrated reads --------------------------------------------------------------- */

/* Samples k1..k2 (1-based; k2 beyond the end is lowered) of a signal converted
 * into physical values by the calibration chain of its parameter sets, as
 * type 2 (float) or 3 (double): `lbuf` values of room in `buf`, `rlen` the
 * values delivered, `ncal` the calibration steps applied (0: raw values),
 * `dim` the unit text, blank-padded to its length (plain forms: the string it
 * holds on entry). Both forms return the code. ddcsgrp: every channel of a
 * signal group, channel after channel, `lbuf` values each; ddcxsig: the
 * channel at positions xtr[0..2] (1-based) along dimensions 2, 3 and 4. The
 * ddcc... forms first turn a signal's "counts" (unit 23, type 2 only) into
 * counts per second. On an error of the calibration itself `buf` may hold
 * part of the values. */
SFKIT_API int ddcsgnl_(int *err, int *diaref, const char *name, int *k1, int *k2, int *type,
                       int *lbuf, void *buf, int *rlen, int *ncal, char *dim, int name_l,
                       int dim_l);
SFKIT_API int ddcsgnl(int *err, int diaref, const char *name, int k1, int k2, int type, int lbuf,
                      void *buf, int *rlen, int *ncal, char *dim);
SFKIT_API int ddcsgrp_(int *err, int *diaref, const char *name, int *k1, int *k2, int *type,
                       int *lbuf, void *buf, int *rlen, int *ncal, char *dim, int name_l,
                       int dim_l);
SFKIT_API int ddcsgrp(int *err, int diaref, const char *name, int k1, int k2, int type, int lbuf,
                      void *buf, int *rlen, int *ncal, char *dim);
SFKIT_API int ddcxsig_(int *err, int *diaref, const char *name, int *k1, int *k2, const int *xtr,
                       int *type, int *lbuf, void *buf, int *rlen, int *ncal, char *dim, int name_l,
                       int dim_l);
SFKIT_API int ddcxsig(int *err, int diaref, const char *name, int k1, int k2, const int *xtr,
                      int type, int lbuf, void *buf, int *rlen, int *ncal, char *dim);
SFKIT_API int ddccsgnl_(int *err, int *diaref, const char *name, int *k1, int *k2, int *type,
                        int *lbuf, void *buf, int *rlen, int *ncal, char *dim, int name_l,
                        int dim_l);
SFKIT_API int ddccsgnl(int *err, int diaref, const char *name, int k1, int k2, int type, int lbuf,
                       void *buf, int *rlen, int *ncal, char *dim);
SFKIT_API int ddccsgrp_(int *err, int *diaref, const char *name, int *k1, int *k2, int *type,
                        int *lbuf, void *buf, int *rlen, int *ncal, char *dim, int name_l,
                        int dim_l);
SFKIT_API int ddccsgrp(int *err, int diaref, const char *name, int k1, int k2, int type, int lbuf,
                       void *buf, int *rlen, int *ncal, char *dim);
SFKIT_API int ddccxsig_(int *err, int *diaref, const char *name, int *k1, int *k2, const int *xtr,
                        int *type, int *lbuf, void *buf, int *rlen, int *ncal, char *dim,
                        int name_l, int dim_l);
SFKIT_API int ddccxsig(int *err, int diaref, const char *name, int k1, int k2, const int *xtr,
                       int type, int lbuf, void *buf, int *rlen, int *ncal, char *dim);

/* ---- Resampled reads ---------------------------------------------------------------- */

/* Opens experiment `exp`, diagnostic `diag`, shot and edition, reads `anzsig`
 * signals calibrated (counts as rates, unit text "cnts/s") within the window
 * tbeg..tend (both 0: all of it) and delivers them on one time axis: the
 * time base of the first signal, or with `timebase` naming another
 * diagnostic in characters 1-3 (and a time base in characters 5-12; blanks:
 * its shotfile's time base), that one of the same shot of experiment KYRD;
 * "CTB" takes the whole range common to both. `length` holds the room of
 * `time` and of each block of `data` on entry and the number of times
 * delivered on return; block i of `data` (i * room on entry) receives signal
 * i, interpolated linearly where it has a time base of its own; `physdim`
 * one unit text per name. Names are slots of the names argument's length;
 * the plain forms take `anzsig` equal slots of the strings given (names and
 * unit texts). ddgetsgr: signal groups, three indices per group in `ind`:
 * one channel when they lie within the group, else every channel, one block
 * each, with the group's sizes written back. The ddd... forms are the double
 * precision ones. Both forms return the code: the most severe one met. */
SFKIT_API int ddgetsig_(int *ier, const char *exp, const char *diag, int *shot, int *ed,
                        const char *name, float *tbeg, float *tend, const char *timebase,
                        float *time, float *data, int *length, int *anzsig, char *physdim,
                        int exp_l, int diag_l, int name_l, int timebase_l, int physdim_l);
SFKIT_API int ddgetsig(int *ier, const char *exp, const char *diag, int shot, int ed,
                       const char *name, float tbeg, float tend, const char *timebase, float *time,
                       float *data, int *length, int anzsig, char *physdim);
SFKIT_API int ddgetsgr_(int *ier, const char *exp, const char *diag, int *shot, int *ed,
                        const char *name, float *tbeg, float *tend, const char *timebase,
                        float *time, float *data, int *length, int *ind, int *anzsig, char *physdim,
                        int exp_l, int diag_l, int name_l, int timebase_l, int physdim_l);
SFKIT_API int ddgetsgr(int *ier, const char *exp, const char *diag, int shot, int ed,
                       const char *name, float tbeg, float tend, const char *timebase, float *time,
                       float *data, int *length, int *ind, int anzsig, char *physdim);
SFKIT_API int dddgetsig_(int *ier, const char *exp, const char *diag, int *shot, int *ed,
                         const char *name, double *tbeg, double *tend, const char *timebase,
                         double *time, double *data, int *length, int *anzsig, char *physdim,
                         int exp_l, int diag_l, int name_l, int timebase_l, int physdim_l);
SFKIT_API int dddgetsig(int *ier, const char *exp, const char *diag, int shot, int ed,
                        const char *name, double tbeg, double tend, const char *timebase,
                        double *time, double *data, int *length, int anzsig, char *physdim);
SFKIT_API int dddgetsgr_(int *ier, const char *exp, const char *diag, int *shot, int *ed,
                         const char *name, double *tbeg, double *tend, const char *timebase,
                         double *time, double *data, int *length, int *ind, int *anzsig,
                         char *physdim, int exp_l, int diag_l, int name_l, int timebase_l,
                         int physdim_l);
SFKIT_API int dddgetsgr(int *ier, const char *exp, const char *diag, int shot, int ed,
                        const char *name, double tbeg, double tend, const char *timebase,
                        double *time, double *data, int *length, int *ind, int anzsig,
                        char *physdim);

/* One signal (ind 0, 0, 0) or group channel (ind: its positions) read
 * calibrated as type `tp` (the count-rate reads: counts become rates, unit
 * text "cnts/s") over samples k1..k2 into h_data (room `leng`), h_length the
 * values read; then by `einwert`: 0 nothing more, 1 data[0] at time[0],
 * otherwise data at all `length` reference times `time`, interpolated from
 * the times h_time of the samples read. Returns the code, also in *err.
 * dddrqdata: doubles (counts are read as floats and widened). */
SFKIT_API int ddrqdata(int *err, int diaref, const char *g_name, int k1, int k2, const int *ind,
                       int tp, int leng, int einwert, float *data, float *h_data, const float *time,
                       const float *h_time, int *h_length, int length, char *physdim, int g_name_l,
                       int physdim_l);
SFKIT_API int dddrqdata(int *err, int diaref, const char *g_name, int k1, int k2, const int *ind,
                        int tp, int leng, int einwert, double *data, double *h_data,
                        const double *time, const double *h_time, int *h_length, int length,
                        char *physdim, int g_name_l, int physdim_l);
/* Linear interpolation of nalt points (xalt ascending) at nneu times xneu
 * (ascending): the nearest end value outside them; no input points leave
 * yneu as it is. */
SFKIT_API void ddinterpol(const float *xalt, const float *yalt, int nalt, const float *xneu,
                          float *yneu, int nneu);
SFKIT_API void dddinterpol(const double *xalt, const double *yalt, int nalt, const double *xneu,
                           double *yneu, int nneu);

/* ---- Calibration shot lookup --------------------------------------------------------- */

/* The latest shot, not after `shot`, for which diagnostic `diag` of
 * experiment `exp` has a shotfile in the archive: *calshot (0 when there is
 * none). Returns 0, or -1 when nothing could be searched. */
SFKIT_API int ddcshotnr_(const char *exp, const char *diag, int *shot, int *calshot, int exp_len,
                         int diag_len);
SFKIT_API int ddcshotnr(const char *exp, const char *diag, int shot, int *calshot);

SFKIT_END_DECLS

#endif
