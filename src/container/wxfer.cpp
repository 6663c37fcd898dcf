// The write-side transfer: the conversion table UtoSF, the plan of a store
// decided once per call, the checks and the stores. Contiguous numeric values
// go through the transfer kernels that the read side uses (a byte swap is a
// byte swap either way); strided ones through the same element operations.
#include "container/wxfer.hpp"

#include "common/bytes.hpp"
#include "container/format.hpp"
#include "container/xfer.hpp"
#include "container/xfer_kernels.hpp"
#include "sfkit/wxfer.h"
#include "site/site.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sfkit::wxfer {

namespace fmt = sfkit::container;
namespace user = sfkit::xfer::user;
using xfer::detail::Op;
using xfer::detail::Range;

namespace {

// What a conversion kind does.
enum class How : std::uint8_t {
    refuse,
    convert,   // numbers through an element operation, checked first when `checked`
    strings,   // strings of the caller's stride (CHAR, user type 6)
    block,     // a block of characters (CHAR, user type 7)
    raw,       // stored elements as they are (user type 0; parameters only)
    ibm_float, // IBM float variant into IEEE_FLOAT: no longer done, said aloud
};

struct KindDef {
    How how = How::refuse;
    Op op = Op::swap32;
    bool checked = false;
    Range range = Range::s32_nonneg;
};

constexpr KindDef plain(Op op) {
    return {How::convert, op, false, Range::s32_nonneg};
}
constexpr KindDef checked(Op op, Range r) {
    return {How::convert, op, true, r};
}
constexpr KindDef special(How how) {
    return {how, Op::swap32, false, Range::s32_nonneg};
}

// The kinds of UtoSF, by number.
constexpr KindDef kind_defs[] = {
    /*  0 refused                     */ {},
    /*  1 stored element as is        */ special(How::raw),
    /*  2 CHAR <- strings             */ special(How::strings),
    /*  3 CHAR <- block of characters */ special(How::block),
    /*  4 SHORT_INT <- int32          */ checked(Op::st_s32_16, Range::s32_to_s16),
    /*  5 SHORT_INT <- int64          */ checked(Op::st_s64_16, Range::s64_to_s16),
    /*  6 SHORT_INT <- int16          */ plain(Op::swap16),
    /*  7 SHORT_INT <- uint16         */ checked(Op::swap16, Range::u16_to_s16),
    /*  8 U_SHORT <- int32            */ checked(Op::st_s32_16, Range::s32_to_u16),
    /*  9 U_SHORT <- int64            */ checked(Op::st_s64_16, Range::s64_to_u16),
    /* 10 U_SHORT <- int16            */ checked(Op::swap16, Range::s16_nonneg),
    /* 11 U_SHORT <- uint16           */ plain(Op::swap16),
    /* 12 INTEGER <- int32            */ plain(Op::swap32),
    /* 13 INTEGER <- int64            */ checked(Op::st_s64_32, Range::s64_to_s32),
    /* 14 INTEGER <- int16            */ plain(Op::st_s16_32),
    /* 15 INTEGER <- uint16           */ plain(Op::st_u16_32),
    /* 16 U_INTEGER <- int32          */ checked(Op::swap32, Range::s32_nonneg),
    /* 17 U_INTEGER <- int16          */ checked(Op::st_s16_32, Range::s16_nonneg),
    /* 18 U_INTEGER <- uint16         */ plain(Op::st_u16_32),
    /* 19 U_INTEGER <- uint32         */ plain(Op::swap32),
    /* 20 LONGLONG <- int32           */ plain(Op::st_s32_64),
    /* 21 LONGLONG <- int64           */ plain(Op::swap64),
    /* 22 LONGLONG <- int16           */ plain(Op::st_s16_64),
    /* 23 LONGLONG <- uint16          */ plain(Op::st_u16_64),
    /* 24 LONGLONG <- uint32          */ plain(Op::st_u32_64),
    /* 25 LONGLONG <- uint64          */ checked(Op::swap64, Range::u64_to_s64),
    /* 26 U_LONGLONG <- int32         */ checked(Op::st_s32_64, Range::s32_nonneg),
    /* 27 U_LONGLONG <- int64         */ checked(Op::swap64, Range::s64_nonneg),
    /* 28 U_LONGLONG <- int16         */ checked(Op::st_s16_64, Range::s16_nonneg),
    /* 29 U_LONGLONG <- uint16        */ plain(Op::st_u16_64),
    /* 30 U_LONGLONG <- uint32        */ plain(Op::st_u32_64),
    /* 31 U_LONGLONG <- uint64        */ plain(Op::swap64),
    /* 32 LOGICAL <- logical          */ checked(Op::st_s32_16, Range::s32_logical),
    /* 33 IEEE_FLOAT <- float         */ plain(Op::swap32),
    /* 34 IEEE_FLOAT <- double        */ plain(Op::st_f64_f32),
    /* 35 IEEE_FLOAT <- float variant */ special(How::ibm_float),
    /* 36 IEEE_DOUBLE <- double       */ plain(Op::swap64),
    /* 37 IBM_REAL <- float variant   */ plain(Op::swap32),
    /* 38 IBM_REAL <- double variant  */ plain(Op::st_f64_f32),
    /* 39 IBM_DOUBLE <- double variant*/ plain(Op::swap64),
};

constexpr char ibm_float_message[] = "Conversion IBM_REAL*4 ==> IEEE_Float not implemented anymore";

// A store decided once per call.
struct Plan {
    How how = How::refuse;
    Op op = Op::swap32;
    bool checked = false;
    Range range = Range::s32_nonneg;
    std::size_t src_width = 0; // bytes of one caller value (numbers)
    std::size_t dst_width = 0; // bytes of one stored value (numbers)
};

Plan plan_of(std::int32_t sf_type, std::int32_t u_type) {
    const unsigned k = kind(sf_type, u_type);
    if (k == 0 || k >= std::size(kind_defs)) return {};
    const KindDef &d = kind_defs[k];
    Plan p{d.how, d.op, d.checked, d.range, 0, 0};
    if (d.how == How::convert) {
        const auto w = xfer::detail::widths(d.op);
        p.src_width = w.src;
        p.dst_width = w.dst;
    }
    return p;
}

// Strings of a string store: the caller's strings lie `step` bytes apart and
// each is stored in `len` bytes; an odd stride above 1 carries a terminator
// that is dropped. A stride of 0 is taken as 1 (single characters).
struct StringRun {
    std::uint64_t count;
    std::size_t step, len;
};

StringRun string_run(std::uint32_t n, std::uint32_t incr) {
    const std::size_t step = incr == 0 ? 1 : incr;
    const std::size_t len = step > 1 && step % 2 == 1 ? step - 1 : step;
    return {n / step, step, len};
}

std::optional<std::uint64_t> extent_of(const Plan &p, std::uint32_t n, std::uint32_t incr) {
    switch (p.how) {
    case How::convert:
        return std::uint64_t{n} * p.dst_width;
    case How::strings: {
        const StringRun r = string_run(n, incr);
        return r.count * r.len;
    }
    case How::block:
        return n;
    default:
        return std::nullopt;
    }
}

// Copies `len` bytes up to the first zero byte and fills the rest with zeros.
void copy_to_nul(unsigned char *dst, const unsigned char *src, std::size_t len) {
    const void *z = std::memchr(src, 0, len);
    const std::size_t k =
        z ? static_cast<std::size_t>(static_cast<const unsigned char *>(z) - src) : len;
    std::memcpy(dst, src, k);
    std::memset(dst + k, 0, len - k);
}

void store_strings(unsigned char *dst, const unsigned char *src, const StringRun &r) {
    for (std::uint64_t i = 0; i < r.count; ++i)
        copy_to_nul(dst + i * r.len, src + i * r.step, r.len);
}

// True when any of `n` caller values, every `incr`-th, lies outside `r`.
bool outside(Range r, const unsigned char *src, std::uint64_t n, std::uint32_t incr) {
    if (incr == 1) return xfer::detail::kernels().outside(r, src, n);
    return xfer::detail::with_range(r, [&](auto b) {
        using T = typename decltype(b)::type;
        const std::uint64_t step = std::uint64_t{incr} * sizeof(T);
        for (std::uint64_t i = 0; i < n; ++i) {
            T v;
            std::memcpy(&v, src + i * step, sizeof v);
            if (v < b.lo || v > b.hi) return true;
        }
        return false;
    });
}

// Stores `n` caller values, every `incr`-th, contiguously.
void convert(Op op, unsigned char *dst, const unsigned char *src, std::uint64_t n,
             std::uint32_t incr) {
    if (incr == 1) {
        xfer::detail::kernels().convert(op, dst, src, n);
        return;
    }
    xfer::detail::with_conv(op, [&]<class C>() {
        const std::uint64_t step = std::uint64_t{incr} * C::src_width;
        for (std::uint64_t i = 0; i < n; ++i) {
            const auto v = C::apply(src + i * step);
            std::memcpy(dst + i * C::dst_width, &v, sizeof v);
        }
    });
}

int store_data_at(std::int32_t sf_type, std::int32_t u_type, unsigned char *dest,
                  std::uint64_t room, std::uint32_t n, const void *source, std::uint32_t incr) {
    const Plan p = plan_of(sf_type, u_type);
    if (p.how == How::ibm_float) {
        site::write_output(std::string(ibm_float_message) + "\n");
        return refused;
    }
    const auto extent = extent_of(p, n, incr);
    if (!extent) return refused;
    if (*extent == 0) return done;
    if (dest == nullptr || source == nullptr) return refused;
    if (*extent > room) return no_room;
    const auto *src = static_cast<const unsigned char *>(source);
    switch (p.how) {
    case How::convert:
        if (p.checked && outside(p.range, src, n, incr)) return out_of_range;
        convert(p.op, dest, src, n, incr);
        return done;
    case How::strings:
        store_strings(dest, src, string_run(n, incr));
        return done;
    case How::block:
        copy_to_nul(dest, src, n);
        return done;
    default:
        return refused;
    }
}

// ---- parameter limits --------------------------------------------------------

// Values are compared with the stored limits exactly: integers as 128-bit
// numbers, so that no limit wraps in a narrower caller type, floating values
// as doubles.
using Wide = __int128;

struct Limits {
    bool floating = false;
    Wide ilo = 0, ihi = 0;
    double flo = 0, fhi = 0;
};

// A stored limit of base format `sf_type` at `p`.
void stored_limit(std::int32_t sf_type, const unsigned char *p, Wide &i, double &f) {
    switch (sf_type) {
    case fmt::SHORT_INT:
    case fmt::LOGICAL:
        i = bytes::load_i16(p);
        break;
    case fmt::U_SHORT:
        i = bytes::load_u16(p);
        break;
    case fmt::INTEGER:
        i = bytes::load_i32(p);
        break;
    case fmt::U_INTEGER:
        i = bytes::load_u32(p);
        break;
    case fmt::LONGLONG:
        i = bytes::load_i64(p);
        break;
    case fmt::U_LONGLONG:
        i = bytes::load_u64(p);
        break;
    case fmt::IEEE_FLOAT:
    case fmt::IBM_REAL:
        f = bytes::load_f32(p);
        break;
    default: // IEEE_DOUBLE and the 8-byte IBM double variant
        f = bytes::load_f64(p);
        break;
    }
}

template <class T> T host(const unsigned char *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

bool within(const Limits &l, std::int32_t u_type, const unsigned char *p) {
    if (l.floating) {
        const double v = u_type == user::float32 || u_type == user::float_variant
                             ? static_cast<double>(host<float>(p))
                             : host<double>(p);
        return !(v < l.flo || v > l.fhi);
    }
    Wide v = 0;
    switch (u_type) {
    case user::int64:
        v = host<std::int64_t>(p);
        break;
    case user::int16:
        v = host<std::int16_t>(p);
        break;
    case user::uint16:
        v = host<std::uint16_t>(p);
        break;
    case user::uint32:
        v = host<std::uint32_t>(p);
        break;
    case user::uint64:
        v = host<std::uint64_t>(p);
        break;
    default: // int32 and logical
        v = host<std::int32_t>(p);
        break;
    }
    return v >= l.ilo && v <= l.ihi;
}

int param_numbers(const Plan &p, std::int32_t sf_type, std::int32_t u_type, unsigned char *area,
                  std::uint64_t room, const unsigned char *src, std::uint32_t n,
                  std::uint32_t incr) {
    const std::uint64_t len = fmt::element_length(static_cast<std::uint32_t>(sf_type));
    // The maximum is read in the stored width from its element on: inside
    // the limits and the first value whenever the values fit.
    if (len == 0 || 2 * len + std::uint64_t{n} * p.dst_width > room) return no_room;
    Limits l;
    // Floating formats take floating caller types only, integers integers.
    l.floating = sf_type == fmt::IEEE_FLOAT || sf_type == fmt::IEEE_DOUBLE ||
                 sf_type == fmt::IBM_REAL || sf_type == fmt::IBM_DOUBLE;
    stored_limit(sf_type, area, l.ilo, l.flo);
    stored_limit(sf_type, area + len, l.ihi, l.fhi);
    const std::uint64_t step = std::uint64_t{incr} * p.src_width;
    for (std::uint64_t i = 0; i < n; ++i)
        if (!within(l, u_type, src + i * step)) return outside_limits;
    convert(p.op, area + 2 * len, src, n, incr);
    return done;
}

// Characters are compared with the limit bytes as signed characters.
bool char_within(unsigned char c, const unsigned char *limits) {
    const auto v = static_cast<signed char>(c);
    return v >= static_cast<signed char>(limits[0]) && v <= static_cast<signed char>(limits[1]);
}

int param_strings(unsigned char *area, std::uint64_t room, const unsigned char *src,
                  std::uint32_t n, std::uint32_t incr) {
    constexpr std::uint64_t limits = 2;
    if (room < limits) return no_room;
    unsigned char *values = area + limits;
    const std::uint64_t space = room - limits;
    if (incr < 2) {
        if (n > space) return no_room;
        std::memcpy(values, src, n);
        return done;
    }
    StringRun r = string_run(n, incr);
    r.count = std::min<std::uint64_t>(r.count, space / r.len);
    store_strings(values, src, r);
    std::uint64_t bad = 0;
    for (std::uint64_t i = 0; i < r.count; ++i) {
        const unsigned char *s = values + i * r.len;
        for (std::size_t k = 0; k < r.len && s[k] != 0; ++k) bad += char_within(s[k], area) ? 0 : 1;
    }
    return bad == 0 ? done : outside_limits;
}

int param_block(unsigned char *area, std::uint64_t room, const unsigned char *src,
                std::uint32_t n) {
    constexpr std::uint64_t limits = 2;
    if (room < limits || n > room - limits) return no_room;
    for (std::uint32_t i = 0; i < n; ++i)
        if (!char_within(src[i], area)) return outside_limits;
    std::memcpy(area + limits, src, n);
    return done;
}

int store_param_at(std::int32_t sf_type, std::int32_t u_type, unsigned char *area,
                   std::uint64_t room, std::uint32_t n, const void *source, std::uint32_t incr) {
    const Plan p = plan_of(sf_type, u_type);
    // Parameters never take a narrowed double, nor the IBM float variant as
    // an IEEE float (and say nothing about it).
    if (p.how == How::refuse || p.how == How::ibm_float ||
        (p.how == How::convert && p.op == Op::st_f64_f32))
        return refused;
    if (n == 0) return done;
    if (area == nullptr || source == nullptr) return refused;
    const auto *src = static_cast<const unsigned char *>(source);
    switch (p.how) {
    case How::raw:
        if (n > room) return no_room;
        copy_to_nul(area, src, n);
        return done;
    case How::strings:
        return param_strings(area, room, src, n, incr);
    case How::block:
        return param_block(area, room, src, n);
    case How::convert:
        return param_numbers(p, sf_type, u_type, area, room, src, n, incr);
    default:
        return refused;
    }
}

} // namespace

unsigned kind(std::int32_t sf_type, std::int32_t u_type) {
    if (sf_type < 0 || sf_type >= format_count || u_type < 0 || u_type >= user_count) return 0;
    return ::UtoSF[sf_type][u_type];
}

std::optional<std::uint64_t> data_extent(std::int32_t sf_type, std::int32_t u_type, std::uint32_t n,
                                         std::uint32_t incr) {
    return extent_of(plan_of(sf_type, u_type), n, incr);
}

int store_data(std::int32_t sf_type, std::int32_t u_type, std::span<unsigned char> dest,
               std::uint32_t n, const void *source, std::uint32_t incr) {
    return store_data_at(sf_type, u_type, dest.data(), dest.size(), n, source, incr);
}

int store_data_in_pieces(std::int32_t sf_type, std::int32_t u_type, std::uint64_t room,
                         std::uint32_t n, const void *source, std::uint32_t incr,
                         std::span<unsigned char> buffer, const PieceSink &put) {
    const Plan p = plan_of(sf_type, u_type);
    if (p.how != How::convert) return not_in_pieces;
    // The checks of store_data_at, in its order, for a numeric conversion.
    const std::uint64_t extent = std::uint64_t{n} * p.dst_width;
    if (extent == 0) return done;
    if (source == nullptr) return refused;
    if (extent > room) return no_room;
    if (buffer.size() < p.dst_width) return not_in_pieces;
    const auto *src = static_cast<const unsigned char *>(source);
    if (p.checked && outside(p.range, src, n, incr)) return out_of_range;
    const std::uint64_t per_piece = buffer.size() / p.dst_width;
    const std::uint64_t src_step = std::uint64_t{incr} * p.src_width;
    for (std::uint64_t first = 0; first < n; first += per_piece) {
        const std::uint64_t count = std::min<std::uint64_t>(per_piece, n - first);
        convert(p.op, buffer.data(), src + first * src_step, count, incr);
        if (!put(first * p.dst_width, buffer.first(static_cast<std::size_t>(count * p.dst_width))))
            return stopped;
    }
    return done;
}

int store_param(std::int32_t sf_type, std::int32_t u_type, std::span<unsigned char> value_part,
                std::uint32_t n, const void *source, std::uint32_t incr) {
    return store_param_at(sf_type, u_type, value_part.data(), value_part.size(), n, source, incr);
}

int store_data_unbounded(std::int32_t sf_type, std::int32_t u_type, void *dest, std::uint32_t n,
                         const void *source, std::uint32_t incr) {
    return store_data_at(sf_type, u_type, static_cast<unsigned char *>(dest), UINT64_MAX, n, source,
                         incr);
}

int store_param_unbounded(std::int32_t sf_type, std::int32_t u_type, void *dest, std::uint32_t n,
                          const void *source, std::uint32_t incr) {
    return store_param_at(sf_type, u_type, static_cast<unsigned char *>(dest), UINT64_MAX, n,
                          source, incr);
}

} // namespace sfkit::wxfer

// Conversion kind for [base stored format][user type]; 0 refuses. The kinds
// are numbered as in kind_defs above.
const unsigned char UtoSF[16][15] = {
    /*  0 none         */ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*  1 BYTE         */ {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*  2 CHAR         */ {1, 0, 0, 0, 0, 0, 2, 3, 0, 0, 0, 0, 0, 0, 0},
    /*  3 SHORT_INT    */ {1, 4, 0, 0, 0, 0, 0, 0, 0, 0, 5, 6, 7, 0, 0},
    /*  4 INTEGER      */ {1, 12, 0, 0, 0, 0, 0, 0, 0, 0, 13, 14, 15, 0, 0},
    /*  5 IEEE_FLOAT   */ {1, 0, 33, 34, 0, 0, 0, 0, 35, 0, 0, 0, 0, 0, 0},
    /*  6 IEEE_DOUBLE  */ {1, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*  7 LOGICAL      */ {1, 0, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*  8 CHAR_REAL    */ {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*  9 U_SHORT      */ {1, 8, 0, 0, 0, 0, 0, 0, 0, 0, 9, 10, 11, 0, 0},
    /* 10 IBM_REAL     */ {1, 0, 0, 0, 0, 0, 0, 0, 37, 38, 0, 0, 0, 0, 0},
    /* 11 IBM_DOUBLE   */ {1, 0, 0, 0, 0, 0, 0, 0, 0, 39, 0, 0, 0, 0, 0},
    /* 12 CONDENSED_TB */ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /* 13 LONGLONG     */ {1, 20, 0, 0, 0, 0, 0, 0, 0, 0, 21, 22, 23, 24, 25},
    /* 14 U_INTEGER    */ {1, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 17, 18, 19, 0},
    /* 15 U_LONGLONG   */ {1, 26, 0, 0, 0, 0, 0, 0, 0, 0, 27, 28, 29, 30, 31},
};
