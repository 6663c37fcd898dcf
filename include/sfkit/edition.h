/* Edition control: the per-directory control file "ed_cntl" that numbers the
 * editions of each file name, guards its single work edition and records the
 * newest closed edition.
 * Threads: the routines may be called from any thread. The whole-file locks
 * they take belong to the open file, not to the process, so two threads of
 * one process take turns at a control file or a work edition exactly as two
 * processes do, and a probe by one thread never ends another's lock. */
#ifndef SFKIT_EDITION_H
#define SFKIT_EDITION_H

#include <stdint.h>

#include "sfkit/export.h"

SFKIT_BEGIN_DECLS

/* Header of the control file image (12 bytes at offset 0). In memory every
 * integer of the image is in host order; on disk it is big-endian. */
typedef struct ed_head {
    int32_t l_total; /* length of the file in bytes, header included */
    int32_t n;       /* number of entries */
    int32_t last;    /* position of the newest entry, counted from offset 12; -1: none */
} ed_head;

/* One entry of the control file. An entry occupies
 * 16 + (l_name - l_name % 4) + 4 bytes: the name is followed by 1 to 4 zero
 * bytes. This structure holds the fixed fields and the first 8 name bytes
 * (24 bytes); inside an image a short name's entry is only 20 bytes long, so
 * `name` may reach past the entry, and a longer name continues past it. */
typedef struct ed_entry {
    int32_t last;        /* position of the entry created before this one; -1 for the first */
    int32_t last_closed; /* newest closed edition; -1: none */
    int32_t ed_count;    /* number of the work edition (open or next to open) */
    int16_t status;      /* 0 no work edition, 1 complete work edition, 2 relic */
    int16_t l_name;      /* length of the name, without terminator */
    char name[8];
} ed_entry;

/* The whole control file image: the header, followed by the entries back to
 * back. Allocated by ed_blk_cntl (malloc); an image read for update is freed
 * by ed_unblk_cntl, one read only (flag 0) by the caller with free(). */
typedef struct ed_file {
    ed_head head;
} ed_file;

/* Entry points. Positive numbers in `error` are packed codes (pack 35). */
SFKIT_API int ed_openwork(const char *dirpath, const char *file, int *edition, int flag,
                          int64_t *l_file, int *error);
SFKIT_API int ed_closework(const char *dirpath, const char *file, int fd, int dispose, int *error);
SFKIT_API int ed_info(const char *dirpath, const char *file, int *last_closed, int *work_edition);
SFKIT_API int ed_install(const char *dirpath, const char *file, int *error);
SFKIT_API int ed_remove(const char *dirpath, const char *file, int edition, int *error);
SFKIT_API int ed_maint(const char *dirpath, const char *file, int ed_count, int last_closed,
                       int status, int *error);
SFKIT_API int ed_domaint(const char *dirpath, const char *file, int ed_count, int last_closed,
                         int action, int *error);
SFKIT_API int ed_displ_cntl(const char *dirpath, const char *id, int all);

/* Helpers: reading, locking and writing the control file image. `eye_c` is
 * the calling entry point's label that prefixes its diagnostic lines. */
SFKIT_API int ed_blk_cntl(const char *dirpath, ed_file **p_cntl, int flag, int *err,
                          const char *eye_c);
SFKIT_API int ed_unblk_cntl(const char *dirpath, ed_file *p_cntl, int fd, int *err,
                            const char *eye_c);
SFKIT_API int ed_write_cntl(ed_file *p_cntl, int fd, int *err, const char *eye_c);
SFKIT_API ed_entry *ed_get_cntl_e(const char *file, ed_file *p_cntl);
SFKIT_API int ed_new_cntl_e(const char *file, ed_file **p_cntl, ed_entry **p_ed, int *err,
                            const char *eye_c);
SFKIT_API int ed_make_closed(ed_file *p_cntl, ed_entry *ed, int fd, int fd_work, int *err,
                             const char *eye_c);
SFKIT_API int ed_rd_cntl_e(const char *dirpath, const char *file, ed_entry **ed, int *err,
                           const char *eye_c);
SFKIT_API int ed_err(int *error, int fct, int sev, int errnum);
SFKIT_API void ed_print_error(const char *eye_c, const char *msg, const char *a_msg, int error);

SFKIT_END_DECLS

#endif
