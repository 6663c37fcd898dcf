// Byte order of stored data: every multi-byte number in a shotfile or control
// record is big-endian; this header is the one place that converts.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sfkit::bytes {

static_assert(std::endian::native == std::endian::little ||
              std::endian::native == std::endian::big);

inline constexpr std::uint16_t bswap(std::uint16_t v) {
    return __builtin_bswap16(v);
}
inline constexpr std::uint32_t bswap(std::uint32_t v) {
    return __builtin_bswap32(v);
}
inline constexpr std::uint64_t bswap(std::uint64_t v) {
    return __builtin_bswap64(v);
}

// Host value <-> big-endian representation of the same width.
template <class U> inline constexpr U to_be(U v) {
    if constexpr (std::endian::native == std::endian::little)
        return bswap(v);
    else
        return v;
}
template <class U> inline constexpr U from_be(U v) {
    return to_be(v);
}

// Loads from unaligned big-endian storage.
inline std::uint16_t load_u16(const void *p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return from_be(v);
}
inline std::int16_t load_i16(const void *p) {
    return static_cast<std::int16_t>(load_u16(p));
}
inline std::uint32_t load_u32(const void *p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return from_be(v);
}
inline std::int32_t load_i32(const void *p) {
    return static_cast<std::int32_t>(load_u32(p));
}
inline std::uint64_t load_u64(const void *p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return from_be(v);
}
inline std::int64_t load_i64(const void *p) {
    return static_cast<std::int64_t>(load_u64(p));
}
inline float load_f32(const void *p) {
    return std::bit_cast<float>(load_u32(p));
}
inline double load_f64(const void *p) {
    return std::bit_cast<double>(load_u64(p));
}

// Stores into unaligned big-endian storage.
inline void store_u16(void *p, std::uint16_t v) {
    v = to_be(v);
    std::memcpy(p, &v, sizeof v);
}
inline void store_i16(void *p, std::int16_t v) {
    store_u16(p, static_cast<std::uint16_t>(v));
}
inline void store_u32(void *p, std::uint32_t v) {
    v = to_be(v);
    std::memcpy(p, &v, sizeof v);
}
inline void store_i32(void *p, std::int32_t v) {
    store_u32(p, static_cast<std::uint32_t>(v));
}
inline void store_u64(void *p, std::uint64_t v) {
    v = to_be(v);
    std::memcpy(p, &v, sizeof v);
}
inline void store_i64(void *p, std::int64_t v) {
    store_u64(p, static_cast<std::uint64_t>(v));
}
inline void store_f32(void *p, float v) {
    store_u32(p, std::bit_cast<std::uint32_t>(v));
}
inline void store_f64(void *p, double v) {
    store_u64(p, std::bit_cast<std::uint64_t>(v));
}

// A 64-bit integer that is a fixed field of a header record is kept as two
// big-endian 32-bit words, the low-order word first. Values in data areas and
// parameter value areas use load_u64/store_u64 (all 8 bytes reversed) instead.
inline std::uint64_t load_u64_words(const void *p) {
    const auto *b = static_cast<const unsigned char *>(p);
    return static_cast<std::uint64_t>(load_u32(b)) |
           (static_cast<std::uint64_t>(load_u32(b + 4)) << 32);
}
inline void store_u64_words(void *p, std::uint64_t v) {
    auto *b = static_cast<unsigned char *>(p);
    store_u32(b, static_cast<std::uint32_t>(v));
    store_u32(b + 4, static_cast<std::uint32_t>(v >> 32));
}

} // namespace sfkit::bytes
