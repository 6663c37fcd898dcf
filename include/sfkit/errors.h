/* Packed error codes and the xx family that prints, classifies and logs them.
 *
 * A code is a 32-bit integer, 0 for success, built as
 *     ((pack * 256 + routine) * 256 + severity) * 256 + number
 * pack: 33 read family (dd), 32 write family (ww), 35 edition control,
 * 24 shotfile database client; severity: 0 error, 1 warning, 2 notice,
 * 3 comment. Example: 553713670 (0x21010006), pack 33, routine 1, severity 0,
 * number 6, prints as "Error by DDopen (8.1): shot file not found". */
#ifndef SFKIT_ERRORS_H
#define SFKIT_ERRORS_H

#include "sfkit/export.h"

SFKIT_BEGIN_DECLS

/* Severities (bits 8..15 of a code). */
#define XX_SEV_ERROR 0
#define XX_SEV_WARNING 1
#define XX_SEV_NOTICE 2
#define XX_SEV_COMMENT 3

/* One row of the message table. code[] holds pack, routine, severity and
 * number in this order (the code read as a big-endian 32-bit number); fct is
 * the routine label printed in messages, text the message text. */
struct err_text {
    unsigned char code[4];
    const char *fct;
    const char *text;
};
typedef struct err_text err_text;

/* The message table has exactly XXR_MSG_ROWS rows and no terminating row:
 * walk it with  for (i = 0; i < XXR_MSG_ROWS; i++) ... XXr_msg[i] ...
 * A code is looked up by exact match of all four bytes, in row order. */
#define XXR_MSG_ROWS 751
SFKIT_API extern const struct err_text XXr_msg[XXR_MSG_ROWS];

/* Stores the packed code into *error and returns 1. */
SFKIT_API int xxerr_(int *error, const int *pack, const int *fct, const int *sev, const int *code);
SFKIT_API int xxerr(int *error, int pack, int fct, int sev, int code);

/* Prints the code on standard output ("\nError by <label> <pack label>: <text>\n",
 * likewise Warning, Notice, Comment; an illegal-code line for a code not in
 * the table; nothing for 0). */
SFKIT_API void xxrprt_(const int *error);
SFKIT_API void xxrprt(int error);

/* ctrl = 10 * T + U: prints the code (as xxrprt) and ID on a line of its own
 * when its severity S <= max(T, U); returns 1 when S == T, else 0 (0 for a
 * zero code). */
SFKIT_API int xxerror_(const int *error, const int *ctrl, const char *ID, int ID_l);
SFKIT_API int xxerror(int error, int ctrl, const char *ID);

/* As xxerror, to a destination chosen by unit: 0 standard output (exactly
 * xxerror), negative into text (blank-filled, at most text_l - 1 characters
 * of the line, no NUL), positive appended to the error file
 * "/tmp/fort.<pid>". The plain form takes strlen(text) as text_l. */
SFKIT_API int xxerrprt_(const int *unit, char *text, const int *error, const int *ctrl,
                        const char *ID, int text_l, int ID_l);
SFKIT_API int xxerrprt(int unit, char *text, int error, int ctrl, const char *ID);

/* 1 when the code is not 0 and its severity is 0 (xxsev), 1 (xxwarn),
 * 2 (xxcom) or 3 (xxnote); else 0. */
SFKIT_API int xxsev_(const int *error);
SFKIT_API int xxsev(int error);
SFKIT_API int xxwarn_(const int *error);
SFKIT_API int xxwarn(int error);
SFKIT_API int xxcom_(const int *error);
SFKIT_API int xxcom(int error);
SFKIT_API int xxnote_(const int *error);
SFKIT_API int xxnote(int error);

/* Appends msg as it stands to the error file "/tmp/fort.<pid>"; failures are
 * ignored. */
SFKIT_API void xxlogmsg(const char *msg);

/* Writes "<24-character local time>: <msg>\n" to the diagnostic log
 * "/tmp/diaglog.<pid>" (wohin & 2, only when this call creates the file) and to
 * standard output (wohin & 1). Both arguments by value. */
SFKIT_API void xxdiaglog_(const char *msg, int wohin);

SFKIT_END_DECLS

#endif
