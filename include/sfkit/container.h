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

SFKIT_END_DECLS

#endif
