/* Moving a caller's values (in a user type) into stored shotfile elements
 * (big-endian, in a stored data format): the write side's twin of the read
 * transfer of sfkit/xfer.h. */
#ifndef SFKIT_WXFER_H
#define SFKIT_WXFER_H

#include <stdint.h>

#include "sfkit/export.h"

SFKIT_BEGIN_DECLS

/* Conversion kind for [base stored format 0..15][user type 0..14]; 0 refuses. */
SFKIT_API extern const unsigned char UtoSF[16][15];

/* Stores `n` values of user type `U_typ`, taken every `incr`-th element from
 * `source`, contiguously into `dest` in the base stored format `SF_typ`.
 * `n` counts bytes for characters. Strings (CHAR from user type 6) are `incr`
 * bytes apart in `source` and stored `incr` bytes apart, `incr` - 1 when
 * `incr` is odd and above 1 (the caller's terminator is dropped). All values
 * are checked first. Returns 0 when done, 7 when the pair is not convertible,
 * 9 when a value lies outside the stored format's range; nothing is written
 * unless the result is 0. */
SFKIT_API int32_t ww_xfers(int32_t SF_typ, int32_t U_typ, void *dest, uint32_t n,
                           const void *source, uint32_t incr);

/* The same into a parameter record's value area `dest`, which begins with
 * the stored minimum and maximum: the values are stored behind them and must
 * lie between them. User type 0 copies `n` bytes to the start of the area.
 * Returns 0 when done, 7 when the pair is not convertible, 10 when a value
 * lies outside the minimum..maximum; nothing is written unless the result is
 * 0, except for strings (CHAR from user type 6 with `incr` of 2 or more),
 * which are stored before the limits refuse them. */
SFKIT_API int32_t ww_xferp(int32_t SF_typ, int32_t U_typ, void *dest, uint32_t n,
                           const void *source, uint32_t incr);

SFKIT_END_DECLS

#endif
