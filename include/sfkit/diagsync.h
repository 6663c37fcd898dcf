/* Diagnostic status, synchronisation and statistics services, the waits for a
 * diagnostic's data, and the diagnostic level and directory-prefix tests. */
#ifndef SFKIT_DIAGSYNC_H
#define SFKIT_DIAGSYNC_H

#include <sfkit/export.h>

/* The RPC library's client handle and XDR stream (libtirpc's CLIENT and XDR). */
struct __rpc_client;
struct __rpc_xdr;

SFKIT_BEGIN_DECLS

/* RPC programs, all over UDP, procedure 1 in every version. */
#define SFKIT_DIAGSTAT_PROG 536871169 /* diagnostic status, version 1 */
#define SFKIT_ZEVURODI_PROG 536871171 /* diagnostic synchronisation, versions 1 to 4 */
#define SFKIT_SHOTSTAT_PROG 536871172 /* shot-file statistics, version 1 */

/* Records, XDR-encoded field by field in this order; every char one XDR char. */
typedef struct diagstat {
    unsigned int shotnr;
    char diag[4];
    int uid;
    int exp;
    int level;
    int edition;
    char hostname[80];
    char cwd[80];
    int diag_status;
    int speed;
    unsigned int sf_size;
    int sf_limit;
    char prog_vers[80];
    int date;
    int compiled;
} diagstat;

typedef struct ds_status { /* version 1 argument */
    char diag[4];
    int typ;
    int status;
    unsigned int shotnr;
    int datum;
    int uid;
    int pid;
} ds_status;

typedef struct ds_question { /* version 2 argument */
    char diag[4];
} ds_question;

typedef struct ds_viewer_answer { /* version 2 result */
    int nofdiags;
    char diag[4];
    int typ;
    int status;
    unsigned int shotnr;
    int datum;
    int uid;
    int pid;
} ds_viewer_answer;

typedef struct ds_sync_req { /* version 3 argument */
    char host[256];
    char diag[4];
    int progno;
    int typ;
    unsigned int shotnr;
} ds_sync_req;

typedef struct ds_restart { /* version 4 argument */
    char diag[4];
} ds_restart;

typedef struct shotstat {
    char exp[8];
    char diag[4];
    unsigned int shotnr;
    int edition;
    int seconds;
    int uid;
    int readfrom;
    char sccsid[80];
} shotstat;

typedef struct shstans {
    int count;
    int avg;
    int sdev;
    int min;
    int max;
} shstans;

SFKIT_API int xdr_diagstat(struct __rpc_xdr *xdrs, diagstat *rec);
SFKIT_API int xdr_ds_status(struct __rpc_xdr *xdrs, ds_status *rec);
SFKIT_API int xdr_ds_question(struct __rpc_xdr *xdrs, ds_question *rec);
SFKIT_API int xdr_ds_viewer_answer(struct __rpc_xdr *xdrs, ds_viewer_answer *rec);
SFKIT_API int xdr_ds_sync_req(struct __rpc_xdr *xdrs, ds_sync_req *rec);
SFKIT_API int xdr_ds_restart(struct __rpc_xdr *xdrs, ds_restart *rec);
SFKIT_API int xdr_shotstat(struct __rpc_xdr *xdrs, shotstat *rec);
SFKIT_API int xdr_shstans(struct __rpc_xdr *xdrs, shstans *rec);

/* Raw calls: a pointer to the (static) result, or NULL when the call fails. */
SFKIT_API int *zevurodi_1(ds_status *arg, struct __rpc_client *client);
SFKIT_API ds_viewer_answer *zevurodi_2(ds_question *arg, struct __rpc_client *client);
SFKIT_API int *zevurodi_3(ds_sync_req *arg, struct __rpc_client *client);
SFKIT_API int *zevurodi_4(ds_restart *arg, struct __rpc_client *client);
SFKIT_API int *diagstat_1(diagstat *arg, struct __rpc_client *client);
/* Statistics reports are not sent: always NULL. */
SFKIT_API shstans *shotstat_1(shotstat *arg, struct __rpc_client *client);

/* Synchronisation clients: 0 (or the server's reply), -1 diagnostic name not 3
 * characters, -2 no client, -3 call failed. */
SFKIT_API int zevurodiprog_1(const char *host, const char *diag, int typ, int status, int shotnr,
                             int datum, int uid, int pid);
SFKIT_API int zevurodiprog_2(const char *host, const char *diag, ds_viewer_answer *answer);
SFKIT_API int zevurodiprog_3(const char *host, const char *diag, int progno, int typ, int shotnr);

/* Statistics report to the statistics server, inside the experiment's domain only:
 * 0 done, 1 outside the domain, -1 experiment too long for the record, -2 no client. */
SFKIT_API int shotstatprog_1(const char *exp, const char *diag, int shotnr, int edition,
                             int seconds, int uid, int readfrom, const char *sccsid);

/* Domain, level and directory-prefix tests. */
SFKIT_API int isTORANdomain(void);
SFKIT_API int islevel0diag(const char *diag, const char *exp);
SFKIT_API int isnewlevel1diag(const char *diag, const char *exp);
SFKIT_API int in_string_list(const char *name, const char *const *list, int count);
SFKIT_API const char *get_diagprefix(const char *exp, const char *diag);

/* Waits for a diagnostic's data: through the local synchronisation daemon
 * ("wconf", shot or -1 with errno set) or through the waiting program. */
SFKIT_API int ddwaitdiag(const char *diag, int shot);
SFKIT_API int ddwaitdiag2(const char *diag, int shot, const char *exp);
SFKIT_API int ddconnect_diag(void);
SFKIT_API int ddconnectto(const char *address);

SFKIT_END_DECLS

#endif
