/* The write family: creating a shotfile of one diagnostic for one shot from
 * its header template and filling its objects in place. Fortran forms
 * (trailing underscore) take every argument by reference and the string
 * lengths as hidden trailing int arguments; plain forms take values and
 * NUL-terminated strings and call the Fortran forms. Errors are packed codes
 * (sfkit/errors.h), pack 32. */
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

SFKIT_END_DECLS

#endif
