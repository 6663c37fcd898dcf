/* The IDL entry point: one CALL_EXTERNAL routine through which IDL programs
 * reach the read, write, wait and error routines.
 *
 *   err = CALL_EXTERNAL('libsfkit.so', 'ddgetkyr', 'ddopen', error, 'KYRD', $
 *                       'MAG', shot, edition, diaref, time)
 *
 * argv[0] is the IDL string naming the routine (lower case, exactly as in
 * the table of the implementation); every other element points to an IDL
 * variable, handed to that routine's Fortran form in the same order: numbers
 * and arrays as their address, strings as their characters and length. For
 * every routine but ddcshotnr, ddshot_prefetch, xxerrprt and the severity
 * tests xxsev, xxwarn, xxcom, xxnote, argv[1] is the caller's 32-bit error
 * variable and ddgetkyr returns the code left in it. */
#ifndef SFKIT_IDL_H
#define SFKIT_IDL_H

#include "sfkit/export.h"

SFKIT_BEGIN_DECLS

/* IDL's string descriptor. Output strings are written into the storage the
 * caller gave them: at most `slen` characters, never a terminating NUL, the
 * rest of a string blank-filled. An empty string (slen 0) may have s NULL. */
typedef struct STRING {
    int slen;    /* length in characters */
    short stype; /* IDL's own flags; not used */
    char *s;     /* the characters */
} STRING;

/* Runs the routine named by argv[0] with the arguments argv[1..argc-1].
 * Returns the code in the error variable after the call; for ddcshotnr,
 * ddshot_prefetch and xxerrprt the routine's own result (0 on success); for
 * xxsev, xxwarn, xxcom and xxnote their answer (1 or 0).
 * Refusals (the arguments are then not touched):
 *   argc <= 0 or no argv         the code "wrong number of parameters";
 *   an unknown routine name      the code "routine not callable in idl"
 *                                (names are compared exactly: DDOPEN is unknown);
 *   a wrong argument count       -2, with "wrong number of parameters" in the
 *                                error variable argv[1] when the routine has one;
 *   a character read through a handle that is not open: the code
 *                                "DIAREF illegal or diagnostic file not online anymore"
 *                                in the error variable;
 *   scratch memory not to be had -1. */
SFKIT_API int ddgetkyr(int argc, void *argv[]);

SFKIT_END_DECLS

#endif
