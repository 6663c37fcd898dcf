/* Shot waits and the shot-number service: waiting for the next shot through the
 * waiting program, asking the last shot number, and the RPC client underneath.
 * Threads: the waits take over the process's SIGALRM and real-time timer and
 * are serialised: one thread waits at a time (together with the waits for a
 * diagnostic's data, archive fetches and database exchanges). current_ishot
 * and DD_MAX_WAIT_TIME are read and written whole. */
#ifndef SFKIT_SHOTNR_H
#define SFKIT_SHOTNR_H

#include <sfkit/export.h>

/* The RPC library's client handle and XDR stream (libtirpc's CLIENT and XDR);
 * declared here so that this header needs none of the RPC headers. */
struct __rpc_client;
struct __rpc_xdr;

SFKIT_BEGIN_DECLS

/* Shot-number service: RPC program, version and procedure, over UDP. */
#define SFKIT_SHOTNR_PROG 536871168
#define SFKIT_SHOTNR_VERS 1
#define SFKIT_SHOTNR_PROC 1

/* Request kinds (shot_req.requestor). */
#define SFKIT_SHOTREQ_WAIT 0
#define SFKIT_SHOTREQ_LAST 2
#define SFKIT_SHOTREQ_WITHDRAW 3

/* Request record, XDR-encoded field by field; every char one XDR char. */
typedef struct shot_req {
    int requestor;
    char hostname[80];
    char expname[5];
    char diagname[4];
    int uid;
    unsigned int shotno;
} shot_req;

/* Process-wide state of the shot waits. */
extern SFKIT_API int current_ishot;    /* shot found by the last wait; -1 while waiting */
extern SFKIT_API int DD_MAX_WAIT_TIME; /* seconds; 86400 at start */
extern SFKIT_API char global_exp[9];   /* experiment announced by wwonline */
extern SFKIT_API char global_diag[4];  /* diagnostic announced by wwonline */

/* Wait for the next shot after *shot of the announced experiment and diagnostic.
 * Fortran forms return 1 on failure and 0 on success; plain forms the code. */
SFKIT_API int ddwait_(int *error, int *shot);
SFKIT_API int ddwait(int *error, int *shot);
SFKIT_API int ddwaitt_(int *error, int *shot, int *timeout);
SFKIT_API int ddwaitt(int *error, int *shot, int timeout);
SFKIT_API int ddlastshotnr_(int *error, int *shot);
SFKIT_API int ddlastshotnr(int *error, int *shot);

/* Pipe wait through the waiting program: the shot, or a negative code. */
SFKIT_API int ddget_rshot2(const char *exp, const char *diag, int shot, int timeout);
/* Ends a running pipe wait (SIGINT to the waiting program named by its pid file). */
SFKIT_API void dddisclaim_request_2(void);

/* RPC client of the shot-number server. */
SFKIT_API int ddget_rshot(const char *exp, const char *diag, int shot, int timeout);
SFKIT_API int ddlast_rshot(void);
SFKIT_API void dddisclaim_request(void);
SFKIT_API int *rshot_1(shot_req *request, struct __rpc_client *client);
SFKIT_API int xdr_shot_req(struct __rpc_xdr *xdrs, shot_req *request);

/* Prints the text of a wait result code to standard error. */
SFKIT_API void rshot_perror(const char *prefix, int code);

/* Registers the next free transient program number with the local port mapper;
 * 0 when the port mapper cannot be reached or the range is used up. */
SFKIT_API unsigned long SFKIT_gettransient(int protocol, unsigned long version, int port);

/* Signal handlers offered to waiting programs. */
SFKIT_API void controlC_exit(int sig);
SFKIT_API void controlZ_cont(int sig);
SFKIT_API void shotnr_alarmhandler(int sig);

SFKIT_END_DECLS

#endif
