/* The write family: creating a shotfile of one diagnostic for one shot from
 * its header template and filling its objects in place. Fortran forms
 * (trailing underscore) take every argument by reference and the string
 * lengths as hidden trailing int arguments; plain forms take values and
 * NUL-terminated strings and call the Fortran forms. Errors are packed codes
 * (sfkit/errors.h), pack 32.
 * Threads: the routines of one write handle take turns (reads of that handle
 * wait for the write in progress); wwopen and wwclose of all handles take
 * turns within the process; writers of different shotfiles otherwise run in
 * parallel. wwonline's state is set whole under a lock. */
#ifndef SFKIT_WRITE_H
#define SFKIT_WRITE_H

#include <stdint.h>

#include "sfkit/container.h"
#include "sfkit/export.h"
#include "sfkit/read.h" /* the handle lookups ww_get_sfid and ww_get_sfiddg */

SFKIT_BEGIN_DECLS

struct diag_descr;

/* ---- Opening ----------------------------------------------------------------------- */

/* Open modes (the words "NOED", "NEW", "WORK", any case). */
enum { WW_MODE_NOED = 0, WW_MODE_NEW = 1, WW_MODE_WORK = 2 };

/* Dispositions at close ("WORK", "LOCK", "PURGE", "NODDB"; 3 discards the
 * contents after a failed flush). */
enum {
    WW_DISP_WORK = 0,
    WW_DISP_LOCK = 1,
    WW_DISP_PURGE = 2,
    WW_DISP_DISCARD = 3,
    WW_DISP_NODDB = 4
};

/* Creates the shotfile of diagnostic `diag` (3 characters) of experiment `exp`
 * (3 to 8) for `shot` (1..99999) from the template "%s00000.sfh" of the
 * current directory, in the archive cell's directory of the shot, and
 * returns its handle in `diaref`. `mode` "NEW" reserves a new edition, "WORK"
 * reopens the work edition, "NOED" writes an unversioned file. `edition`:
 * -1 starts empty from the template; 0 copies the newest closed edition ("NEW")
 * or keeps the contents ("WORK", "NOED"); n > 0 copies closed edition n
 * ("NEW" only). On return `edition` is the new file's edition (-1 for
 * "NOED"), and `time` holds the creation time as "05Mar2012;14:07:09", cut to
 * the string's length, with a NUL when it has room for 19 characters.
 * Fortran form: 0, 1 when `error` holds an edition control code (pack 35),
 * else the packed error; the plain form returns `error`. */
SFKIT_API int wwopen_(int *error, const char *exp, const char *diag, int *shot, const char *mode,
                      int *edition, int *diaref, char *time, int exp_l, int diag_l, int mode_l,
                      int time_l);
SFKIT_API int wwopen(int *error, const char *exp, const char *diag, int shot, const char *mode,
                     int *edition, int *diaref, char *time);

/* The file of a write slot (exp, diag, shotnr and noed filled in): reserves
 * the work edition ("NEW", "WORK") or opens the unversioned file ("NOED"),
 * locked, and registers it with the container (the slot's sfid). Returns the
 * descriptor and the file's size (the template's full size for an empty
 * file), or a negative code: -1 the edition control refused (`error` holds
 * its code), -2 open failed, -4 the name has editions, -5 directory not
 * created, -6 the file does not exist, -7 the file is not writable, -9 the
 * file is locked, -10 the lock failed, -11 container failure (logged),
 * -12 the template cannot be opened, -13 the template's first record is
 * unusable. */
SFKIT_API int wwfopen(int *error, struct diag_descr *slot, int mode, int *edition, int64_t *size);
/* Closes the file of a write slot with a disposition: 0; 1 the edition
 * control failed (`error` holds its code); 2 the close failed; 3 the
 * permission change of an unversioned file failed. */
SFKIT_API int wwfclose(int *error, struct diag_descr *slot, int dispose);
/* Closes the container handle `*sfid` (unmapping the file), logs the
 * container's message on failure and sets `*sfid` to -1; the container's
 * status is returned. */
SFKIT_API int ww_internalclose(int *sfid, char *message);

/* ---- Signals and time bases ---------------------------------------------------------- */

/* Every routine returns its packed error in both forms. `type` is the user
 * type of the values (sfkit/xfer.h); `stride` the distance between values in
 * the caller's buffer, in elements of the type (bytes for strings), at least
 * 1. wwsignal and wwinsert store N = length / stride values, reading no
 * element of `data` past the first `length`. */
SFKIT_API int wwsignal_(int *error, int *diaref, const char *name, int *type, int *length,
                        const void *data, int *stride, int name_l);
SFKIT_API int wwsignal(int *error, int diaref, const char *name, int type, int length,
                       const void *data, int stride);
/* `length` values; a "Condensed" time base is stored as its bursts. */
SFKIT_API int wwtbase_(int *error, int *diaref, const char *name, int *type, int *length,
                       const void *data, int *stride, int name_l);
SFKIT_API int wwtbase(int *error, int diaref, const char *name, int type, int length,
                      const void *data, int stride);
/* One signal of a group, at indices[0..2] (1-based). */
SFKIT_API int wwinsert_(int *error, int *diaref, const char *name, int *type, int *length,
                        const void *data, int *stride, const int *indices, int name_l);
SFKIT_API int wwinsert(int *error, int diaref, const char *name, int type, int length,
                       const void *data, int stride, const int *indices);
/* Time steps k1..k2 of an area base, sizes[0..2] + ... values each. */
SFKIT_API int wwainsert_(int *error, int *diaref, const char *name, int *k1, int *k2, int *type,
                         const void *data, const int *sizes, int name_l);
SFKIT_API int wwainsert(int *error, int diaref, const char *name, int k1, int k2, int type,
                        const void *data, const int *sizes);

/* Condensing a time vector of `count` values (every `stride`-th, user type
 * 2 float or 3 double) into equidistant bursts. DD_ctb_analyze: 1 and the
 * burst count in `nbursts` when the type can be condensed, else 0.
 * DD_vect2ctb: writes one record per burst and returns their number (-1 for
 * other types). DD_ctbcheck: 0 when each of the `count` bursts ends before the
 * next begins, else -1. */
SFKIT_API int DD_ctb_analyze(const void *tvec, int type, int count, int stride, int *nbursts);
SFKIT_API int DD_vect2ctb(const void *tvec, int type, int count, int stride, condtb *ctb);
SFKIT_API int DD_ctbcheck(const condtb *ctb, int count);

/* ---- Parameters, qualifiers, texts ----------------------------------------------------- */

/* `length` values of parameter `parname` of set `setname`; bytes for user
 * types 0 and 6. */
SFKIT_API int wwparm_(int *error, int *diaref, const char *setname, const char *parname, int *type,
                      int *length, const void *data, int *stride, int setname_l, int parname_l);
SFKIT_API int wwparm(int *error, int diaref, const char *setname, const char *parname, int type,
                     int length, const void *data, int stride);
/* The qualifier of `name` (or `name` itself): status -1..3; status 1 stores
 * `bufsize` 32-bit integers. */
SFKIT_API int wwqset_(int *error, int *diaref, const char *name, const short *status,
                      const int *bufsize, const int *buffer, int name_l);
SFKIT_API int wwqset(int *error, int diaref, const char *name, short status, int bufsize,
                     const int *buffer);
/* Replaces an object's text (1 to 64 characters). */
SFKIT_API int wwtext_(int *error, int *diaref, const char *name, const char *text, int name_l,
                      int text_l);
SFKIT_API int wwtext(int *error, int diaref, const char *name, const char *text);
/* Makes a written signal, group or time base unwritten again. */
SFKIT_API int wwclear_(int *error, int *diaref, const char *name, int name_l);
SFKIT_API int wwclear(int *error, int diaref, const char *name);
/* Type, format and extents of an object (read handles too). */
SFKIT_API int wwoinfo_(int *error, int *diaref, const char *name, int *objtype, short *format,
                       int *length, int *items, int *sizes, int name_l);
SFKIT_API int wwoinfo(int *error, int diaref, const char *name, int *objtype, short *format,
                      int *length, int *items, int *sizes);

/* ---- Predecessors -------------------------------------------------------------------------- */

/* Records shotfile (exp, diag, shot, edition) as a predecessor of the file. */
SFKIT_API int wwpred_(int *error, int *diaref, const char *exp, const char *diag, int *shot,
                      int *edition, int exp_l, int diag_l);
SFKIT_API int wwpred(int *error, int diaref, const char *exp, const char *diag, int shot,
                     int edition);
/* Records the file open in read handle DIAREF2 as a predecessor of the file
 * of write handle DIAREF1; DIAREF2 = -1 declares that it has none. */
SFKIT_API int wwsfile_(int *error, int *diaref1, int *diaref2);
SFKIT_API int wwsfile(int *error, int diaref1, int diaref2);

/* ---- Compaction ---------------------------------------------------------------------- */

/* One object to move when a file is compacted: its name, its current data
 * address and length (20 bytes). */
typedef struct sig_address_cmp {
    char name[9];
    uint32_t address;
    uint32_t length;
} sig_address_cmp;

/* Packs the data areas of the objects listed in "SIGNALS " one behind the
 * other from the start of the data part, each cut to what it holds, and
 * drops the unwritten ones; the handle's used length becomes the new end.
 * 0; 1 when `diaref` is no handle open for writing; 15 on any other failure
 * (one line in "/tmp/fort.<pid>"), the image unchanged. */
SFKIT_API int wwcompr_sf(int diaref);
/* Order of two sig_address_cmp records by address: 1, -1 or 0. */
SFKIT_API int wwcompress_compare_addrs(const void *a, const void *b);

/* ---- Online announcement ----------------------------------------------------------- */

/* What wwonline keeps for later messages. */
extern SFKIT_API char wwonline_diagname[4]; /* diagnostic, for wwonline_exit */
extern SFKIT_API int wwonline_uid;          /* the caller's user id */
extern SFKIT_API int wwonline_pid;          /* and process id */
extern SFKIT_API int wwonline_lastshot;     /* current shot at the last wwonline */
extern SFKIT_API int wwonline_exptype;      /* 3; 1 after KYRD, 2 after NVD */
/* The speed reported with a closed file (0 unless the application sets it). */
extern SFKIT_API int DD_TRANSFER_RATE;

/* Tells the diagnostic synchronisation service the writer's state (1
 * announced, 2 writing, 3 finished, 49..68 as given, anything else: the
 * writer ends) for diagnostic `diag` (3 characters) of experiment `exp` (3 to
 * 8), and makes them the experiment and diagnostic of ddwait. A level-0
 * diagnostic gives error 3 and sends nothing. The service's answer changes
 * nothing. Fortran form: `state` by reference, hidden lengths last. */
SFKIT_API int wwonline_(int *error, const char *exp, const char *diag, int *state, int exp_l,
                        int diag_l);
SFKIT_API int wwonline(int *error, const char *exp, const char *diag, int state);
/* Tells the service that the writer ends, and ends the process (status 0). */
SFKIT_API void wwonline_exit(void);
/* Reports a closed file to the diagnostic status service, only inside the
 * experiment's network domain: the service's answer, 0 outside the domain,
 * -10 when no client can be made, -11 when the call fails. */
SFKIT_API int wwannounce(int shotnr, const char *diag, int exp, int level, int edition,
                         int diag_status, unsigned int sf_size, int sf_limit, const char *prog_vers,
                         int compiled);
/* The host that synchronisation messages of `diag` go to. The text lives
 * until the next call. */
SFKIT_API const char *zevurodidiag_to_host(const char *diag);

/* ---- Closing ----------------------------------------------------------------------- */

/* Completes the file of write handle `diaref`: predecessors merged, the file
 * compacted ("COMPRESS", with "LOCK" and "NODDB" only) or kept at its full
 * size ("MAXSPACE"), flushed, cut to its used length and, by `disp`, made the
 * newest closed edition and registered ("LOCK"), made closed unregistered
 * ("NODDB"), kept as the complete work edition ("WORK") or left as it stands
 * ("PURGE"). The handle ends in every case but a failed compaction. Fortran
 * form: 0; 1 when `error` holds a code of the edition control (pack 35) or of
 * the database (pack 24); else the packed error. The plain form returns
 * `error`. */
SFKIT_API int wwclose_(int *error, int *diaref, const char *disp, const char *space, int disp_l,
                       int space_l);
SFKIT_API int wwclose(int *error, int diaref, const char *disp, const char *space);

SFKIT_END_DECLS

#endif
