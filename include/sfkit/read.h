/* The read family: opening and closing shotfiles for reading, finding and
 * fetching them, and the handle lookups shared with the write family.
 * Fortran forms (trailing underscore) take every argument by reference and
 * the string lengths as hidden trailing int arguments; plain forms take
 * values and NUL-terminated strings. */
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

SFKIT_END_DECLS

#endif
