// Bringing the pages of a mapped range in before a transfer touches them: one
// call per range instead of a fault per page (or per fault-around window),
// with the older kernels' fallbacks.
#pragma once

#include <cstddef>

namespace sfkit::container {

enum class Access { read, write };

// Below this many bytes a transfer's own faults cost less than the call.
inline constexpr std::size_t populate_min_bytes = std::size_t{64} << 10;

// Maps the pages of [p, p + n) readable (or writable and allocated) in one
// step where the kernel can (MADV_POPULATE_READ/WRITE, Linux 5.14 and later),
// else asks for read-ahead (MADV_WILLNEED; nothing for writes). A hint only:
// pages it cannot bring in are left to the transfer's own faults. False when
// the kernel reported pages that cannot be read or allocated (beyond the end
// of the file, an I/O error, no memory).
bool populate(const void *p, std::size_t n, Access how);

// Whether the kernel populates ranges in one step (asked once per process).
bool populate_supported();

} // namespace sfkit::container
