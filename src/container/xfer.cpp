// The read-side transfer: decodes the conversion kind of (stored format, user
// type) once per call and runs the matching element loop; also the transfer
// table itself and the type helpers.
#include "container/xfer.hpp"

#include "common/bytes.hpp"
#include "container/format.hpp"
#include "container/xfer_kernels.hpp"
#include "sfkit/xfer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace sfkit::xfer {

namespace fmt = sfkit::container;
using detail::Op;

namespace {

// Bytes of one text number (CHAR_REAL).
constexpr std::size_t text_number_width = 16;

// Element sizes of the user types 0..14 in a caller's buffer.
constexpr std::uint8_t user_sizes[user::count] = {1, 4, 4, 8, 0, 4, 1, 0, 0, 0, 8, 2, 2, 4, 8};
// The user types a caller may ask for, one bit per type: 0-3, 5, 6, 10-14.
constexpr std::uint32_t accepted_user_types = 0x7C6F;

// What a conversion kind does, decided once per call.
struct Plan {
    enum How { refuse, convert, copy_bytes, strings, text_float, text_double };
    How how = refuse;
    Op op = Op::swap32;
    std::size_t src_width = 1;  // stored bytes per element (the offset's unit)
    std::size_t dst_width = 1;  // bytes written per element
    unsigned check_width = 0;   // checked kinds: the width whose sign bit must be clear
    std::uint64_t elements = 0; // elements (or bytes, strings) to move
};

Plan converting(Op op, std::uint32_t count, unsigned check_width = 0) {
    auto w = detail::widths(op);
    Plan p;
    p.how = Plan::convert;
    p.op = op;
    p.src_width = w.src;
    p.dst_width = w.dst;
    p.check_width = check_width;
    p.elements = count;
    return p;
}

Plan byte_copy(std::uint64_t bytes, std::size_t offset_unit) {
    Plan p;
    p.how = Plan::copy_bytes;
    p.src_width = offset_unit;
    p.elements = bytes;
    return p;
}

// Kind 5: the stored elements in host order, `count` in bytes.
Plan raw_plan(std::uint32_t format, std::uint32_t count) {
    switch (base_format(format)) {
    case fmt::BYTE:
        return byte_copy(count, 1);
    case fmt::CHAR:
        return byte_copy(count, string_length(format)); // offset in stored elements
    case fmt::SHORT_INT:
    case fmt::LOGICAL:
    case fmt::U_SHORT:
        return converting(Op::swap16, count / 2);
    case fmt::INTEGER:
    case fmt::U_INTEGER:
    case fmt::IEEE_FLOAT:
        return converting(Op::swap32, count / 4);
    case fmt::IEEE_DOUBLE:
    case fmt::LONGLONG:
    case fmt::U_LONGLONG:
        return converting(Op::swap64, count / 8);
    default:
        return {}; // text numbers and IBM formats have no host order
    }
}

// The element operation of every numeric kind, and the width whose sign bit a
// checked kind requires clear (a non-negative value, or an unsigned one that
// fits the signed target). Kinds not listed are refused or handled apart.
struct NumericKind {
    bool numeric = false;
    Op op = Op::swap32;
    unsigned check_width = 0;
};
constexpr std::size_t kind_count = 56;

constexpr std::array<NumericKind, kind_count> make_numeric_kinds() {
    std::array<NumericKind, kind_count> t{};
    auto set = [&t](unsigned kind, Op op, unsigned check_width = 0) {
        t[kind] = {true, op, check_width};
    };
    set(1, Op::s16_i32);
    set(2, Op::u16_i32);
    set(3, Op::swap32);
    set(4, Op::swap64);
    set(16, Op::s16_f32);
    set(17, Op::s32_f32);
    set(18, Op::u16_f32);
    set(19, Op::s32_f64);
    set(20, Op::u8_i32);
    set(21, Op::u8_f32);
    set(22, Op::u8_f64);
    set(23, Op::f32_f64);
    set(24, Op::f64_f32);
    set(27, Op::s16_f64);
    set(28, Op::s16_i64);
    set(29, Op::s32_i64);
    set(30, Op::u16_i64);
    set(31, Op::s64_f32);
    set(32, Op::s64_f64);
    set(33, Op::swap16);
    set(34, Op::swap32);
    set(35, Op::swap64);
    set(36, Op::swap32, 4);
    set(37, Op::swap64);
    set(38, Op::swap64, 8);
    set(39, Op::swap16, 2);
    set(40, Op::u16_i32, 2); // non-negative, so zero- and sign-extension agree
    set(41, Op::s16_i64);
    set(42, Op::swap32);
    set(43, Op::u32_i64);
    set(44, Op::swap64);
    set(45, Op::swap32);
    set(46, Op::u32_i64);
    set(47, Op::swap64);
    set(48, Op::u16_f64);
    set(49, Op::swap16, 2);
    set(50, Op::u16_i32);
    set(51, Op::u16_i64);
    set(52, Op::u32_f32);
    set(53, Op::u32_f64);
    set(54, Op::u64_f32);
    set(55, Op::u64_f64);
    return t;
}
constexpr auto numeric_kinds = make_numeric_kinds();

Plan plan_for(std::uint32_t format, unsigned kind, std::uint32_t count) {
    Plan p;
    switch (kind) {
    case 5:
        return raw_plan(format, count);
    case 6:
        p.how = Plan::strings;
        p.dst_width = string_length(format);
        p.elements = count;
        return p;
    case 7:
        return byte_copy(count, 1);
    case 12:
    case 13:
        p.how = kind == 12 ? Plan::text_float : Plan::text_double;
        p.src_width = text_number_width;
        p.elements = count;
        return p;
    default:
        if (kind < kind_count && numeric_kinds[kind].numeric)
            return converting(numeric_kinds[kind].op, count, numeric_kinds[kind].check_width);
        return p; // refused: 0, 8..11, 14, 15, 25, 26
    }
}

// Kind 6: each string copied up to its first NUL and filled with NULs.
void copy_strings(unsigned char *dst, const unsigned char *src, std::uint64_t count,
                  std::size_t n) {
    if (n == 1) {
        std::memcpy(dst, src, count);
        return;
    }
    for (std::uint64_t i = 0; i < count; ++i, src += n, dst += n) {
        const void *nul = std::memchr(src, 0, n);
        std::size_t len =
            nul ? static_cast<std::size_t>(static_cast<const unsigned char *>(nul) - src) : n;
        std::memcpy(dst, src, len);
        std::memset(dst + len, 0, n - len);
    }
}

// Kinds 12 and 13: each 16-character field scanned with "%16e". The scan runs
// on a terminated copy: the stored field has no terminator and may be the last
// bytes of a mapping. A field holding no number leaves its element unchanged,
// for both kinds.
template <class T>
void scan_numbers(unsigned char *dst, const unsigned char *src, std::uint64_t count) {
    char field[text_number_width + 1];
    field[text_number_width] = '\0';
    for (std::uint64_t i = 0; i < count; ++i) {
        std::memcpy(field, src + i * text_number_width, text_number_width);
        float f;
        if (std::sscanf(field, "%16e", &f) == 1) {
            T v = f;
            std::memcpy(dst + i * sizeof v, &v, sizeof v);
        }
    }
}

} // namespace

std::uint32_t stored_size(std::uint32_t format) {
    return fmt::element_length(format);
}

std::uint32_t user_size(std::uint32_t usertype) {
    return usertype < user::count ? user_sizes[usertype] : 0;
}

std::uint32_t base_format(std::uint32_t format) {
    return static_cast<std::uint16_t>(format) & 0xFFu;
}

bool user_type_accepted(std::uint32_t usertype) {
    return usertype < user::count && ((accepted_user_types >> usertype) & 1u) != 0;
}

std::uint32_t string_length(std::uint32_t format) {
    if (base_format(format) != fmt::CHAR) return 0;
    return fmt::element_length(format);
}

int transfer(std::uint32_t format, std::uint32_t usertype, void *dest, std::uint32_t count,
             const void *src, std::int32_t offset) {
    if (base_format(format) >= base_format_count || usertype >= user::count) return refused;
    unsigned kind = ::SFtoU[base_format(format)][usertype];
    Plan p = plan_for(format, kind, count);
    if (p.how == Plan::refuse) return refused;
    // A character code of no known length has neither an element size nor a
    // string length to work with.
    if (base_format(format) == fmt::CHAR && string_length(format) == 0) return refused;
    if (p.elements == 0) return done;
    if (dest == nullptr || src == nullptr || offset < 0) return refused;

    auto *out = static_cast<unsigned char *>(dest);
    const auto *in =
        static_cast<const unsigned char *>(src) + static_cast<std::uint64_t>(offset) * p.src_width;
    switch (p.how) {
    case Plan::convert: {
        const auto &k = detail::kernels();
        if (p.check_width != 0 && k.any_sign(in, p.elements, p.check_width)) return out_of_range;
        k.convert(p.op, out, in, p.elements);
        break;
    }
    case Plan::copy_bytes:
        std::memcpy(out, in, p.elements);
        break;
    case Plan::strings:
        copy_strings(out, in, p.elements, p.dst_width);
        break;
    case Plan::text_float:
        scan_numbers<float>(out, in, p.elements);
        break;
    case Plan::text_double:
        scan_numbers<double>(out, in, p.elements);
        break;
    case Plan::refuse:
        return refused;
    }
    return done;
}

void reverse_elements(unsigned width, void *dst, const void *src, std::size_t n) {
    auto *out = static_cast<unsigned char *>(dst);
    const auto *in = static_cast<const unsigned char *>(src);
    switch (width) {
    case 2:
        detail::kernels().convert(Op::swap16, out, in, n);
        break;
    case 4:
        detail::kernels().convert(Op::swap32, out, in, n);
        break;
    case 8:
        detail::kernels().convert(Op::swap64, out, in, n);
        break;
    default:
        break;
    }
}

} // namespace sfkit::xfer

// Conversion kind for [base stored format][user type]; 0 refuses.
const unsigned char SFtoU[16][15] = {
    /*  0 none         */ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*  1 BYTE         */ {5, 20, 21, 22, 0, 0, 0, 0, 21, 22, 0, 0, 0, 0, 0},
    /*  2 CHAR         */ {5, 0, 0, 0, 0, 0, 6, 7, 0, 0, 0, 0, 0, 0, 0},
    /*  3 SHORT_INT    */ {5, 1, 16, 27, 33, 0, 0, 0, 16, 0, 28, 33, 39, 40, 41},
    /*  4 INTEGER      */ {5, 3, 17, 19, 0, 0, 0, 0, 17, 19, 29, 0, 0, 42, 43},
    /*  5 IEEE_FLOAT   */ {5, 0, 34, 23, 0, 0, 0, 0, 8, 25, 0, 0, 0, 0, 0},
    /*  6 IEEE_DOUBLE  */ {5, 0, 24, 35, 0, 0, 0, 0, 26, 9, 0, 0, 0, 0, 0},
    /*  7 LOGICAL      */ {5, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*  8 CHAR_REAL    */ {5, 0, 12, 13, 0, 0, 0, 0, 12, 13, 0, 0, 0, 0, 0},
    /*  9 U_SHORT      */ {5, 2, 18, 48, 33, 0, 0, 0, 18, 0, 30, 49, 33, 50, 51},
    /* 10 IBM_REAL     */ {5, 0, 10, 0, 0, 0, 0, 0, 3, 23, 0, 0, 0, 0, 0},
    /* 11 IBM_DOUBLE   */ {5, 0, 0, 11, 0, 0, 0, 0, 24, 4, 0, 0, 0, 0, 0},
    /* 12 CONDENSED_TB */ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /* 13 LONGLONG     */ {5, 0, 31, 32, 0, 0, 0, 0, 0, 0, 37, 0, 0, 0, 44},
    /* 14 U_INTEGER    */ {5, 36, 52, 53, 0, 0, 0, 0, 0, 0, 0, 0, 0, 45, 46},
    /* 15 U_LONGLONG   */ {5, 0, 54, 55, 0, 0, 0, 0, 0, 0, 38, 0, 0, 0, 47},
};
