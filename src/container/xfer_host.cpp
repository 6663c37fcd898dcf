// Conversion between user types in host order (used where values computed in
// one type are delivered in the caller's), driven by the exported table UtoU.
#include "container/xfer.hpp"

#include "sfkit/xfer.h"

#include <cstdint>
#include <cstring>

namespace sfkit::xfer::host_ops {

// The operations of UtoU, one code per pair of host element types.
enum HostOp : unsigned char {
    // The enumerator values are the byte codes stored in UtoU, with none matching the table's
    // literal 0 entries; inserting or reordering enumerators changes the codes the exported table
    // holds.
    none = 0,
    copy1,
    copy4,
    copy8,
    copy2,
    i32_f32,
    i32_f64,
    i32_i64,
    f32_f64,
    f64_f32,
    i64_f64,
    i16_i32,
    i16_f32,
    i16_f64,
    u16_u32,
    u16_u64,
    u16_f32,
    u16_f64,
    u32_u64,
    u32_f32,
    u32_f64,
    u64_f32,
    u64_f64,
};

} // namespace sfkit::xfer::host_ops

namespace sfkit::xfer {
namespace {

using namespace host_ops;

// Each element is read and written through memcpy, so either buffer may lie at any byte address;
// element i is read at i * sizeof(From) and written at i * sizeof(To), so a widening pair needs
// count * sizeof(To) bytes of room in dst.
template <class From, class To>
void convert_each(const unsigned char *src, unsigned char *dst, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) {
        From f;
        std::memcpy(&f, src + i * sizeof f, sizeof f);
        To t = static_cast<To>(f);
        std::memcpy(dst + i * sizeof t, &t, sizeof t);
    }
}

} // namespace

bool convert_user(std::uint32_t from, std::uint32_t to, const void *src, void *dst,
                  std::uint32_t count) {
    // Indices outside 0..14 are refused before they can index UtoU.
    if (from >= user::count || to >= user::count) return false;
    auto op = static_cast<HostOp>(::UtoU[from][to]);
    // The table is checked before the count, so a refused pair fails even when count is 0.
    if (op == none) return false;
    // An empty conversion succeeds without touching the pointers, so both may be null here.
    if (count == 0) return true;
    if (src == nullptr || dst == nullptr) return false;
    const auto *in = static_cast<const unsigned char *>(src);
    auto *out = static_cast<unsigned char *>(dst);
    // Widened to 64 bits so the byte counts cannot wrap: the largest count, 4294967295, times 8
    // still fits.
    const std::uint64_t n = count;
    switch (op) {
    // Not reachable after the check above, but it keeps every enumerator handled in the switch.
    case none:
        return false;
    // copy1 serves user types 0 and 6, whose counts are in bytes.
    case copy1:
        std::memcpy(out, in, n);
        break;
    case copy2:
        std::memcpy(out, in, n * 2);
        break;
    case copy4:
        std::memcpy(out, in, n * 4);
        break;
    case copy8:
        std::memcpy(out, in, n * 8);
        break;
    case i32_f32:
        convert_each<std::int32_t, float>(in, out, n);
        break;
    case i32_f64:
        convert_each<std::int32_t, double>(in, out, n);
        break;
    case i32_i64:
        convert_each<std::int32_t, std::int64_t>(in, out, n);
        break;
    case f32_f64:
        convert_each<float, double>(in, out, n);
        break;
    case f64_f32:
        convert_each<double, float>(in, out, n);
        break;
    case i64_f64:
        convert_each<std::int64_t, double>(in, out, n);
        break;
    // Signed 16-bit sources are sign-extended (-1 stays -1), while the u16 cases below zero-extend
    // (65535 stays 65535).
    case i16_i32:
        convert_each<std::int16_t, std::int32_t>(in, out, n);
        break;
    case i16_f32:
        convert_each<std::int16_t, float>(in, out, n);
        break;
    case i16_f64:
        convert_each<std::int16_t, double>(in, out, n);
        break;
    case u16_u32:
        convert_each<std::uint16_t, std::uint32_t>(in, out, n);
        break;
    case u16_u64:
        convert_each<std::uint16_t, std::uint64_t>(in, out, n);
        break;
    case u16_f32:
        convert_each<std::uint16_t, float>(in, out, n);
        break;
    case u16_f64:
        convert_each<std::uint16_t, double>(in, out, n);
        break;
    case u32_u64:
        convert_each<std::uint32_t, std::uint64_t>(in, out, n);
        break;
    case u32_f32:
        convert_each<std::uint32_t, float>(in, out, n);
        break;
    case u32_f64:
        convert_each<std::uint32_t, double>(in, out, n);
        break;
    // Wide integers converted to floating point are rounded to the nearest representable value;
    // for example, 2^53 + 1 has no exact double and becomes a neighbouring value.
    case u64_f32:
        convert_each<std::uint64_t, float>(in, out, n);
        break;
    case u64_f64:
        convert_each<std::uint64_t, double>(in, out, n);
        break;
    }
    // Reached only after one of the conversions above has written all count elements.
    return true;
}

} // namespace sfkit::xfer

using namespace sfkit::xfer::host_ops;

// Host-side conversion for [from user type][to user type]; 0 refuses.
// Columns: to user type 0..14.
const unsigned char UtoU[15][15] = {
    /*  0 */ {copy1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*  1 */ {0, copy4, i32_f32, i32_f64, 0, 0, 0, 0, 0, 0, i32_i64, 0, 0, 0, 0},
    /*  2 */ {0, 0, copy4, f32_f64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*  3 */ {0, 0, f64_f32, copy8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*  4 */ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*  5 */ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*  6 */ {0, 0, 0, 0, 0, 0, copy1, 0, 0, 0, 0, 0, 0, 0, 0},
    /*  7 */ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*  8 */ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*  9 */ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /* 10 */ {0, 0, 0, i64_f64, 0, 0, 0, 0, 0, 0, copy8, 0, 0, 0, 0},
    /* 11 */ {0, i16_i32, i16_f32, i16_f64, 0, 0, 0, 0, 0, 0, 0, copy2, 0, 0, 0},
    /* 12 */ {0, 0, u16_f32, u16_f64, 0, 0, 0, 0, 0, 0, 0, 0, copy2, u16_u32, u16_u64},
    /* 13 */ {0, 0, u32_f32, u32_f64, 0, 0, 0, 0, 0, 0, 0, 0, 0, copy4, u32_u64},
    /* 14 */ {0, 0, u64_f32, u64_f64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, copy8},
};
