/* A stand-in for IDL's side of CALL_EXTERNAL, in C: strings kept as IDL keeps
 * them (descriptors whose storage is exactly `slen` bytes, no NUL; NULL for
 * an empty string), and calls of ddgetkyr with argv[0] the routine's name and
 * every other element the address of a variable, an array or a descriptor. */
#ifndef SFKIT_TEST_IDL_HARNESS_H
#define SFKIT_TEST_IDL_HARNESS_H

#include <sfkit/idl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A string of the characters of `text`, slen = strlen(text). */
STRING idl_string(const char *text);
/* A string of `slen` blanks. */
STRING idl_blank(int slen);
void idl_free(STRING *s);
/* An array of n strings of `slen` blanks each. */
STRING *idl_strarr(int n, int slen);
void idl_free_strarr(STRING *a, int n);
/* Whether string s holds exactly `text` (its slen characters). */
int idl_equals(const STRING *s, const char *text);

/* ddgetkyr(nargs + 1, argv) with argv[0] a string holding `routine` and
 * argv[1..nargs] the given addresses. */
int idl_call(const char *routine, int nargs, ...);
int idl_callv(const char *routine, int nargs, void **args);

/* Scenarios written as an IDL program would write them. Each returns NULL
 * when everything went as expected, else a text saying what did not. */

/* Counts, names and refusals. */
const char *idl_scenario_refusals(void);
/* Opens KYRD `diag` `shot` (a file holding the integer signal "SIG" that
 * begins 1, 2, 3, the CHAR_8 signal "CSIG" of "ALPHA", "BETA", "GAMMA", the
 * parameter set "PARMS" with the CHAR_8 parameter "NAMES" of "ONE", "TWO"
 * and the CHAR parameter "LABEL" of "hello"), reads them all and closes it. */
const char *idl_scenario_read(const char *diag, int shot);
/* Writes KYRD `diag` `shot` from its template (a float signal "FSIG" of at
 * least 4, a CHAR_8 signal "CSIG" of 3, a parameter set "PARAMS" with a
 * CHAR_8 parameter "NAMES" of 2 items) from wwopen to wwclose "NODDB" as a
 * new edition 1, then reads it back. */
const char *idl_scenario_write(const char *diag, int shot);

#ifdef __cplusplus
}
#endif

#endif
