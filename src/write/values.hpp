// How the write entry points count a caller's values: N = length / stride
// values taken `stride` elements apart, and what the transfer is told.
#pragma once

#include "container/xfer.hpp"

#include <cstdint>
#include <optional>

namespace sfkit::write {

// N = length / stride, the values a signal or group write stores; nothing
// when there are none to store or the stride is below 1.
inline std::optional<std::uint32_t> value_count(std::int32_t length, std::int32_t stride) {
    if (length <= 0 || stride < 1 || length / stride == 0) return std::nullopt;
    return static_cast<std::uint32_t>(length / stride);
}

// The transfer's count for `n` values `stride` elements apart: the values
// themselves, or for strings the bytes they span (never past the caller's
// `length`, which holds at least n * stride bytes).
inline std::uint32_t transfer_count(std::int32_t type, std::uint32_t n, std::int32_t stride) {
    return type == static_cast<std::int32_t>(xfer::user::chars)
               ? n * static_cast<std::uint32_t>(stride)
               : n;
}

} // namespace sfkit::write
