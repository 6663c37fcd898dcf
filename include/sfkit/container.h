/* The shotfile container: the table of open shotfiles, object lookup, one
 * accessor per header field and record of the stored layout. Every routine
 * reports through its first argument, one of the SFRW_ status codes. */
#ifndef SFKIT_CONTAINER_H
#define SFKIT_CONTAINER_H

#include "sfkit/export.h"

#include <stdint.h>
#include <sys/stat.h>

SFKIT_BEGIN_DECLS

/* Container status codes. */
enum {
    SFRW_OK = 0,
    SFRW_NOTFOUND = -1,
    SFRW_OUTRANGE = -2,
    SFRW_WRONGTYPE = -3,
    SFRW_MAXOPENERR = -4,
    SFRW_OPENMODEERR = -5,
    SFRW_OPENERR = -6,
    SFRW_ACCESSERR = -7,
    SFRW_ILLSFID = -8,
    SFRW_NOTWRITEABLE = -9,
    SFRW_ILLADDR = -10,
    SFRW_UNDEFINED = -1001,
    SFRW_NOTYETIMPL = -1002
};

/* Number of slots of the open-file table; a container handle is a slot index. */
#define SFRW_MAXOPEN 128
/* Room of every message buffer passed to the slot routines. */
#define SFRW_MSGLEN 512

typedef enum { BB_RELATIVE = 0, BB_ABSOLUTE = 1 } ADDRESS_MODE;
typedef enum { BB_READONLY = 0, BB_READWRITE = 1 } OPEN_MODE;

/* Records of data areas, in host byte order. */
typedef struct mtr {
    int16_t device;
    int16_t channel;
    int32_t address;
    int16_t sgroup;
    int16_t ind[3];
} mtr;

/* Record of an extended map function (object type 16). */
typedef struct extd_mtr {
    int16_t w16a[4];
    int32_t w32a[4];
    int16_t w16b[6];
    int32_t w32b;
    int64_t coef[3]; /* defined for mapping algorithms 0, 1 and 2 */
} extd_mtr;

/* Condensed time-base record: count time points begin + j * step. */
typedef struct condtb {
    double begin;
    uint32_t count;
    uint32_t unused;
    double step;
} condtb;

typedef struct SF_list_rec {
    int16_t hierarchy;
    char userID[8];
    char filename[8];
    char segname[8];
    int16_t edition;
    char seg_class[8];
    int32_t time;
    int16_t level;
    int16_t unused;
} SF_list_rec;

typedef struct lt_entry {
    uint32_t count;
    uint16_t event;
    unsigned char mode;
    unsigned char addr;
} lt_entry;

typedef struct modpar {
    char previewname[8];
    int16_t status;
    int16_t typ;
    int32_t unused;
    char case_min[16];
    char case_max[16];
    int16_t objnr;
    char recname[8];
    int16_t index;
    int16_t format;
    int16_t unused2;
    int32_t value; /* 16-bit values sign-extended */
} modpar;

/* A header template file held by its caller. */
typedef struct SFHdescr {
    char name[80];
    int fd;
    int id;
    int sfid;
    struct stat stbuf;
    int openmode;
    void *objp;
} SFHdescr;

/* ---- Slots ---------------------------------------------------------------- */
SFKIT_API int bbsfr_open(int *ierp, int fd, char *errbuf);
SFKIT_API int bbsfr_close(int *ierp, int sfid, char *errbuf);
SFKIT_API int bbsfh_open(int *ierp, const char *path, int open_mode, char *errbuf, void *buffer);
SFKIT_API int bbsfh_closero(int *ierp, int sfid, char *errbuf);
SFKIT_API int sfh_align(int sfid);
SFKIT_API int sfh_version(int sfid);
/* Newly allocated 13-byte name of a status code; the caller frees it. */
SFKIT_API char *bberrprint(int code);

/* ---- Legality and addresses -------------------------------------------------- */
SFKIT_API int is_sfid_legal(int sfid);
SFKIT_API int is_address_legal(int sfid, uint32_t address);
SFKIT_API int is_writable(int sfid);
SFKIT_API void *to_abs_addr(int sfid, uint32_t address);

/* ---- Object lookup ----------------------------------------------------------- */
SFKIT_API int sfrw_numobjs(int sfid);
SFKIT_API void *sfrw_getobjbynr(int sfid, int nr);
SFKIT_API void *sfrw_getobjbyname(int sfid, const char *name);
SFKIT_API uint16_t sfrw_getobjnr(int sfid, const char *name);
SFKIT_API int sfrw_getobjname(int sfid, int objnr, char *objname);
SFKIT_API int sfrw_objexists(int sfid, const char *name);

/* ---- Header accessors ---------------------------------------------------------- */
SFKIT_API int sfr_name(int *ierp, int sfid, int nr, char *name);
SFKIT_API int sfr_name_and_objtype(int *ierp, int sfid, int nr, char *name, uint16_t *objtype);
SFKIT_API uint16_t sfr_objtype(int *ierp, int sfid, const char *name);
SFKIT_API uint16_t sfr_level(int *ierp, int sfid, const char *name);
SFKIT_API int16_t sfr_status(int *ierp, int sfid, const char *name);
SFKIT_API int16_t sfr_errcode(int *ierp, int sfid, const char *name);
SFKIT_API uint16_t sfr_rel(int *ierp, int sfid, const char *name, int i);
SFKIT_API uint16_t sfr_objtype_from_rel(int *ierp, int sfid, const char *name, int i);
SFKIT_API uint16_t sfr_objtype_and_name_from_rel(int *ierp, int sfid, const char *name, int i,
                                                 char *relname);
SFKIT_API int32_t sfr_address(int *ierp, int sfid, const char *name);
SFKIT_API int32_t sfr_length(int *ierp, int sfid, const char *name);
SFKIT_API int32_t sfr_addresslength(int *ierp, int sfid, const char *name);
SFKIT_API int sfr_text(int *ierp, int sfid, const char *name, char *text);
SFKIT_API uint16_t sfr_dataformat(int *ierp, int sfid, const char *name);
SFKIT_API uint16_t sfr_items(int *ierp, int sfid, const char *name);
SFKIT_API int sfr_baseorder(int *ierp, int sfid, const char *name);

SFKIT_API int32_t sfr_di_address(int *ierp, int sfid);
SFKIT_API int32_t sfr_di_length(int *ierp, int sfid);
SFKIT_API int sfr_di_diagcode(int *ierp, int sfid, char *code);
SFKIT_API uint16_t sfr_di_numobjs(int *ierp, int sfid);
SFKIT_API uint16_t sfr_di_diagtype(int *ierp, int sfid);
SFKIT_API uint16_t sfr_di_uplimit(int *ierp, int sfid);
SFKIT_API uint16_t sfr_di_experiment(int *ierp, int sfid);
SFKIT_API uint16_t sfr_di_version(int *ierp, int sfid);
SFKIT_API uint16_t sfr_di_stype(int *ierp, int sfid);
SFKIT_API int32_t sfr_di_shotnr(int *ierp, int sfid);
SFKIT_API int32_t sfr_di_ctime(int *ierp, int sfid);
SFKIT_API uint16_t sfr_di_level(int *ierp, int sfid);

SFKIT_API uint16_t sfr_li_ordering(int *ierp, int sfid, const char *name);
SFKIT_API uint16_t sfr_li_listtype(int *ierp, int sfid, const char *name);
SFKIT_API uint16_t sfr_dv_acquseq(int *ierp, int sfid, const char *name);
SFKIT_API uint16_t sfr_dv_devtype(int *ierp, int sfid, const char *name);
SFKIT_API uint16_t sfr_dv_task(int *ierp, int sfid, const char *name);
SFKIT_API uint16_t sfr_dv_devnum(int *ierp, int sfid, const char *name);
SFKIT_API int32_t sfr_dv_devaddr(int *ierp, int sfid, const char *name);
SFKIT_API int32_t sfr_dv_nchan(int *ierp, int sfid, const char *name);
SFKIT_API int32_t sfr_dv_nsteps(int *ierp, int sfid, const char *name);
SFKIT_API int16_t sfr_ps_calibtype(int *ierp, int sfid, const char *name);
SFKIT_API uint16_t sfr_mp_maptype(int *ierp, int sfid, const char *name);
SFKIT_API uint16_t sfr_mp_task(int *ierp, int sfid, const char *name);
SFKIT_API uint16_t sfr_si_physunit(int *ierp, int sfid, const char *name);
SFKIT_API uint16_t sfr_si_numdimension(int *ierp, int sfid, const char *name);
SFKIT_API int16_t sfr_si_statextension(int *ierp, int sfid, const char *name);
SFKIT_API int32_t sfr_si_index4(int *ierp, int sfid, const char *name);
SFKIT_API int32_t sfr_si_index3(int *ierp, int sfid, const char *name);
SFKIT_API int32_t sfr_si_index2(int *ierp, int sfid, const char *name);
SFKIT_API int32_t sfr_si_index1(int *ierp, int sfid, const char *name);
SFKIT_API int32_t sfr_si_index234(int *ierp, int sfid, const char *name);
SFKIT_API int32_t sfr_si_lookupsize(int *ierp, int sfid, const char *name);
SFKIT_API uint16_t sfr_tb_burstcount(int *ierp, int sfid, const char *name);
SFKIT_API uint16_t sfr_tb_event(int *ierp, int sfid, const char *name);
SFKIT_API uint16_t sfr_tb_timebasetype(int *ierp, int sfid, const char *name);
SFKIT_API int32_t sfr_tb_srate(int *ierp, int sfid, const char *name);
SFKIT_API int32_t sfr_tb_dummy(int *ierp, int sfid, const char *name);
SFKIT_API int32_t sfr_tb_npre(int *ierp, int sfid, const char *name);
SFKIT_API int32_t sfr_tb_nsteps(int *ierp, int sfid, const char *name);
SFKIT_API int sfr_al_hostname(int *ierp, int sfid, const char *name, char *hostname);
SFKIT_API int sfr_al_date(int *ierp, int sfid, const char *name, char *date);
SFKIT_API uint16_t sfr_re_numcpus(int *ierp, int sfid, const char *name);
SFKIT_API uint16_t sfr_re_firstcpu(int *ierp, int sfid, const char *name);
SFKIT_API int16_t sfr_up_inputvals(int *ierp, int sfid, const char *name);
SFKIT_API int32_t sfr_up_nextindex(int *ierp, int sfid, const char *name);
SFKIT_API int32_t sfr_up_size(int *ierp, int sfid, const char *name);
SFKIT_API uint16_t sfr_lt_resolution(int *ierp, int sfid, const char *name);
SFKIT_API int32_t sfr_lt_size(int *ierp, int sfid, const char *name);
SFKIT_API uint16_t sfr_ab_physunit(int *ierp, int sfid, const char *name, int i);
SFKIT_API int32_t sfr_ab_sizex(int *ierp, int sfid, const char *name);
SFKIT_API int32_t sfr_ab_sizey(int *ierp, int sfid, const char *name);
SFKIT_API int32_t sfr_ab_sizez(int *ierp, int sfid, const char *name);
SFKIT_API int32_t sfr_ab_nsteps(int *ierp, int sfid, const char *name);
SFKIT_API uint16_t sfr_qu_numdimension(int *ierp, int sfid, const char *name);
SFKIT_API uint16_t sfr_qu_qsubtyp(int *ierp, int sfid, const char *name);
SFKIT_API int32_t sfr_qu_index4(int *ierp, int sfid, const char *name);
SFKIT_API int32_t sfr_qu_index3(int *ierp, int sfid, const char *name);
SFKIT_API int32_t sfr_qu_index2(int *ierp, int sfid, const char *name);
SFKIT_API int32_t sfr_qu_maxsections(int *ierp, int sfid, const char *name);
SFKIT_API uint16_t sfr_me_mapalg(int *ierp, int sfid, const char *name);
SFKIT_API uint16_t sfr_me_val0(int *ierp, int sfid, const char *name);
SFKIT_API uint16_t sfr_me_val1(int *ierp, int sfid, const char *name);
SFKIT_API int32_t sfr_me_tbeg(int *ierp, int sfid, const char *name);
SFKIT_API int32_t sfr_me_tend(int *ierp, int sfid, const char *name);
SFKIT_API int32_t sfr_me_val2(int *ierp, int sfid, const char *name);
SFKIT_API int32_t sfr_me_val3(int *ierp, int sfid, const char *name);

/* ---- Record readers ------------------------------------------------------------ */
SFKIT_API int16_t sfr_li_member(int *ierp, int sfid, const char *name, int nr);
SFKIT_API int sfr_mtr(int *ierp, int sfid, const char *name, int i, mtr *record);
SFKIT_API int sfr_extd_mtr(int *ierp, int sfid, const char *name, int i, extd_mtr *record);
SFKIT_API int sfr_condtb(int *ierp, int sfid, const char *name, int i, condtb *ctb);
SFKIT_API int sfr_tb_ctbvalues(int *ierp, int sfid, const char *name, condtb *ctbbuf, int n);
SFKIT_API int sfr_sf_rec(int *ierp, int sfid, const char *name, int i, SF_list_rec *rec);
SFKIT_API int sfr_lt_entry(int *ierp, int sfid, const char *name, int i, lt_entry *entry);
SFKIT_API int sfr_modpar(int *ierp, int sfid, const char *name, int i, modpar *rec);
SFKIT_API int sfr_modpar_value(int *ierp, int sfid, const char *name, int i, void *value);
SFKIT_API int16_t sfr_status_at_index(int *ierp, int sfid, const char *name, int indprod);

/* ---- Parameter records ----------------------------------------------------------- */
SFKIT_API int sfrw_parlen(int sfid, const void *record);
SFKIT_API int sfrw_parexists(int *ierp, int sfid, const char *name, const char *pname);
SFKIT_API int sfr_parname(int *ierp, int sfid, const char *name, int parnum, char *pname);
SFKIT_API uint16_t sfr_par_dimension(int *ierp, int sfid, const char *name, const char *pname);
SFKIT_API uint16_t sfr_par_format(int *ierp, int sfid, const char *name, const char *pname);
SFKIT_API uint16_t sfr_par_items(int *ierp, int sfid, const char *name, const char *pname);
SFKIT_API int16_t sfr_par_status(int *ierp, int sfid, const char *name, const char *pname);
SFKIT_API int sfr_par_minmax(int *ierp, int sfid, const char *name, const char *pname,
                             void *destbuf, int usertype);
SFKIT_API int sfr_par_values(int *ierp, int sfid, const char *name, const char *pname,
                             void *destbuf, int usertype, int items, int offset);

/* ---- Bulk data --------------------------------------------------------------------- */
SFKIT_API int sfr_data(int *ierp, int sfid, uint32_t startaddr, void *destbuf, int sftype,
                       int usertype, uint32_t items);

/* ==== Writer ==================================================================
 * A descriptor made a writable slot, mapped shared at the file's full size,
 * and one setter per field and record the write family fills in. Setters find
 * their object by name (the diagnostic-header setters take object 0), store
 * big-endian straight into the mapping, return 1 on success and 0 on failure
 * unless noted, and set the status: 0 done, -1 object missing or slot not
 * open, -2 index or value out of range (or outside the object's area), -3 or
 * -1001 wrong object type, -9 slot mapped read-only (a template read into a
 * caller's buffer takes stores). A failing setter changes nothing. 16-bit
 * fields take the value's low 16 bits; names, texts and codes are read up to
 * their field's width and stored blank-padded. */

/* ---- Writable slots ---------------------------------------------------------------- */
/* Takes a slot for `fd` (mapped later at `length` bytes); the slot index or -1. */
SFKIT_API int bbsfw_open(int *status, int fd, int64_t length, char *message);
/* Sizes the file to the slot's length and maps it shared and read-write,
 * `address_hint` a placement hint only; the base, or NULL on failure. */
SFKIT_API void *bbsfw_voidp(int sfid, void *address_hint);
/* Re-reads num_objs, version and alignment from the mapped diagnostic header. */
SFKIT_API int bbinternal_update(int *status, int sfid, char *message);
/* Makes `base` (a template held in memory of at least `num_objs` headers)
 * the slot's base with `num_objs` objects. */
SFKIT_API int bbsfhinternal_update(int *status, int sfid, int num_objs, void *base, char *message);
/* Unmaps and frees the slot; the descriptor stays open (its owner closes it). */
SFKIT_API int bbsfw_close(int *status, int sfid, char *message);
/* Maps a diagnostic's header template ("%s00000.sfh" in the current directory
 * for a 3-letter name, else the path) read-only (mode 0); close it with
 * bbsfr_close. */
SFKIT_API int bbwwsfh_open(int *status, const char *diagname, int mode, char *message);
/* Template slot of bbsfh_open: the first call closes the descriptor, the next
 * writes sfh->stbuf.st_size bytes from sfh->objp to a new file sfh->name and
 * frees the slot. */
SFKIT_API int bbsfh_close(int *status, int sfid, char *message, SFHdescr *sfh);

/* ---- Header fields ------------------------------------------------------------------ */
SFKIT_API int sfw_status(int *status, int sfid, const char *name, int value);
SFKIT_API int sfw_errcode(int *status, int sfid, const char *name, int value);
SFKIT_API int sfw_level(int *status, int sfid, const char *name, int value);
SFKIT_API int sfw_address(int *status, int sfid, const char *name, int32_t value);
SFKIT_API int sfw_length(int *status, int sfid, const char *name, int32_t value);
SFKIT_API int sfw_name(int *status, int sfid, const char *oldname, const char *newname);
SFKIT_API int sfw_text(int *status, int sfid, const char *name, const char *text);
/* Relation i (0..7, else -2). */
SFKIT_API int sfw_rel(int *status, int sfid, const char *name, int i, int value);
/* Objects with a data format only (else -1001). */
SFKIT_API int sfw_dataformat(int *status, int sfid, const char *name, int value);
/* Objects with an item count only (else -1001). */
SFKIT_API int sfw_items(int *status, int sfid, const char *name, int value);

SFKIT_API int sfw_di_address(int *status, int sfid, int32_t value);
SFKIT_API int sfw_di_length(int *status, int sfid, int32_t value);
/* Up to 4 characters, blank-padded. */
SFKIT_API int sfw_di_diagcode(int *status, int sfid, const char *code);
SFKIT_API int sfw_di_numobjs(int *status, int sfid, int value);
SFKIT_API int sfw_di_diagtype(int *status, int sfid, int value);
SFKIT_API int sfw_di_shotnr(int *status, int sfid, int32_t value);
SFKIT_API int sfw_di_ctime(int *status, int sfid, int32_t value);
SFKIT_API int sfw_di_experiment(int *status, int sfid, int value);
SFKIT_API int sfw_di_version(int *status, int sfid, int value);
SFKIT_API int sfw_di_level(int *status, int sfid, int value);

/* Type-specific fields, stored at their place whatever the object's type
 * (except sfw_si_statextension: SIGNAL or SIG_GROUP, else -3). */
SFKIT_API int sfw_dv_acquseq(int *status, int sfid, const char *name, int value);
SFKIT_API int sfw_dv_devtype(int *status, int sfid, const char *name, int value);
SFKIT_API int sfw_dv_nchan(int *status, int sfid, const char *name, int32_t value);
SFKIT_API int sfw_dv_nsteps(int *status, int sfid, const char *name, int32_t value);
SFKIT_API int sfw_si_numdim(int *status, int sfid, const char *name, int value);
SFKIT_API int sfw_si_statextension(int *status, int sfid, const char *name, int value);
SFKIT_API int sfw_si_index1(int *status, int sfid, const char *name, int32_t value);
SFKIT_API int sfw_si_index2(int *status, int sfid, const char *name, int32_t value);
SFKIT_API int sfw_si_index3(int *status, int sfid, const char *name, int32_t value);
SFKIT_API int sfw_si_index4(int *status, int sfid, const char *name, int32_t value);
SFKIT_API int sfw_tb_burstcount(int *status, int sfid, const char *name, int value);
SFKIT_API int sfw_tb_timebasetype(int *status, int sfid, const char *name, int value);
SFKIT_API int sfw_tb_npre(int *status, int sfid, const char *name, int32_t value);
SFKIT_API int sfw_tb_nsteps(int *status, int sfid, const char *name, int32_t value);
SFKIT_API int sfw_ab_sizex(int *status, int sfid, const char *name, int32_t value);
SFKIT_API int sfw_ab_sizey(int *status, int sfid, const char *name, int32_t value);
SFKIT_API int sfw_ab_sizez(int *status, int sfid, const char *name, int32_t value);
SFKIT_API int sfw_ab_nsteps(int *status, int sfid, const char *name, int32_t value);
SFKIT_API int sfw_qu_numdimension(int *status, int sfid, const char *name, int value);
SFKIT_API int sfw_qu_qsubtyp(int *status, int sfid, const char *name, int value);
SFKIT_API int sfw_qu_index2(int *status, int sfid, const char *name, int32_t value);
SFKIT_API int sfw_qu_index3(int *status, int sfid, const char *name, int32_t value);
SFKIT_API int sfw_qu_index4(int *status, int sfid, const char *name, int32_t value);
SFKIT_API int sfw_qu_maxsections(int *status, int sfid, const char *name, int32_t value);
SFKIT_API int sfw_lt_size(int *status, int sfid, const char *name, int32_t value);

/* ---- Records ------------------------------------------------------------------------ */
/* Name and type of object header i (i <= the header's num_objs) without a search. */
SFKIT_API int sfw_name_type_at_index(int *status, int sfid, int i, const char *name, int objtype);
/* Status word i behind the data of a SIG_GROUP (one per signal) or AREA_BASE
 * (one per time step); other types -3, i outside the words -2. */
SFKIT_API int sfw_status_at_index(int *status, int sfid, const char *name, int i, int value);
/* Records i of an object's data area: 0 <= i <= its item count (the slot
 * behind the last may be filled before the count is raised), inside the
 * object's area (else -2); other object types -3. */
SFKIT_API int sfw_mtr(int *status, int sfid, const char *name, int i, const mtr *record);
/* Mapping algorithms 0, 1 and 2 only (else -2, nothing written). */
SFKIT_API int sfw_extd_mtr(int *status, int sfid, const char *name, int i, const extd_mtr *record);
SFKIT_API int sfw_modpar(int *status, int sfid, const char *name, int i, const modpar *rec);
SFKIT_API int sfw_sf_hierarchy(int *status, int sfid, const char *name, int i, int value);
SFKIT_API int sfw_sf_userid(int *status, int sfid, const char *name, int i, const char *value);
SFKIT_API int sfw_sf_filename(int *status, int sfid, const char *name, int i, const char *value);
SFKIT_API int sfw_sf_segname(int *status, int sfid, const char *name, int i, const char *value);
SFKIT_API int sfw_sf_segclass(int *status, int sfid, const char *name, int i, const char *value);
SFKIT_API int sfw_sf_edition(int *status, int sfid, const char *name, int i, int value);
SFKIT_API int sfw_sf_time(int *status, int sfid, const char *name, int i, int32_t value);
SFKIT_API int sfw_sf_level(int *status, int sfid, const char *name, int i, int value);

/* ---- Parameter records ---------------------------------------------------------------- */
SFKIT_API int sfw_par_dimension(int *status, int sfid, const char *setname, const char *parname,
                                int value);
SFKIT_API int sfw_par_status(int *status, int sfid, const char *setname, const char *parname,
                             int value);
/* Minimum and maximum, passed as `kind` 1 int32, 2 float, 3 double or 6 char,
 * stored in the record's format. Returns 0 done, -1 not found, -2 a value
 * out of the format's range, -3 a format without such limits, -4 bad kind. */
SFKIT_API int sfw_par_minmax(int *status, int sfid, const char *setname, const char *parname,
                             const void *min, const void *max, int kind);
/* `n` values of `usertype` stored behind the limits, within them. */
SFKIT_API int sfw_par_values(int *status, int sfid, const char *setname, const char *parname,
                             const void *data, int usertype, int n);
/* Address of the record's value area (its minimum); NULL on failure. */
SFKIT_API void *sfw_par_abs_val_addr(int *status, int sfid, const char *setname,
                                     const char *parname);

/* ---- Bulk data ------------------------------------------------------------------------- */
/* Stores `nbytes` values (bytes for characters) of `usertype`, every
 * `stride`-th from `data`, at file `address` in `stored_format`. Returns
 * `nbytes` (status 0); -1 with -8 illegal slot, -9 not writable, -10 the
 * store not inside the mapping; the transfer's refusal with -2. */
SFKIT_API int sfw_data(int *status, int sfid, const void *data, uint32_t address, int usertype,
                       int stored_format, uint32_t nbytes, uint32_t stride);

SFKIT_END_DECLS

#endif
