// The element loops behind the transfer. Each conversion kind reduces to one
// of a few element operations; every instruction-set level provides a loop
// per operation, all with bit-identical results.
#pragma once

#include "common/bytes.hpp"
#include "container/xfer.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sfkit::xfer::detail {

// One operation per pair (stored element, host element). The stored element
// is big-endian; `s`/`u` say how an integer is extended or converted. The
// `st_` operations run the other way, host element into stored element, for
// the write side; a plain byte swap serves both directions.
enum class Op : std::uint8_t {
    swap16,
    swap32,
    swap64,
    s16_i32,
    u16_i32,
    s16_i64,
    u16_i64,
    s16_f32,
    u16_f32,
    s16_f64,
    u16_f64,
    s32_i64,
    u32_i64,
    s32_f32,
    u32_f32,
    s32_f64,
    u32_f64,
    f32_f64,
    f64_f32,
    s64_f32,
    s64_f64,
    u64_f32,
    u64_f64,
    u8_i32,
    u8_f32,
    u8_f64,
    st_s32_16,
    st_s64_16,
    st_s64_32,
    st_s16_32,
    st_u16_32,
    st_s16_64,
    st_u16_64,
    st_s32_64,
    st_u32_64,
    st_f64_f32,
    count_
};

inline constexpr std::size_t op_count = static_cast<std::size_t>(Op::count_);

// A stored element read as `Raw` (big-endian), taken as `Mid` (same width:
// signed, unsigned or floating) and converted to the host element `Dst`.
template <class Raw, class Mid, class Dst> struct Conv {
    static_assert(sizeof(Raw) == sizeof(Mid));
    using dst_type = Dst;
    static constexpr std::size_t src_width = sizeof(Raw);
    static constexpr std::size_t dst_width = sizeof(Dst);

    [[gnu::always_inline]] static inline Dst apply(const unsigned char *p) {
        Raw r;
        std::memcpy(&r, p, sizeof r);
        if constexpr (sizeof(Raw) > 1) r = bytes::from_be(r);
        return static_cast<Dst>(std::bit_cast<Mid>(r));
    }
};

// A host element `Src`, taken as `Mid` and stored big-endian as `Raw` (the
// same width as `Mid`): the write direction. Narrowing casts keep the low
// bits; the callers check ranges before they store.
template <class Src, class Mid, class Raw> struct StoreConv {
    static_assert(sizeof(Raw) == sizeof(Mid));
    using dst_type = Raw;
    static constexpr std::size_t src_width = sizeof(Src);
    static constexpr std::size_t dst_width = sizeof(Raw);

    [[gnu::always_inline]] static inline Raw apply(const unsigned char *p) {
        Src v;
        std::memcpy(&v, p, sizeof v);
        return bytes::to_be(std::bit_cast<Raw>(static_cast<Mid>(v)));
    }
};

// Calls f.template operator()<Conv<...>>() for the element type of `op`.
template <class F> [[gnu::always_inline]] inline void with_conv(Op op, F &&f) {
    using std::int16_t, std::int32_t, std::int64_t, std::uint8_t, std::uint16_t, std::uint32_t,
        std::uint64_t;
    switch (op) {
    case Op::swap16:
        return f.template operator()<Conv<uint16_t, uint16_t, uint16_t>>();
    case Op::swap32:
        return f.template operator()<Conv<uint32_t, uint32_t, uint32_t>>();
    case Op::swap64:
        return f.template operator()<Conv<uint64_t, uint64_t, uint64_t>>();
    case Op::s16_i32:
        return f.template operator()<Conv<uint16_t, int16_t, int32_t>>();
    case Op::u16_i32:
        return f.template operator()<Conv<uint16_t, uint16_t, uint32_t>>();
    case Op::s16_i64:
        return f.template operator()<Conv<uint16_t, int16_t, int64_t>>();
    case Op::u16_i64:
        return f.template operator()<Conv<uint16_t, uint16_t, uint64_t>>();
    case Op::s16_f32:
        return f.template operator()<Conv<uint16_t, int16_t, float>>();
    case Op::u16_f32:
        return f.template operator()<Conv<uint16_t, uint16_t, float>>();
    case Op::s16_f64:
        return f.template operator()<Conv<uint16_t, int16_t, double>>();
    case Op::u16_f64:
        return f.template operator()<Conv<uint16_t, uint16_t, double>>();
    case Op::s32_i64:
        return f.template operator()<Conv<uint32_t, int32_t, int64_t>>();
    case Op::u32_i64:
        return f.template operator()<Conv<uint32_t, uint32_t, uint64_t>>();
    case Op::s32_f32:
        return f.template operator()<Conv<uint32_t, int32_t, float>>();
    case Op::u32_f32:
        return f.template operator()<Conv<uint32_t, uint32_t, float>>();
    case Op::s32_f64:
        return f.template operator()<Conv<uint32_t, int32_t, double>>();
    case Op::u32_f64:
        return f.template operator()<Conv<uint32_t, uint32_t, double>>();
    case Op::f32_f64:
        return f.template operator()<Conv<uint32_t, float, double>>();
    case Op::f64_f32:
        return f.template operator()<Conv<uint64_t, double, float>>();
    case Op::s64_f32:
        return f.template operator()<Conv<uint64_t, int64_t, float>>();
    case Op::s64_f64:
        return f.template operator()<Conv<uint64_t, int64_t, double>>();
    case Op::u64_f32:
        return f.template operator()<Conv<uint64_t, uint64_t, float>>();
    case Op::u64_f64:
        return f.template operator()<Conv<uint64_t, uint64_t, double>>();
    case Op::u8_i32:
        return f.template operator()<Conv<uint8_t, uint8_t, int32_t>>();
    case Op::u8_f32:
        return f.template operator()<Conv<uint8_t, uint8_t, float>>();
    case Op::u8_f64:
        return f.template operator()<Conv<uint8_t, uint8_t, double>>();
    case Op::st_s32_16:
        return f.template operator()<StoreConv<int32_t, int16_t, uint16_t>>();
    case Op::st_s64_16:
        return f.template operator()<StoreConv<int64_t, int16_t, uint16_t>>();
    case Op::st_s64_32:
        return f.template operator()<StoreConv<int64_t, int32_t, uint32_t>>();
    case Op::st_s16_32:
        return f.template operator()<StoreConv<int16_t, int32_t, uint32_t>>();
    case Op::st_u16_32:
        return f.template operator()<StoreConv<uint16_t, uint32_t, uint32_t>>();
    case Op::st_s16_64:
        return f.template operator()<StoreConv<int16_t, int64_t, uint64_t>>();
    case Op::st_u16_64:
        return f.template operator()<StoreConv<uint16_t, uint64_t, uint64_t>>();
    case Op::st_s32_64:
        return f.template operator()<StoreConv<int32_t, int64_t, uint64_t>>();
    case Op::st_u32_64:
        return f.template operator()<StoreConv<uint32_t, uint64_t, uint64_t>>();
    case Op::st_f64_f32:
        return f.template operator()<StoreConv<double, float, uint32_t>>();
    case Op::count_:
        break;
    }
}

struct Widths {
    std::size_t src, dst;
};
inline Widths widths(Op op) {
    Widths w{0, 0};
    with_conv(op, [&]<class C>() { w = {C::src_width, C::dst_width}; });
    return w;
}

// Ranges that host values must lie in before the write side stores them
// narrower or with another signedness: [lo, hi] of the host type.
enum class Range : std::uint8_t {
    s16_nonneg,
    u16_to_s16,
    s32_to_s16,
    s32_to_u16,
    s32_nonneg,
    s32_logical,
    s64_to_s16,
    s64_to_u16,
    s64_to_s32,
    s64_nonneg,
    u64_to_s64,
    count_
};

inline constexpr std::size_t range_count = static_cast<std::size_t>(Range::count_);

template <class T> struct Bounds {
    using type = T;
    T lo, hi;
};

// Calls f(Bounds<T>{lo, hi}) for the host type and limits of `r`.
template <class F> [[gnu::always_inline]] inline bool with_range(Range r, F &&f) {
    using std::int16_t, std::int32_t, std::int64_t, std::uint16_t, std::uint64_t;
    switch (r) {
    case Range::s16_nonneg:
        return f(Bounds<int16_t>{0, INT16_MAX});
    case Range::u16_to_s16:
        return f(Bounds<uint16_t>{0, INT16_MAX});
    case Range::s32_to_s16:
        return f(Bounds<int32_t>{INT16_MIN, INT16_MAX});
    case Range::s32_to_u16:
        return f(Bounds<int32_t>{0, UINT16_MAX});
    case Range::s32_nonneg:
        return f(Bounds<int32_t>{0, INT32_MAX});
    case Range::s32_logical:
        return f(Bounds<int32_t>{0, 1});
    case Range::s64_to_s16:
        return f(Bounds<int64_t>{INT16_MIN, INT16_MAX});
    case Range::s64_to_u16:
        return f(Bounds<int64_t>{0, UINT16_MAX});
    case Range::s64_to_s32:
        return f(Bounds<int64_t>{INT32_MIN, INT32_MAX});
    case Range::s64_nonneg:
        return f(Bounds<int64_t>{0, INT64_MAX});
    case Range::u64_to_s64:
        return f(Bounds<uint64_t>{0, INT64_MAX});
    case Range::count_:
        break;
    }
    return false;
}

// Output of one staged block of the vector kernels; a multiple of every
// element and vector size.
inline constexpr std::size_t stage_bytes = 4096;
// The staged block of the operations that do not widen: one cache line.
inline constexpr std::size_t line_bytes = 64;
// From this many output bytes on, the vector kernels write the destination
// around the cache (non-temporal stores). Below it the output is likely to
// stay in the cache for the caller, and cached stores are faster.
inline constexpr std::size_t stream_threshold = std::size_t{16} << 20;

// The loops of one instruction-set level.
struct KernelSet {
    Kernel kernel;
    // Converts n stored elements at `src` into n host elements at `dst`.
    void (*convert)(Op op, unsigned char *dst, const unsigned char *src, std::size_t n);
    // True when any of n big-endian elements of `width` bytes (2, 4 or 8) at
    // `src` has its most significant bit set.
    bool (*any_sign)(const unsigned char *src, std::size_t n, unsigned width);
    // True when any of n host elements at `src` lies outside `r`.
    bool (*outside)(Range r, const unsigned char *src, std::size_t n);
};

// The kernel set in use (the best one the processor runs, unless forced).
const KernelSet &kernels();
// The set of kernel `k`; null when the processor cannot run it.
const KernelSet *kernel_set(Kernel k);

} // namespace sfkit::xfer::detail
