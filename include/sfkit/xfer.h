/* Moving stored shotfile elements (big-endian, in a stored data format) into
 * the caller's element type, and the small type and string helpers that the
 * read and write families share. */
#ifndef SFKIT_XFER_H
#define SFKIT_XFER_H

#include <stdint.h>

#include "sfkit/export.h"

SFKIT_BEGIN_DECLS

/* Conversion kind for [base stored format 0..15][user type 0..14]; 0 refuses. */
SFKIT_API extern const unsigned char SFtoU[16][15];
/* Host-side conversion for [from user type][to user type]; 0 refuses. */
SFKIT_API extern const unsigned char UtoU[15][15];

/* Converts `count` stored elements of `format`, starting `offset` stored
 * elements after `src`, into `dest` as `usertype`. `count` is in bytes for
 * user type 0 and for byte copies, in strings for string reads; `offset` is in
 * bytes for string and byte copies and in 16-byte fields for text numbers.
 * Returns 0 when done, 7 when the conversion is refused, -2 when a checked
 * conversion meets a value outside the target's range. A refused or failed
 * transfer leaves `dest` as it was. */
SFKIT_API int32_t dd_xfer(uint32_t format, uint32_t usertype, void *dest, uint32_t count,
                          const void *src, int32_t offset);

/* Converts `count` host-order elements of user type `from` into user type
 * `to` (bytes for types 0 and 6). Returns 1 when done, 0 when refused. */
SFKIT_API int32_t convertUtoU(uint32_t from, uint32_t to, const void *src, void *dst,
                              uint32_t count);

/* Stored element size of a format code in bytes; 0 for an unknown code. */
SFKIT_API int32_t dd_len(uint32_t format);
/* Size of one element of a user type in bytes; 0 for the internal and unknown types. */
SFKIT_API int32_t dd_userlen(uint32_t usertype);
/* Base format of a format code: its low eight bits (the code is taken as 16 bits). */
SFKIT_API int32_t dd_fmt(uint32_t format);
/* 1 for the user types a caller may ask for, 0 otherwise. */
SFKIT_API int32_t dd_check_usertyp(uint32_t usertype);

/* Turns the blank-padded string of `srclen` characters at `src` into a
 * NUL-terminated one without trailing blanks in `dst` (room: `dstsize` bytes);
 * returns its length. */
SFKIT_API int32_t f2cstring(const char *src, char *dst, int32_t srclen, int32_t dstsize);
/* Turns the NUL-terminated `src` into `size` - 1 blank-padded characters
 * followed by a NUL in `dst`. */
SFKIT_API void copyfill(char *dst, const char *src, int32_t size);

SFKIT_END_DECLS

#endif
