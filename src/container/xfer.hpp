// The read-side transfer: stored big-endian elements into the caller's element
// type, the host-side converter between user types, and the type and string
// helpers both families share. The exported C routines are thin wrappers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sfkit::xfer {

// Results of transfer().
inline constexpr int done = 0;
inline constexpr int refused = 7;
inline constexpr int out_of_range = -2;

// User types: the element type of a caller's buffer.
namespace user {
inline constexpr std::uint32_t raw = 0; // stored element, host order; counted in bytes
inline constexpr std::uint32_t int32 = 1;
inline constexpr std::uint32_t float32 = 2;
inline constexpr std::uint32_t float64 = 3;
inline constexpr std::uint32_t int16_copy = 4;     // transfer table only
inline constexpr std::uint32_t logical = 5;        // as a 32-bit integer
inline constexpr std::uint32_t chars = 6;          // strings of the stored length; bytes
inline constexpr std::uint32_t char_block = 7;     // transfer table only
inline constexpr std::uint32_t float_variant = 8;  // transfer table only
inline constexpr std::uint32_t double_variant = 9; // transfer table only
inline constexpr std::uint32_t int64 = 10;
inline constexpr std::uint32_t int16 = 11;
inline constexpr std::uint32_t uint16 = 12;
inline constexpr std::uint32_t uint32 = 13;
inline constexpr std::uint32_t uint64 = 14;
inline constexpr std::uint32_t count = 15;
} // namespace user

// Number of base formats the transfer table covers (0..15).
inline constexpr std::uint32_t base_format_count = 16;

// Converts `count` stored elements of `format` from `src` (+ `offset` stored
// elements) into `dest` as `usertype`; returns done, refused or out_of_range.
// Nothing is written unless the result is done. `src` and `dest` do not
// overlap; either may lie at any byte address.
int transfer(std::uint32_t format, std::uint32_t usertype, void *dest, std::uint32_t count,
             const void *src, std::int32_t offset);

// Host-order conversion between user types; false (nothing written) when refused.
bool convert_user(std::uint32_t from, std::uint32_t to, const void *src, void *dst,
                  std::uint32_t count);

std::uint32_t stored_size(std::uint32_t format); // 0 for an unknown code
std::uint32_t user_size(std::uint32_t usertype); // 0 for internal and unknown types
std::uint32_t base_format(std::uint32_t format); // low eight bits
bool user_type_accepted(std::uint32_t usertype); // the types a caller may ask for
// String length carried by a character format code (1 for CHAR); 0 when the
// code is not one of the character formats.
std::uint32_t string_length(std::uint32_t format);

// Blank-padded `src` of `srclen` characters into a NUL-terminated string
// without trailing blanks in `dst` of `dstsize` bytes; returns its length.
std::size_t to_cstring(const char *src, std::size_t srclen, char *dst, std::size_t dstsize);
// NUL-terminated `src` into `size` - 1 blank-padded characters and a NUL.
void to_padded(char *dst, const char *src, std::size_t size);

// Reverses the byte order of `n` elements of `width` bytes (2, 4 or 8) from
// `src` into `dst` (not overlapping), through the fastest kernel; the
// operation is its own inverse, so it also turns host values into stored ones.
void reverse_elements(unsigned width, void *dst, const void *src, std::size_t n);

// The element loops exist once per instruction-set level; the best one the
// processor supports is used. Tests and benchmarks may force another one.
enum class Kernel { portable, avx2, avx512 };
std::span<const Kernel> available_kernels(); // the portable one first
const char *kernel_name(Kernel k);
Kernel active_kernel();
// Forces `k` for all later transfers (tests and benchmarks only); false when
// the processor cannot run it.
bool use_kernel(Kernel k);

} // namespace sfkit::xfer
