// The write-side transfer: caller values in a user type into stored elements
// (big-endian, in a stored data format), all checked before anything is
// stored. One store for object data and one for parameter value areas, which
// also keeps values within the record's stored minimum and maximum.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace sfkit::wxfer {

// Results of the stores.
inline constexpr int done = 0;
inline constexpr int refused = 7;         // the pair is not convertible
inline constexpr int out_of_range = 9;    // a value outside the stored format's range
inline constexpr int outside_limits = 10; // a parameter value outside minimum..maximum
// The destination cannot hold what the arguments ask to store (internal
// callers only; the exported routines take the caller's word for the room).
inline constexpr int no_room = -1;

// Number of base formats and user types the conversion table covers.
inline constexpr std::int32_t format_count = 16;
inline constexpr std::int32_t user_count = 15;

// Conversion kind of (base stored format, user type) as in the exported
// table UtoSF; 0 for a pair without a conversion or arguments outside it.
unsigned kind(std::int32_t sf_type, std::int32_t u_type);

// Bytes a data store of `n` values with stride `incr` writes, or nothing when
// the data store refuses the pair.
std::optional<std::uint64_t> data_extent(std::int32_t sf_type, std::int32_t u_type, std::uint32_t n,
                                         std::uint32_t incr);

// Stores `n` values of user type `u_type`, taken every `incr`-th element from
// `source`, contiguously into `dest` in the base stored format `sf_type`
// (bytes for characters). Returns done, refused, out_of_range or no_room;
// nothing is written unless the result is done.
int store_data(std::int32_t sf_type, std::int32_t u_type, std::span<unsigned char> dest,
               std::uint32_t n, const void *source, std::uint32_t incr);

// A data store handed over in pieces instead of written into a destination:
// the stored bytes of consecutive values are built in `buffer` (at most its
// size at a time) and given to `put` with their offset from the start of the
// store, in order. The same checks and results as store_data for a
// destination of `room` bytes, and nothing is handed over unless they pass.
// Only numeric conversions go in pieces: for every other pair the result is
// not_in_pieces, with nothing done (no check, no message), for store_data to
// do. `stopped` when `put` returned false (the pieces before it were handed
// over).
inline constexpr int not_in_pieces = -2;
inline constexpr int stopped = -3;
using PieceSink = std::function<bool(std::uint64_t offset, std::span<const unsigned char> bytes)>;
int store_data_in_pieces(std::int32_t sf_type, std::int32_t u_type, std::uint64_t room,
                         std::uint32_t n, const void *source, std::uint32_t incr,
                         std::span<unsigned char> buffer, const PieceSink &put);

// The same into a parameter record's value part (`value_part`: the stored
// minimum, the stored maximum, then the values). Returns done, refused,
// outside_limits or no_room; nothing is written unless the result is done,
// except for strings, which are stored before the limits refuse them. Strings
// never run past `value_part`.
int store_param(std::int32_t sf_type, std::int32_t u_type, std::span<unsigned char> value_part,
                std::uint32_t n, const void *source, std::uint32_t incr);

// The stores of the exported routines: `dest` has the room the arguments
// ask for, as the caller promises.
int store_data_unbounded(std::int32_t sf_type, std::int32_t u_type, void *dest, std::uint32_t n,
                         const void *source, std::uint32_t incr);
int store_param_unbounded(std::int32_t sf_type, std::int32_t u_type, void *dest, std::uint32_t n,
                          const void *source, std::uint32_t incr);

} // namespace sfkit::wxfer
