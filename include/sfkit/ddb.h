/* Shotfile database client: registration of finished shotfiles with the
 * site's database server, queries of files and users, changes of status and
 * quality, predecessor and successor lists, deletion; one request/response
 * exchange over TCP per call. Codes are packed codes of pack 24. */
#ifndef SFKIT_DDB_H
#define SFKIT_DDB_H

#include <stdint.h>

#include "sfkit/export.h"

struct sockaddr_in;

SFKIT_BEGIN_DECLS

/* Value of a request field that the caller does not give. */
#define DDB_NOT_GIVEN (-99)

/* Sizes of the two records on the wire. */
#define DDB_REQUEST_SIZE 60
#define DDB_RESPONSE_SIZE 92

/* The request proper (52 bytes). Integers are in host order in memory and
 * big-endian on the wire; character fields are blank-padded, no NUL. */
typedef struct ddb_request {
    int32_t action;       /* request kind, 0..11 */
    int32_t ruid;         /* user id of the requester */
    char exper[8];        /* experiment, upper case */
    char diag[4];         /* diagnostic, upper case */
    int32_t shotnr;       /* shot number */
    int32_t edition;      /* edition */
    int32_t status;       /* status, or DDB_NOT_GIVEN */
    int32_t verification; /* verification, or DDB_NOT_GIVEN */
    int32_t quality;      /* quality, or DDB_NOT_GIVEN */
    int32_t buf_lrec;     /* length of one answer line in bytes */
    int32_t buf_nrec;     /* number of lines the answer buffer takes */
    int32_t user;         /* user id of a user query, else DDB_NOT_GIVEN */
} ddb_request;

/* What goes over the wire: 60 bytes. */
typedef struct cntr_request {
    int32_t type; /* 0 */
    int32_t oper; /* operation class, 1..7 (also the routine number of its codes) */
    ddb_request ddb;
} cntr_request;

/* Acknowledgement and final response: 92 bytes. */
typedef struct ddb_response {
    int32_t user_err; /* 0, or a packed code for the caller */
    int32_t ddb_err;  /* the server's own code */
    int32_t status;
    int32_t verification;
    int32_t quality;
    int32_t edition;
    int32_t buf_nrec;   /* answer lines that follow; after ddbsend: lines in the buffer */
    char capability[4]; /* capability letters of a user, as sent */
    char msg[60];       /* message text, blank-padded */
} ddb_response;

/* Entry points, Fortran convention: every argument by reference, the hidden
 * lengths of the string arguments last, in their order. The line length of
 * an answer buffer is its hidden length. Each returns 0 on success and 1 with
 * the code in `err` on failure. */
SFKIT_API int ddb_insert_(int *err, const char *exp, const char *diag, int *shot, int *edition,
                          int *time_out, char *buf, int *no_lines, int exp_len, int diag_len,
                          int buf_len);
SFKIT_API int ddb_query_file_(int *err, const char *exp, const char *diag, int *shot, int *edition,
                              int *status, int *verification, int *quality, int *time_out,
                              char *buf, int *no_lines, int exp_len, int diag_len, int buf_len);
SFKIT_API int ddb_query_user_(int *err, const char *exp, const char *diag, const char *user,
                              int *time_out, char *capability, int exp_len, int diag_len,
                              int user_len, int capability_len);
SFKIT_API int ddb_mod_quality_(int *err, const char *exp, const char *diag, int *shot, int *edition,
                               int *quality, int *time_out, int exp_len, int diag_len);
SFKIT_API int ddb_mod_status_(int *err, const char *exp, const char *diag, int *shot, int *edition,
                              int *status, int *time_out, int exp_len, int diag_len);
SFKIT_API int ddb_list_succ_(int *err, const char *exp, const char *diag, int *shot, int *edition,
                             int *time_out, char *buf, int *no_lines, int exp_len, int diag_len,
                             int buf_len);
SFKIT_API int ddb_list_pred_(int *err, const char *exp, const char *diag, int *shot, int *edition,
                             int *time_out, char *buf, int *no_lines, int exp_len, int diag_len,
                             int buf_len);
SFKIT_API int ddb_list_ppred_(int *err, const char *exp, const char *diag, int *shot, int *edition,
                              int *time_out, char *buf, int *no_lines, int exp_len, int diag_len,
                              int buf_len);
SFKIT_API int ddb_delete_(int *err, const char *exp, const char *diag, int *shot, int *edition,
                          int *time_out, int exp_len, int diag_len);

/* Login name (ended by a blank, a newline or its length) to user id: `err` 0,
 * or 1 when there is no such user. Returns `err`. */
SFKIT_API int ddbgetuid_num_(int *err, int *uid, const char *name, int name_len);
/* User id to login name, blank-padded to `name_len`: `err` 0, -1 when the
 * name was cut to fit, 1 when there is no such user. Returns `err`. */
SFKIT_API int ddbgetnum_uid_(int *err, int *uid, char *name, int name_len);

/* The steps under the entry points. */

/* Checks the arguments, builds the request and runs the exchange. `status`,
 * `verification` and `quality` are sent when given (else DDB_NOT_GIVEN) and
 * receive the answer of a file query; `edition` receives the answer's edition
 * for the operations that change nothing; `buf` takes `*no_lines` lines of
 * `lrec` bytes (a user query: the 4 capability letters, `lrec` their length)
 * and `*no_lines`, when not 0, receives the number of lines it holds. `user`
 * is the user id of a user query. 0, or 1 with the code in `err`. */
SFKIT_API int ddb_do_send(int *err, const char *exp, const char *diag, int shot, int *edition,
                          int *status, int *verification, int *quality, int time_out, char *buf,
                          int *no_lines, int action, int lrec, int user, int exp_len, int diag_len);
/* One exchange with the server: 0 on success, 1 with the code in `err`, -1
 * when the final answer did not come within `time_out` (then `err` holds the
 * code of a server that did not answer). `answer_buffer` takes
 * request->ddb.buf_nrec lines of request->ddb.buf_lrec bytes; afterwards
 * response->buf_nrec is the number of lines it holds. */
SFKIT_API int ddbsend(cntr_request *request, ddb_response *response, char *answer_buffer, int *err,
                      int time_out);
/* Deletion: the local file and its editions' control, then the request.
 * Results as ddbsend. */
SFKIT_API int ddb_do_delete(cntr_request *request, ddb_response *response, int *err, int time_out);
/* Verification and quality of an open shotfile (read or write handle) from
 * the status of the qualifiers of its signals and signal groups. Both start
 * at DDB_NOT_GIVEN. 0, or 1 (bad handle), 2 (no memory), 3 (a signal without
 * a qualifier of its own), 4 (a qualifier of no signal), with the code in `err`. */
SFKIT_API int ddb_vq_get(int *err, int diaref, int *verification, int *quality);
/* Integer fields between host order and big-endian, in place. */
SFKIT_API void ddb_swap_request(cntr_request *request);
SFKIT_API void ddb_swap_response(ddb_response *response);
/* SIGALRM handler of an exchange. */
SFKIT_API void catch_sigalrm(int sig);
/* IPv4 address of `host` and `port` into `address` (cleared first): 0, or -1
 * (look-up failed), -2 (an IPv6 result), -3 (another family) with one line in
 * `message` (room for 512 bytes). */
SFKIT_API int bb_host_to_sin(struct sockaddr_in *address, const char *host, int port,
                             char *message);

SFKIT_END_DECLS

#endif
