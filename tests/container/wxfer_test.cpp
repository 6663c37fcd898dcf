// The write-side transfer: every convertible pair stored and read back through
// the read transfer, the range checks and refusals, strides and strings, the
// store in pieces, the parameter store with its limits, and every kernel
// against the portable one.
#include "sfkit/wxfer.h"
#include "sfkit/xfer.h"

#include "common/bytes.hpp"
#include "container/format.hpp"
#include "container/wxfer.hpp"
#include "container/xfer.hpp"
#include "container/xfer_kernels.hpp"
#include "fixtures/shotfile_builder.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fmt = sfkit::container;
namespace xf = sfkit::xfer;
using Bytes = std::vector<unsigned char>;
using Wide = __int128;

// Filler for output buffers. Any byte that still holds this value after a call was never written,
// so a buffer that is one byte longer than the expected output shows whether a store ran past its
// end.
constexpr unsigned char sentinel = 0xA5;

// ---------------------------------------------------------------------------
// The documented pairs: stored format, user type, and how a stored value is
// read back for comparison (the read transfer's user type).

enum class Cmp { integer, float_bits, double_bits };

// One row of the pair table. The test stores a value from the caller's type `usertype` into
// `format`, reads it back with dd_xfer as `readback`, and compares the result by the rule in
// `cmp`.
struct Pair {
    std::uint32_t format;
    std::int32_t usertype;
    std::int32_t readback; // user type that reads the stored value back
    Cmp cmp;
};

// Signed integer formats are read back as user type 10 and the unsigned ones as 14, which are the
// 64-bit types in stored_integer. LOGICAL is read back as 1. The float formats are read back as 2
// or 8 and the double formats as 3 or 9, so the comparison always works on the stored width.
const Pair numeric_pairs[] = {
    {fmt::SHORT_INT, 1, 10, Cmp::integer},     {fmt::SHORT_INT, 10, 10, Cmp::integer},
    {fmt::SHORT_INT, 11, 10, Cmp::integer},    {fmt::SHORT_INT, 12, 10, Cmp::integer},
    {fmt::U_SHORT, 1, 10, Cmp::integer},       {fmt::U_SHORT, 10, 10, Cmp::integer},
    {fmt::U_SHORT, 11, 10, Cmp::integer},      {fmt::U_SHORT, 12, 10, Cmp::integer},
    {fmt::INTEGER, 1, 10, Cmp::integer},       {fmt::INTEGER, 10, 10, Cmp::integer},
    {fmt::INTEGER, 11, 10, Cmp::integer},      {fmt::INTEGER, 12, 10, Cmp::integer},
    {fmt::U_INTEGER, 1, 14, Cmp::integer},     {fmt::U_INTEGER, 11, 14, Cmp::integer},
    {fmt::U_INTEGER, 12, 14, Cmp::integer},    {fmt::U_INTEGER, 13, 14, Cmp::integer},
    {fmt::LONGLONG, 1, 10, Cmp::integer},      {fmt::LONGLONG, 10, 10, Cmp::integer},
    {fmt::LONGLONG, 11, 10, Cmp::integer},     {fmt::LONGLONG, 12, 10, Cmp::integer},
    {fmt::LONGLONG, 13, 10, Cmp::integer},     {fmt::LONGLONG, 14, 10, Cmp::integer},
    {fmt::U_LONGLONG, 1, 14, Cmp::integer},    {fmt::U_LONGLONG, 10, 14, Cmp::integer},
    {fmt::U_LONGLONG, 11, 14, Cmp::integer},   {fmt::U_LONGLONG, 12, 14, Cmp::integer},
    {fmt::U_LONGLONG, 13, 14, Cmp::integer},   {fmt::U_LONGLONG, 14, 14, Cmp::integer},
    {fmt::LOGICAL, 5, 1, Cmp::integer},        {fmt::IEEE_FLOAT, 2, 2, Cmp::float_bits},
    {fmt::IEEE_FLOAT, 3, 2, Cmp::float_bits},  {fmt::IEEE_DOUBLE, 3, 3, Cmp::double_bits},
    {fmt::IBM_REAL, 8, 8, Cmp::float_bits},    {fmt::IBM_REAL, 9, 8, Cmp::float_bits},
    {fmt::IBM_DOUBLE, 9, 9, Cmp::double_bits},
};

// Non-numeric pairs the data store takes: CHAR from strings and blocks; and
// the float variant into IEEE_FLOAT, which is refused after a message.
const std::pair<std::uint32_t, std::int32_t> other_pairs[] = {
    {fmt::CHAR, 6}, {fmt::CHAR, 7}, {fmt::IEEE_FLOAT, 8}};

// Linear scan of both pair tables: true exactly when (f, u) appears in either one. The table test
// uses it, and so does the refusal test when it picks the pairs to skip.
bool documented(std::uint32_t f, std::int32_t u) {
    for (const Pair &p : numeric_pairs)
        if (p.format == f && p.usertype == u) return true;
    for (const auto &[pf, pu] : other_pairs)
        if (pf == f && pu == u) return true;
    return false;
}

// Bytes of one caller element of a user type.
std::size_t user_width(std::int32_t u) {
    // User types 11 and 12 take 2 bytes and 3, 9, 10 and 14 take 8. Every other value, including
    // unknown and negative types, falls to 4 bytes. For example, user type 13 gives 4.
    switch (u) {
    case 11:
    case 12:
        return 2;
    case 3:
    case 9:
    case 10:
    case 14:
        return 8;
    default:
        return 4;
    }
}

using sfkit::fixtures::IntRange;
using sfkit::fixtures::stored_int_range;
using sfkit::fixtures::user_int_range;

// Interesting values of an integer user type: every type's bounds and their
// neighbours that the type holds.
std::vector<Wide> integer_values(std::int32_t u) {
    // Each edge and its two neighbours are kept only if the user type's range holds them. The
    // 128-bit Wide lets UINT64_MAX + 1 and INT64_MIN - 1 be formed without overflow. The set
    // removes duplicates such as the 0 that arises from both -1 + 1 and 0, and returns the values
    // in ascending order.
    const Wide edges[] = {0,          1,          2,         -1,        INT16_MIN,
                          INT16_MAX,  INT32_MIN,  INT32_MAX, INT64_MIN, INT64_MAX,
                          UINT16_MAX, UINT32_MAX, UINT64_MAX};
    const IntRange r = user_int_range(u);
    std::set<Wide> out;
    for (Wide e : edges)
        for (Wide v : {e - 1, e, e + 1})
            if (v >= r.lo && v <= r.hi) out.insert(v);
    return {out.begin(), out.end()};
}

// Writes v into the caller's element in host byte order, truncated to the user type's width. v
// goes through uint64_t first, so a negative value keeps its two's-complement low bits. For
// example, -1 at width 2 becomes 0xFFFF.
void put_user(unsigned char *p, std::int32_t u, Wide v) {
    const auto bits = static_cast<std::uint64_t>(v);
    switch (user_width(u)) {
    case 2: {
        auto x = static_cast<std::uint16_t>(bits);
        std::memcpy(p, &x, 2);
        break;
    }
    case 4: {
        auto x = static_cast<std::uint32_t>(bits);
        std::memcpy(p, &x, 4);
        break;
    }
    default:
        std::memcpy(p, &bits, 8);
        break;
    }
}

// Element i of `stored` in `format`, read back through the read transfer as
// user type `rb` (1, 10 or 14).
Wide stored_integer(std::uint32_t format, const Bytes &stored, std::size_t i, std::int32_t rb) {
    // The last argument of dd_xfer is the index of the element to read, so `at` selects element i
    // of `stored`. The readback type only decides how wide the host variable is: 32-bit signed,
    // 64-bit signed, or 64-bit unsigned.
    const auto at = static_cast<std::int32_t>(i);
    // EXPECT_EQ does not stop the test, so a failed read returns 0 and the mismatch then shows up
    // at the caller's comparison.
    switch (rb) {
    case 1: {
        std::int32_t v = 0;
        EXPECT_EQ(dd_xfer(format, 1, &v, 1, stored.data(), at), 0);
        return v;
    }
    case 10: {
        std::int64_t v = 0;
        EXPECT_EQ(dd_xfer(format, 10, &v, 1, stored.data(), at), 0);
        return v;
    }
    default: {
        std::uint64_t v = 0;
        EXPECT_EQ(dd_xfer(format, 14, &v, 1, stored.data(), at), 0);
        return v;
    }
    }
}

// Decimal text of a Wide for failure messages. A negative value prints a minus sign followed by
// its magnitude.
std::string show(Wide v) {
    if (v < 0) return "-" + show(-v);
    std::string s;
    do {
        // Each pass puts the lowest remaining digit in front of the string. Because the loop is
        // do-while, 0 still prints "0".
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return s;
}

// Signed zero, the largest finite value, the smallest subnormal, infinity and NaN are all here.
// The test compares by bit pattern, so -0.0 and NaN are checked exactly.
const float float_values[] = {0.0f,
                              -0.0f,
                              1.5f,
                              -2.25e-3f,
                              std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN()};
// These are stored from doubles. When the format is a float format, the expected result is
// static_cast<float> of each value, so 1e300 becomes infinity.
const double double_values[] = {0.0,
                                -0.0,
                                1.0 / 3.0,
                                -1e-300,
                                1e300,
                                16777217.0, // rounds to even as a float
                                0.1,
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::denorm_min(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};

// The member initializer saves the active kernel before the constructor body switches kernels. The
// destructor restores it, so a failing ASSERT that leaves the scope still puts the previous kernel
// back.
struct KernelGuard {
    xf::Kernel saved = xf::active_kernel();
    explicit KernelGuard(xf::Kernel k) { EXPECT_TRUE(xf::use_kernel(k)); }
    ~KernelGuard() { xf::use_kernel(saved); }
};

// ---------------------------------------------------------------------------

TEST(WxferTable, NonZeroEntriesAreTheDocumentedPairs) {
    // Walks the whole 16 x 15 table UtoSF[format][usertype]. An entry must be non-zero exactly
    // when the pair is documented or is the raw user type 0 path, which excludes format 0 and
    // CONDENSED_TB.
    for (std::uint32_t f = 0; f < 16; ++f)
        for (std::int32_t u = 0; u < 15; ++u) {
            // User type 0 is for parameters, every format but CONDENSED_TB.
            const bool raw = u == 0 && f != 0 && f != fmt::CONDENSED_TB;
            EXPECT_EQ(UtoSF[f][u] != 0, raw || documented(f, u)) << f << "," << u;
        }
}

// Every integer pair receives every edge value that its user type holds. Values inside the stored
// format's range must round-trip unchanged. Values outside it must return 9 and leave every byte
// untouched.
TEST(WxferData, EveryIntegerPairStoresWhatFitsAndRefusesTheRest) {
    for (const Pair &p : numeric_pairs) {
        if (p.cmp != Cmp::integer) continue;
        const IntRange r = stored_int_range(p.format);
        const std::size_t sw = xf::stored_size(p.format);
        for (Wide v : integer_values(p.usertype)) {
            unsigned char in[8];
            put_user(in, p.usertype, v);
            // One stored value plus one sentinel byte, so an overrun past the value's width is
            // caught in both outcomes.
            Bytes out(sw + 1, sentinel);
            const int rc =
                ww_xfers(static_cast<std::int32_t>(p.format), p.usertype, out.data(), 1, in, 1);
            const std::string what =
                std::to_string(p.format) + "/" + std::to_string(p.usertype) + " value " + show(v);
            EXPECT_EQ(out[sw], sentinel) << what;
            if (v >= r.lo && v <= r.hi) {
                ASSERT_EQ(rc, 0) << what;
                // The comparison is done as Wide, so readbacks through the unsigned type 14 above
                // INT64_MAX compare correctly with the input value.
                EXPECT_TRUE(stored_integer(p.format, out, 0, p.readback) == v) << what;
            } else {
                ASSERT_EQ(rc, 9) << what;
                // The whole buffer is compared, so even a partial write of the refused value would
                // fail the test.
                EXPECT_EQ(out, Bytes(sw + 1, sentinel)) << what;
            }
        }
    }
}

// User width 4 selects the float inputs (user types 2 and 8) and width 8 selects the double inputs
// (3 and 9). The output is sized for 8 bytes per value plus a sentinel, which covers both stored
// widths.
TEST(WxferData, FloatingPairsAreBitExactAndDoublesNarrowToTheirFloat) {
    for (const Pair &p : numeric_pairs) {
        if (p.cmp == Cmp::integer) continue;
        const bool from_float = user_width(p.usertype) == 4;
        const std::size_t n = from_float ? std::size(float_values) : std::size(double_values);
        Bytes out(n * 8 + 1, sentinel);
        const void *in = from_float ? static_cast<const void *>(float_values) : double_values;
        ASSERT_EQ(ww_xfers(static_cast<std::int32_t>(p.format), p.usertype, out.data(),
                           static_cast<std::uint32_t>(n), in, 1),
                  0)
            << p.format << "/" << p.usertype;
        for (std::size_t i = 0; i < n; ++i) {
            // Double formats are read back as raw 64-bit patterns through user type 3 or 9. They
            // must equal the input bits exactly, including NaN and -0.0.
            if (p.cmp == Cmp::double_bits) {
                std::uint64_t got = 0;
                ASSERT_EQ(dd_xfer(p.format, static_cast<std::uint32_t>(p.readback), &got, 1,
                                  out.data(), static_cast<std::int32_t>(i)),
                          0);
                EXPECT_EQ(got, std::bit_cast<std::uint64_t>(double_values[i])) << i;
            } else {
                std::uint32_t got = 0;
                ASSERT_EQ(dd_xfer(p.format, static_cast<std::uint32_t>(p.readback), &got, 1,
                                  out.data(), static_cast<std::int32_t>(i)),
                          0);
                // Doubles that are stored into a float format are expected to narrow like a C++
                // cast. For example, 16777217.0, which is 2^24 + 1, rounds to even and gives
                // 16777216.0f.
                const float want =
                    from_float ? float_values[i] : static_cast<float>(double_values[i]);
                EXPECT_EQ(got, std::bit_cast<std::uint32_t>(want))
                    << p.format << "/" << p.usertype << " value " << i;
            }
        }
        // First byte past the stored values: 4 bytes per value for float formats and 8 for double
        // formats.
        const std::size_t end = n * (p.cmp == Cmp::double_bits ? 8 : 4);
        EXPECT_EQ(out[end], sentinel) << "stored past the values";
    }
}

// 0x01020304 must appear as 01 02 03 04 and -2 as FF FF FF FE. The 64-bit value must likewise put
// its highest byte first.
TEST(WxferData, ValuesAreStoredBigEndian) {
    const std::int32_t in[] = {0x01020304, -2};
    unsigned char out[8];
    ASSERT_EQ(ww_xfers(fmt::INTEGER, 1, out, 2, in, 1), 0);
    const unsigned char want[] = {1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFE};
    EXPECT_EQ(0, std::memcmp(out, want, 8));
    const std::int64_t big[] = {0x0102030405060708};
    ASSERT_EQ(ww_xfers(fmt::LONGLONG, 10, out, 1, big, 1), 0);
    const unsigned char want64[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(0, std::memcmp(out, want64, 8));
}

TEST(WxferData, EveryOtherPairIsRefusedAndWritesNothing) {
    // Only the first four bytes are set and the rest are zero. The call reads at most 4 elements,
    // which fits in 64 bytes for any width.
    unsigned char in[64] = {1, 2, 3, 4};
    // The ranges go one step past the table on each side, so negative and too-large formats and
    // user types must also be refused.
    for (std::int32_t f = -1; f <= 17; ++f)
        for (std::int32_t u = -2; u <= 16; ++u) {
            // IEEE_FLOAT/8 is documented but refused, so this loop checks it too. User type 0 is
            // not in either table, so the data store must refuse raw copies as well.
            const bool takes = f >= 0 && f < 16 && u >= 0 && u < 15 &&
                               documented(static_cast<std::uint32_t>(f), u) &&
                               !(f == fmt::IEEE_FLOAT && u == 8);
            if (takes) continue;
            Bytes out(64, sentinel);
            // Some refusals print a message, as the next test shows. Capturing stdout keeps that
            // message out of the test log, and the captured text is discarded.
            testing::internal::CaptureStdout();
            EXPECT_EQ(ww_xfers(f, u, out.data(), 4, in, 1), 7) << f << "/" << u;
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(out, Bytes(64, sentinel)) << f << "/" << u;
        }
}

// The data store prints the reason and returns 7 without writing anything. The parameter store
// refuses the same pair with 7 and prints nothing.
TEST(WxferData, FloatVariantIntoIeeeFloatSaysWhyItIsRefused) {
    const float in[] = {1.0f};
    unsigned char out[4] = {sentinel, sentinel, sentinel, sentinel};
    testing::internal::CaptureStdout();
    EXPECT_EQ(ww_xfers(fmt::IEEE_FLOAT, 8, out, 1, in, 1), 7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Conversion IBM_REAL*4 ==> IEEE_Float not implemented anymore\n");
    EXPECT_EQ(out[0], sentinel);
    // The parameter store refuses it without a word.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ww_xferp(fmt::IEEE_FLOAT, 8, out, 1, in, 1), 7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The pair is checked even when no values are stored. 40000 does not fit SHORT_INT, but a count of
// 0 means it is never read, so the call returns 0. User type 2 into SHORT_INT is not a pair, so
// the call returns 7.
TEST(WxferData, CountZeroWritesNothingButRefusalsStay) {
    unsigned char out[4] = {sentinel};
    const std::int32_t in[] = {40000};
    EXPECT_EQ(ww_xfers(fmt::SHORT_INT, 1, out, 0, in, 1), 0);
    EXPECT_EQ(ww_xfers(fmt::SHORT_INT, 2, out, 0, in, 1), 7);
    EXPECT_EQ(out[0], sentinel);
}

TEST(WxferData, ShortIntSignalTakes32767AndRefuses40000) {
    const std::int32_t good[] = {1, 32767}, bad[] = {1, 40000};
    Bytes out(4, sentinel);
    // The first value, 1, fits, but it is not written either: a single value out of range refuses
    // the whole call before anything is stored.
    EXPECT_EQ(ww_xfers(fmt::SHORT_INT, 1, out.data(), 2, bad, 1), 9);
    EXPECT_EQ(out, Bytes(4, sentinel));
    EXPECT_EQ(ww_xfers(fmt::SHORT_INT, 1, out.data(), 2, good, 1), 0);
    // 1 is stored as 00 01 and 32767 as 7F FF.
    EXPECT_EQ(out, (Bytes{0, 1, 0x7F, 0xFF}));
}

// The stride counts elements of the caller's type. With a stride of 3, the store reads in[0],
// in[3] and in[6], which are 1, 2 and 3.
TEST(WxferData, StrideTakesEveryIncrthValue) {
    const std::int32_t in[] = {1, 100, 200, 2, 300, 400, 3, 500, 600};
    std::int16_t back[3] = {};
    Bytes out(6, sentinel);
    ASSERT_EQ(ww_xfers(fmt::SHORT_INT, 1, out.data(), 3, in, 3), 0);
    ASSERT_EQ(dd_xfer(fmt::SHORT_INT, 11, back, 3, out.data(), 0), 0);
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(back[1], 2);
    EXPECT_EQ(back[2], 3);
    // The checks follow the stride too: 40000 is skipped, 70000 is not.
    const std::int32_t skip[] = {1, 40000, 2, 40000};
    EXPECT_EQ(ww_xfers(fmt::SHORT_INT, 1, out.data(), 2, skip, 2), 0);
    const std::int32_t hit[] = {1, 0, 70000, 0};
    // 70000 is above 32767, the largest SHORT_INT the previous test accepts, so the whole call
    // returns 9.
    EXPECT_EQ(ww_xfers(fmt::SHORT_INT, 1, out.data(), 2, hit, 2), 9);
    // A stride of 0 repeats the first value.
    const double one[] = {2.5};
    Bytes d(24);
    ASSERT_EQ(ww_xfers(fmt::IEEE_DOUBLE, 3, d.data(), 3, one, 0), 0);
    double r[3];
    ASSERT_EQ(dd_xfer(fmt::IEEE_DOUBLE, 3, r, 3, d.data(), 0), 0);
    EXPECT_EQ(r[2], 2.5);
}

// The count is in bytes. 18 bytes at a stride of 9 make two strings, and each is stored in 8
// bytes, one less than the odd stride. The bytes after a terminator are zero-filled, so "XY"
// becomes XY plus six zeros, and the 16 bytes end just before the sentinel.
TEST(WxferData, StringsDropTheTerminatorOfAnOddStride) {
    const char in[] = "ABCDEFGH\0XY\0ZZZZZZ\0"; // two strings of 9 bytes
    Bytes out(17, sentinel);
    ASSERT_EQ(ww_xfers(fmt::CHAR, 6, out.data(), 18, in, 9), 0);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 16),
              std::string("ABCDEFGHXY\0\0\0\0\0\0", 16));
    EXPECT_EQ(out[16], sentinel);
    // An even stride keeps the whole width; a partial string is not stored.
    Bytes even(9, sentinel);
    // 11 bytes at a stride of 4 make two whole strings and a 3-byte remainder. The second string
    // begins with its terminator, so it is stored as four zeros, and "IJK" is not stored.
    ASSERT_EQ(ww_xfers(fmt::CHAR, 6, even.data(), 11, "ABCD\0FGHIJK", 4), 0);
    EXPECT_EQ(std::string(even.begin(), even.begin() + 8), std::string("ABCD\0\0\0\0", 8));
    EXPECT_EQ(even[8], sentinel);
    // Strides 1 and 0 copy single characters.
    Bytes one(4, sentinel);
    ASSERT_EQ(ww_xfers(fmt::CHAR, 6, one.data(), 3, "A\0B", 0), 0);
    // The zero byte is copied like any other character and does not end the copy.
    EXPECT_EQ(one, (Bytes{'A', 0, 'B', sentinel}));
}

// User type 7 treats the 5 bytes as one block. From the first zero byte onward the block is
// zero-filled, so "CD" is dropped and the sentinel after the block is untouched.
TEST(WxferData, BlocksStopAtTheFirstZeroByte) {
    Bytes out(6, sentinel);
    ASSERT_EQ(ww_xfers(fmt::CHAR, 7, out.data(), 5, "AB\0CD", 1), 0);
    EXPECT_EQ(out, (Bytes{'A', 'B', 0, 0, 0, sentinel}));
}

// A bad value at the very end of a large buffer is found by every kernel
// before anything is stored.
TEST(WxferData, ChecksSeeTheLastValueOnEveryKernel) {
    for (const Pair &p : numeric_pairs) {
        if (p.cmp != Cmp::integer) continue;
        const IntRange r = stored_int_range(p.format);
        Wide bad = 0;
        bool found = false;
        for (Wide v : integer_values(p.usertype))
            if (v < r.lo || v > r.hi) bad = v, found = true;
        if (!found) continue;
        // 70001 values: all are 1 except the last, which is out of range. The output is sized for
        // 8 bytes per value so that any stored width is covered.
        const std::size_t n = 70001, uw = user_width(p.usertype);
        Bytes in(n * uw);
        for (std::size_t i = 0; i + 1 < n; ++i) put_user(in.data() + i * uw, p.usertype, 1);
        put_user(in.data() + (n - 1) * uw, p.usertype, bad);
        for (auto k : xf::available_kernels()) {
            KernelGuard g(k);
            Bytes out(n * 8, sentinel);
            EXPECT_EQ(ww_xfers(static_cast<std::int32_t>(p.format), p.usertype, out.data(),
                               static_cast<std::uint32_t>(n), in.data(), 1),
                      9)
                << xf::kernel_name(k) << " " << p.format << "/" << p.usertype;
            // Each kernel must return 9 and leave the whole output untouched, so no part of the
            // buffer may be written before the last value is checked.
            EXPECT_EQ(out, Bytes(n * 8, sentinel));
        }
    }
}

// Random values (within range) through every numeric pair: every kernel
// stores what the portable one stores, at sizes around the vector widths and
// block lengths, with misaligned buffers. (The staged non-temporal path of
// every element operation is cross-checked with the read transfer's kernels.)
// A store in pieces hands over, piece by piece and in order, exactly the
// bytes the whole store writes, for every numeric pair, stride and buffer
// size; and gives the whole store's answer, with nothing handed over, when
// it refuses.
TEST(WxferData, StoresInPiecesJoinToTheWholeStore) {
    namespace wx = sfkit::wxfer;
    // Fixed seed, so every run sees the same input bytes.
    constexpr std::uint32_t n = 1000;
    std::mt19937 rng(7);
    for (const Pair &p : numeric_pairs) {
        // Bytes of one stored value as the store writes it.
        const std::size_t sw =
            *wx::data_extent(static_cast<std::int32_t>(p.format), p.usertype, 1, 1);
        const std::size_t uw = user_width(p.usertype);
        for (std::uint32_t incr : {1u, 3u}) {
            // Integers that every range takes (0 and 1), bits of any kind
            // for the floating pairs.
            Bytes in(std::size_t{n} * incr * uw);
            for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<unsigned char>(rng());
            if (p.cmp == Cmp::integer)
                for (std::uint32_t i = 0; i < n; ++i)
                    put_user(in.data() + std::size_t{i} * incr * uw, p.usertype, Wide(i % 2));
            // The reference store of all n values into one buffer. Every buffer size below must
            // reproduce it byte for byte.
            Bytes whole(n * sw, sentinel);
            ASSERT_EQ(wx::store_data(static_cast<std::int32_t>(p.format), p.usertype, whole, n,
                                     in.data(), incr),
                      wx::done);
            // The buffer sizes are: exactly one stored value, 7 values plus one byte (not a
            // multiple of the width), 4096 bytes, and more than the whole output.
            for (std::size_t buffer_size : {sw, 7 * sw + 1, std::size_t{4096}, n * sw + 100}) {
                const std::string what =
                    std::to_string(p.format) + "/" + std::to_string(p.usertype) + " stride " +
                    std::to_string(incr) + " buffer " + std::to_string(buffer_size);
                Bytes buffer(buffer_size), joined;
                bool in_order = true;
                const int rc = wx::store_data_in_pieces(
                    static_cast<std::int32_t>(p.format), p.usertype, n * sw, n, in.data(), incr,
                    buffer, [&](std::uint64_t offset, std::span<const unsigned char> bytes) {
                        // Pieces must arrive with offsets that continue exactly where the previous
                        // piece ended, starting at 0. Each piece must be non-empty and no larger
                        // than the buffer.
                        in_order = in_order && offset == joined.size() && !bytes.empty() &&
                                   bytes.size() <= buffer_size;
                        joined.insert(joined.end(), bytes.begin(), bytes.end());
                        // Returning true asks the store to continue with the next piece.
                        return true;
                    });
                ASSERT_EQ(rc, wx::done) << what;
                EXPECT_TRUE(in_order) << what;
                EXPECT_TRUE(joined == whole) << what;
            }
        }
    }

    // Refusals: the whole store's answer, no piece handed over.
    int pieces = 0;
    // Counts the pieces it is given and accepts every one, so any non-zero count after a refusal
    // means bytes were handed over.
    const wx::PieceSink count = [&](std::uint64_t, std::span<const unsigned char>) {
        ++pieces;
        return true;
    };
    Bytes buffer(64);
    const std::int32_t ints[] = {1, 2, 40000, 3};
    const char text[] = "abcd";
    struct Refusal {
        const char *what;
        std::int32_t format, usertype;
        std::uint64_t room;
        const void *source;
        int result;
    };
    // Four values at stride 1 in each case. SHORT_INT gets exactly 8 bytes of room but meets
    // 40000. INTEGER needs 16 bytes and is given 15. A null source is refused. INTEGER from user
    // type 2 has no conversion, and CHAR blocks are not stored in pieces.
    const Refusal refusals[] = {
        {"a value out of range", fmt::SHORT_INT, 1, 8, ints, wx::out_of_range},
        {"too little room", fmt::INTEGER, 1, 15, ints, wx::no_room},
        {"no source", fmt::INTEGER, 1, 16, nullptr, wx::refused},
        {"a pair without a conversion", fmt::INTEGER, 2, 16, ints, wx::not_in_pieces},
        {"strings", fmt::CHAR, 7, 16, text, wx::not_in_pieces},
    };
    for (const Refusal &r : refusals) {
        pieces = 0;
        EXPECT_EQ(
            wx::store_data_in_pieces(r.format, r.usertype, r.room, 4, r.source, 1, buffer, count),
            r.result)
            << r.what;
        EXPECT_EQ(pieces, 0) << r.what;
    }

    // A piece the receiver does not take ends the store there.
    pieces = 0;
    // A 4-byte buffer holds one INTEGER per piece. The receiver accepts the first piece (1 < 2)
    // and rejects the second, so it is called exactly twice and the store returns `stopped`.
    EXPECT_EQ(wx::store_data_in_pieces(
                  fmt::INTEGER, 1, 16, 4, ints, 1, std::span(buffer).first(4),
                  [&](std::uint64_t, std::span<const unsigned char>) { return ++pieces < 2; }),
              wx::stopped);
    EXPECT_EQ(pieces, 2);
}

TEST(WxferKernels, AllKernelsAgreeWithThePortableOne) {
    // Index 0 of this list is skipped in the comparison loop below, because this test takes it to
    // be the portable kernel. With a single entry there is nothing to compare.
    const auto kernels = xf::available_kernels();
    if (kernels.size() == 1) GTEST_SKIP() << "only the portable kernel runs here";
    std::mt19937_64 rng(4711);
    for (const Pair &p : numeric_pairs) {
        const std::size_t uw = user_width(p.usertype);
        // IBM_DOUBLE output is sized at 8 bytes per value. Every other format uses its
        // stored_size.
        const std::size_t sw = p.format == fmt::IBM_DOUBLE ? 8 : xf::stored_size(p.format);
        for (std::size_t n : {1, 15, 17, 255, 4097, 70001}) {
            // Three leading bytes put every element at offset 3, which is misaligned for any width
            // above 1.
            Bytes in(n * uw + 3);
            for (std::size_t i = 0; i < n; ++i) {
                unsigned char *q = in.data() + 3 + i * uw;
                if (p.cmp == Cmp::integer) {
                    // A random value both the caller's type and the format hold.
                    const IntRange r = stored_int_range(p.format), ur = user_int_range(p.usertype);
                    // The value is drawn from the intersection of the two ranges, so no kernel
                    // refuses it. For example, if a format held -32768..32767 and the caller's
                    // type were wider, lo + rng() % 65536 would cover the format's whole range.
                    const Wide lo = std::max(r.lo, ur.lo), hi = std::min(r.hi, ur.hi);
                    put_user(q, p.usertype, lo + static_cast<Wide>(rng()) % (hi - lo + 1));
                } else {
                    // Only the first uw bytes of the random 64-bit word are copied, so the
                    // floating pairs also meet NaNs, infinities and subnormals.
                    const std::uint64_t bits = rng();
                    std::memcpy(q, &bits, uw);
                }
            }
            // An output offset of 0 to 7 bytes misaligns the destination, and the sentinel bytes
            // in front of it must survive the store.
            const std::size_t shift = rng() % 8;
            Bytes want(n * sw + shift, sentinel);
            {
                KernelGuard g(xf::Kernel::portable);
                ASSERT_EQ(ww_xfers(static_cast<std::int32_t>(p.format), p.usertype,
                                   want.data() + shift, static_cast<std::uint32_t>(n),
                                   in.data() + 3, 1),
                          0)
                    << p.format << "/" << p.usertype;
            }
            for (std::size_t k = 1; k < kernels.size(); ++k) {
                KernelGuard g(kernels[k]);
                Bytes got(n * sw + shift, sentinel);
                ASSERT_EQ(ww_xfers(static_cast<std::int32_t>(p.format), p.usertype,
                                   got.data() + shift, static_cast<std::uint32_t>(n), in.data() + 3,
                                   1),
                          0);
                // The whole buffer is compared, including the leading sentinels and the stored
                // bytes.
                ASSERT_TRUE(got == want) << xf::kernel_name(kernels[k]) << " " << p.format << "/"
                                         << p.usertype << " n " << n;
            }
        }
    }
}

// Every range check of every kernel against a plain model, on inputs with a
// single value just outside or on the bounds at a random place.
TEST(WxferKernels, RangeChecksAgreeWithTheBounds) {
    namespace d = xf::detail;
    std::mt19937_64 rng(99);
    for (std::size_t r = 0; r < d::range_count; ++r) {
        // with_range calls the lambda with `b`, which carries the range's element type and its lo
        // and hi bounds.
        const auto range = static_cast<d::Range>(r);
        d::with_range(range, [&](auto b) {
            using T = typename decltype(b)::type;
            using L = std::numeric_limits<T>;
            // The picks are one step outside each bound, on each bound, and the type's own
            // extremes. Any pick that the element type cannot hold is skipped, such as lo - 1 when
            // lo is already the type's minimum.
            const Wide picks[] = {Wide{b.lo} - 1, Wide{b.lo},     Wide{b.hi},
                                  Wide{b.hi} + 1, Wide{L::min()}, Wide{L::max()}};
            for (std::size_t n : {1, 16, 1023, 1024, 5000})
                for (Wide pick : picks) {
                    if (pick < Wide{L::min()} || pick > Wide{L::max()}) continue;
                    // Every element starts at lo, which is inside the range. One randomly placed
                    // element becomes the pick, so outside() must report true exactly when that
                    // pick lies outside [lo, hi], wherever it sits. The sizes include values on
                    // both sides of 1024.
                    std::vector<T> v(n, b.lo);
                    v[rng() % n] = static_cast<T>(pick);
                    const bool want = pick < Wide{b.lo} || pick > Wide{b.hi};
                    for (auto k : xf::available_kernels()) {
                        const auto *bytes = reinterpret_cast<const unsigned char *>(v.data());
                        EXPECT_EQ(d::kernel_set(k)->outside(range, bytes, n), want)
                            << xf::kernel_name(k) << " range " << r << " n " << n << " value "
                            << show(pick);
                    }
                }
            return false;
        });
    }
}

// ---------------------------------------------------------------------------
// The parameter store.

// A value area of `format` with limits `lo`, `hi` and room for `items` values.
Bytes value_area(std::uint32_t format, double lo, double hi, std::size_t items) {
    // Layout: the low limit and the high limit as two stored values, followed by room for `items`
    // values. Everything starts as sentinel bytes, and the parameter store writes its values after
    // the two limits, at index 2. Formats the switch does not list keep sentinel limits.
    const std::size_t len = xf::stored_size(format);
    Bytes a((items + 2) * len, sentinel);
    const double limits[] = {lo, hi};
    for (int i = 0; i < 2; ++i) {
        unsigned char *p = a.data() + i * len;
        const double v = limits[i];
        switch (format) {
        case fmt::SHORT_INT:
        case fmt::LOGICAL:
            sfkit::bytes::store_i16(p, static_cast<std::int16_t>(v));
            break;
        case fmt::U_SHORT:
            sfkit::bytes::store_u16(p, static_cast<std::uint16_t>(v));
            break;
        case fmt::INTEGER:
            sfkit::bytes::store_i32(p, static_cast<std::int32_t>(v));
            break;
        case fmt::U_INTEGER:
            sfkit::bytes::store_u32(p, static_cast<std::uint32_t>(v));
            break;
        case fmt::LONGLONG:
            sfkit::bytes::store_i64(p, static_cast<std::int64_t>(v));
            break;
        case fmt::U_LONGLONG:
            // A limit of 2e19 is above the uint64_t range, and casting such a double is undefined
            // in C++. Limits from 1.8e19 upward therefore become UINT64_MAX.
            sfkit::bytes::store_u64(p, v >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(v));
            break;
        case fmt::IEEE_FLOAT:
            sfkit::bytes::store_f32(p, static_cast<float>(v));
            break;
        case fmt::IEEE_DOUBLE:
            sfkit::bytes::store_f64(p, v);
            break;
        }
    }
    return a;
}

// Limits 0..10 with two SHORT_INT slots. {5, 11} returns 10 and leaves the area byte-identical.
// {5, 10} is stored at element index 2, and the four bytes of limits stay as they were.
TEST(WxferParam, ValuesOutsideTheLimitsAreRefusedTogether) {
    Bytes area = value_area(fmt::SHORT_INT, 0, 10, 2);
    const Bytes before = area;
    const std::int32_t bad[] = {5, 11}, good[] = {5, 10};
    EXPECT_EQ(ww_xferp(fmt::SHORT_INT, 1, area.data(), 2, bad, 1), 10);
    EXPECT_EQ(area, before);
    EXPECT_EQ(ww_xferp(fmt::SHORT_INT, 1, area.data(), 2, good, 1), 0);
    std::int16_t back[2];
    ASSERT_EQ(dd_xfer(fmt::SHORT_INT, 11, back, 2, area.data(), 2), 0);
    EXPECT_EQ(back[0], 5);
    EXPECT_EQ(back[1], 10);
    EXPECT_TRUE(std::equal(area.begin(), area.begin() + 4, before.begin())) << "limits kept";
}

// Limits compare exactly, whatever the caller's type: no limit wraps into a
// narrower or differently signed type.
TEST(WxferParam, LimitsCompareExactlyAcrossSignedness) {
    // Each case is a stored format, its limits, the caller's type, one value and the expected
    // result. For example, -1 from type 11 into U_SHORT 0..65535 must return 10 rather than pass
    // as 65535. UINT64_MAX from type 14 into LONGLONG -5..5 must return 10 rather than pass as -1.
    struct Case {
        std::uint32_t format;
        double lo, hi;
        std::int32_t usertype;
        Wide value;
        int want;
    } cases[] = {
        {fmt::U_SHORT, 0, 65535, 11, -1, 10},
        {fmt::U_SHORT, 0, 65535, 11, 5, 0},
        {fmt::U_SHORT, 0, 65535, 12, 65535, 0},
        {fmt::U_LONGLONG, 0, 2e19, 10, -1, 10},
        {fmt::U_LONGLONG, 0, 2e19, 14, UINT64_MAX, 0},
        {fmt::LONGLONG, -5, 5, 14, UINT64_MAX, 10},
        {fmt::LONGLONG, -5, 5, 1, -5, 0},
        {fmt::INTEGER, -3, 3, 12, 4, 10},
        {fmt::U_INTEGER, 1, 4e9, 13, 4000000000, 0},
        {fmt::LOGICAL, 0, 1, 5, 2, 10},
        {fmt::LOGICAL, -3, 3, 5, -3, 0},
    };
    for (const Case &c : cases) {
        Bytes area = value_area(c.format, c.lo, c.hi, 1);
        const Bytes before = area;
        unsigned char in[8];
        put_user(in, c.usertype, c.value);
        EXPECT_EQ(ww_xferp(static_cast<std::int32_t>(c.format), c.usertype, area.data(), 1, in, 1),
                  c.want)
            << c.format << "/" << c.usertype << " " << show(c.value);
        // A refused value must leave both the limits and the value slot unchanged.
        if (c.want != 0) {
            EXPECT_EQ(area, before);
        } else {
            const std::size_t len = xf::stored_size(c.format);
            // The stored value starts after the two limits, at 2 * len bytes.
            Bytes stored(area.begin() + 2 * len, area.end());
            // Same readback types as the pair table: 1 for LOGICAL, 14 for the unsigned formats,
            // and 10 for the rest.
            const std::int32_t rb = c.format == fmt::LOGICAL ? 1
                                    : (c.format == fmt::U_SHORT || c.format == fmt::U_INTEGER ||
                                       c.format == fmt::U_LONGLONG)
                                        ? 14
                                        : 10;
            EXPECT_TRUE(stored_integer(c.format, stored, 0, rb) == c.value) << show(c.value);
        }
    }
}

TEST(WxferParam, FloatingLimits) {
    // Limits -1..1. Since 2.0 is out of range, the two-value store returns 10. Storing only the
    // first value succeeds, and 0.5 appears after the two 8-byte limits, at offset 16. The float
    // area's value sits at offset 8.
    Bytes area = value_area(fmt::IEEE_DOUBLE, -1, 1, 2);
    const double in[] = {0.5, 2.0};
    EXPECT_EQ(ww_xferp(fmt::IEEE_DOUBLE, 3, area.data(), 2, in, 1), 10);
    EXPECT_EQ(ww_xferp(fmt::IEEE_DOUBLE, 3, area.data(), 1, in, 1), 0);
    EXPECT_EQ(sfkit::bytes::load_f64(area.data() + 16), 0.5);
    Bytes farea = value_area(fmt::IEEE_FLOAT, 0, 100, 1);
    const float f[] = {99.5f};
    EXPECT_EQ(ww_xferp(fmt::IEEE_FLOAT, 2, farea.data(), 1, f, 1), 0);
    EXPECT_EQ(sfkit::bytes::load_f32(farea.data() + 8), 99.5f);
}

// The data store takes doubles into IEEE_FLOAT (user type 3) and IBM_REAL (user type 9), as the
// pair table lists. The parameter store refuses both with 7 and writes nothing.
TEST(WxferParam, NarrowingDoublesIsRefused) {
    Bytes area = value_area(fmt::IEEE_FLOAT, -10, 10, 1);
    const Bytes before = area;
    const double in[] = {1.0};
    EXPECT_EQ(ww_xferp(fmt::IEEE_FLOAT, 3, area.data(), 1, in, 1), 7);
    EXPECT_EQ(ww_xferp(fmt::IBM_REAL, 9, area.data(), 1, in, 1), 7);
    EXPECT_EQ(area, before);
}

// With user type 0, the count is in bytes and copying starts at the area's first byte, not after
// any limits. From the first zero byte the rest of the count is zero-filled, so "EF" becomes zeros
// and bytes past the count keep the sentinel. CONDENSED_TB refuses type 0, and so does the data
// store.
TEST(WxferParam, UserTypeZeroCopiesBytesFromTheAreaStart) {
    Bytes area(12, sentinel);
    ASSERT_EQ(ww_xferp(fmt::INTEGER, 0, area.data(), 6, "ABC\0EF", 1), 0);
    EXPECT_EQ(area, (Bytes{'A', 'B', 'C', 0, 0, 0, sentinel, sentinel, sentinel, sentinel, sentinel,
                           sentinel}));
    EXPECT_EQ(ww_xferp(fmt::CONDENSED_TB, 0, area.data(), 1, "A", 1), 7);
    EXPECT_EQ(ww_xfers(fmt::INTEGER, 0, area.data(), 4, "ABCD", 1), 7) << "data stores refuse it";
}

// Strings of an odd stride count by the stride: the terminators do not make
// room for more strings than the caller passed, and no more than the area
// holds are stored.
TEST(WxferParam, OddStrideStringsStayInsideTheRecord) {
    // The record holds two limit bytes ('a' and 'z'), then eight 8-byte string slots, then four
    // sentinel bytes that stand for the next record. The input has ten 8-letter strings, each
    // followed by a terminator, at a stride of 9.
    constexpr std::size_t items = 8, len = 8, stride = 9;
    std::string in;
    for (std::size_t i = 0; i < items + 2; ++i)
        in += std::string(len, static_cast<char>('a' + i)) + '\0';
    Bytes record(2 + items * len + 4, sentinel);
    record[0] = 'a', record[1] = 'z';
    const std::span<unsigned char> area(record.data(), 2 + items * len);
    // The caller's length for 8 strings: 8 * 9 bytes.
    EXPECT_EQ(sfkit::wxfer::store_param(fmt::CHAR, 6, area, items * stride, in.data(), stride), 0);
    for (std::size_t i = 0; i < items; ++i) EXPECT_EQ(record[2 + i * len], 'a' + i) << i;
    EXPECT_EQ(record[2 + items * len], sentinel) << "the next record is untouched";
    // Ten strings offered: the area holds eight, and no more are stored.
    EXPECT_EQ(sfkit::wxfer::store_param(fmt::CHAR, 6, area, 10 * stride, in.data(), stride), 0);
    EXPECT_EQ(record[2 + items * len], sentinel);
    // 71 bytes hold only 7 whole strings of the stride.
    Bytes unbounded(2 + 9 * len, sentinel);
    unbounded[0] = 'a', unbounded[1] = 'z';
    // 71 / 9 = 7 whole strings, and the remaining 8 bytes are not stored. Slot 6 therefore holds
    // 'g' ('a' + 6), and slot 7 keeps the sentinel.
    EXPECT_EQ(ww_xferp(fmt::CHAR, 6, unbounded.data(), 71, in.data(), stride), 0);
    EXPECT_EQ(unbounded[2 + 7 * len], sentinel);
    EXPECT_EQ(unbounded[2 + 6 * len], 'g');
}

// Limits 'A'..'Z'. Both strings are written first, including "ABcD" with its out-of-range 'c', and
// only then does the call return 10.
TEST(WxferParam, StringsOutsideTheLimitsAreStoredThenRefused) {
    Bytes area(2 + 8, sentinel);
    area[0] = 'A', area[1] = 'Z';
    EXPECT_EQ(ww_xferp(fmt::CHAR, 6, area.data(), 10, "ABCD\0ABcD\0", 5), 10);
    EXPECT_EQ(std::string(area.begin() + 2, area.end()), std::string("ABCDABcD"));
    // Characters after a string's terminator are not looked at.
    EXPECT_EQ(ww_xferp(fmt::CHAR, 6, area.data(), 10, "AB\0d\0ABCD\0", 5), 0);
    // With a stride below 2 the bytes are copied unchecked.
    EXPECT_EQ(ww_xferp(fmt::CHAR, 6, area.data(), 3, "a~b", 1), 0);
    // The unchecked copy put 'a' into the first slot even though 'a' is below the limit 'A'.
    EXPECT_EQ(area[2], 'a');
}

// Unlike strings, a block with 'c' outside 'A'..'Z' is refused with 10 before any byte is written.
// A block that passes is stored as given.
TEST(WxferParam, BlocksAreCheckedBeforeTheyAreStored) {
    Bytes area(2 + 4, sentinel);
    area[0] = 'A', area[1] = 'Z';
    const Bytes before = area;
    EXPECT_EQ(ww_xferp(fmt::CHAR, 7, area.data(), 4, "ABcD", 1), 10);
    EXPECT_EQ(area, before);
    EXPECT_EQ(ww_xferp(fmt::CHAR, 7, area.data(), 4, "ABCD", 1), 0);
    EXPECT_EQ(std::string(area.begin() + 2, area.end()), "ABCD");
}

// The area holds the two limits and two INTEGER slots, so three values get no_room and two
// succeed. Two INTEGERs need 8 bytes of data, so a 7-byte span also gets no_room and stays
// untouched.
TEST(WxferParam, BoundedStoresRefuseWhatDoesNotFit) {
    Bytes area = value_area(fmt::INTEGER, -100, 100, 2);
    const std::int32_t in[] = {1, 2, 3};
    const std::span<unsigned char> s(area.data(), area.size());
    EXPECT_EQ(sfkit::wxfer::store_param(fmt::INTEGER, 1, s, 3, in, 1), sfkit::wxfer::no_room);
    EXPECT_EQ(sfkit::wxfer::store_param(fmt::INTEGER, 1, s, 2, in, 1), 0);
    Bytes data(7, sentinel);
    EXPECT_EQ(sfkit::wxfer::store_data(fmt::INTEGER, 1, std::span<unsigned char>(data), 2, in, 1),
              sfkit::wxfer::no_room);
    EXPECT_EQ(data, Bytes(7, sentinel));
}

// -1, -15 and INT32_MIN are each refused with 7 by both stores, and the area keeps its limits and
// sentinels.
TEST(WxferParam, NegativeUserTypesAreRefused) {
    Bytes area = value_area(fmt::INTEGER, -100, 100, 2);
    const Bytes before = area;
    const std::int32_t in[] = {1};
    for (std::int32_t u : {-1, -15, INT32_MIN}) {
        EXPECT_EQ(ww_xferp(fmt::INTEGER, u, area.data(), 1, in, 1), 7);
        EXPECT_EQ(ww_xfers(fmt::INTEGER, u, area.data(), 1, in, 1), 7);
    }
    EXPECT_EQ(area, before);
}

} // namespace
