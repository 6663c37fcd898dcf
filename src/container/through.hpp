// Stores into a writer's file past its mapping: a large store into a part of
// the file that holds nothing yet is written with pwrite from a small buffer
// instead of through the mapping, whose first touch of each page would make
// (and zero) the page before the store fills it.
#pragma once

#include "container/table.hpp"

#include <cstddef>
#include <span>

namespace sfkit::container {

// Stores of at least this many bytes are written past the mapping when they
// may be.
inline constexpr std::size_t through_min_bytes = std::size_t{1} << 20;
// The buffer the stored bytes are built in on their way to the file: small
// enough to stay in the cache between the conversion and the copy.
inline constexpr std::size_t through_buffer_bytes = std::size_t{1} << 20;

// Whether `range` (inside the slot's mapping) may be written past it: the
// slot maps its own file shared for writing, and the file holds no data in
// the range yet (a hole, or blocks reserved but never written, with no page
// of it in memory; where the file system cannot tell, the answer is no).
bool writes_through(const sfrwio &slot, std::span<const unsigned char> range);

// Writes `bytes` into the file where `at` lies in the slot's mapping (which
// sees them at once: the mapping shares the file's pages). False when the
// file did not take all of them (errno says why).
bool write_through(const sfrwio &slot, const unsigned char *at,
                   std::span<const unsigned char> bytes);

// Starts writing the range's pages to the disk without waiting for them: the
// close's flush then finds them written or on their way.
void start_write_out(const sfrwio &slot, const unsigned char *at, std::size_t length);

} // namespace sfkit::container
