// The read-side transfer and its helpers: the whole conversion table against an
// independent model, the refusals and range checks, byte and string kinds,
// text numbers, 64-bit offsets, the host-side converter, the string helpers,
// and every vector kernel against the portable one.
#include "sfkit/xfer.h"

#include "container/format.hpp"
#include "container/xfer.hpp"
#include "container/xfer_kernels.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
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

constexpr unsigned char sentinel = 0xA5;

// The conversion kinds as the library documents them, typed in again here.
constexpr unsigned char expected_kinds[16][15] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {5, 20, 21, 22, 0, 0, 0, 0, 21, 22, 0, 0, 0, 0, 0},
    {5, 0, 0, 0, 0, 0, 6, 7, 0, 0, 0, 0, 0, 0, 0},
    {5, 1, 16, 27, 33, 0, 0, 0, 16, 0, 28, 33, 39, 40, 41},
    {5, 3, 17, 19, 0, 0, 0, 0, 17, 19, 29, 0, 0, 42, 43},
    {5, 0, 34, 23, 0, 0, 0, 0, 8, 25, 0, 0, 0, 0, 0},
    {5, 0, 24, 35, 0, 0, 0, 0, 26, 9, 0, 0, 0, 0, 0},
    {5, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {5, 0, 12, 13, 0, 0, 0, 0, 12, 13, 0, 0, 0, 0, 0},
    {5, 2, 18, 48, 33, 0, 0, 0, 18, 0, 30, 49, 33, 50, 51},
    {5, 0, 10, 0, 0, 0, 0, 0, 3, 23, 0, 0, 0, 0, 0},
    {5, 0, 0, 11, 0, 0, 0, 0, 24, 4, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {5, 0, 31, 32, 0, 0, 0, 0, 0, 0, 37, 0, 0, 0, 44},
    {5, 36, 52, 53, 0, 0, 0, 0, 0, 0, 0, 0, 0, 45, 46},
    {5, 0, 54, 55, 0, 0, 0, 0, 0, 0, 38, 0, 0, 0, 47},
};

// Kinds the transfer rejects with 7 whatever the format. Kind 0 marks a cell with no transfer.
// Kinds 8 to 11, 25 and 26 do appear in the table, yet they are still refused.
bool refused_kind(unsigned k) {
    return k == 0 || k == 8 || k == 9 || k == 10 || k == 11 || k == 14 || k == 15 || k == 25 ||
           k == 26;
}
// Kind 5 (stored elements in host order) has no host order for text numbers
// and the IBM formats.
bool refused_cell(std::uint32_t format, unsigned k) {
    // Usertype 0 maps to kind 5 in every row that has a transfer. The formats named here are the
    // ones RawElementsByFormat expects to return 7 for usertype 0. Every other kind 5 cell
    // succeeds.
    return refused_kind(k) || (k == 5 && (format == fmt::CHAR_REAL || format == fmt::IBM_REAL ||
                                          format == fmt::IBM_DOUBLE));
}
// The cells whose conversion can fail with -2. In each of these kinds a stored element with its
// top bit set is out of range: either a negative signed value or an unsigned value above the
// signed maximum. Clearing only that bit with make_non_negative is therefore enough to make random
// data pass.
bool checked_kind(unsigned k) {
    return k == 36 || k == 38 || k == 39 || k == 40 || k == 49;
}

// Big-endian value of w bytes, assembled byte by byte.
std::uint64_t be(const unsigned char *p, int w) {
    std::uint64_t v = 0;
    // Each step shifts the earlier bytes up by one byte and adds the next one. For example, {0x12,
    // 0x34} with w = 2 gives 0x1234.
    for (int i = 0; i < w; ++i) v = (v << 8) | p[i];
    return v;
}

template <class T> void push(Bytes &out, T v) {
    // The value goes through memcpy, so the bytes appended are in host order, matching what
    // dd_xfer writes into host memory.
    unsigned char b[sizeof v];
    std::memcpy(b, &v, sizeof v);
    out.insert(out.end(), b, b + sizeof v);
}

// An independent model of the numeric kinds: appends the host element that
// the stored element at p becomes and returns the stored width.
int model(unsigned kind, const unsigned char *p, Bytes &out) {
    // Each lambda re-reads the stored bytes at p. The signed ones rely on converting the unsigned
    // big-endian value, which reuses the top bit as the sign. For example, {0xFF, 0xFE} gives
    // 0xFFFE and then int16 -2.
    auto u16 = [&] { return static_cast<std::uint16_t>(be(p, 2)); };
    auto s16 = [&] { return static_cast<std::int16_t>(be(p, 2)); };
    auto u32 = [&] { return static_cast<std::uint32_t>(be(p, 4)); };
    auto s32 = [&] { return static_cast<std::int32_t>(be(p, 4)); };
    auto u64 = [&] { return be(p, 8); };
    auto s64 = [&] { return static_cast<std::int64_t>(be(p, 8)); };
    // Each case appends the expected host element and returns the stored width. numeric() and
    // width_of() use that width, so a kind must return non-zero here to be exercised by the
    // numeric tests.
    switch (kind) {
    case 1:
        push(out, std::int32_t{s16()});
        return 2;
    case 2:
        push(out, std::int32_t{u16()});
        return 2;
    case 3:
        push(out, u32());
        return 4;
    case 4:
        push(out, u64());
        return 8;
    case 16:
        push(out, static_cast<float>(s16()));
        return 2;
    case 17:
        push(out, static_cast<float>(s32()));
        return 4;
    case 18:
        push(out, static_cast<float>(u16()));
        return 2;
    case 19:
        push(out, static_cast<double>(s32()));
        return 4;
    case 20:
        push(out, std::int32_t{p[0]});
        return 1;
    case 21:
        push(out, static_cast<float>(p[0]));
        return 1;
    case 22:
        push(out, static_cast<double>(p[0]));
        return 1;
    case 23:
        push(out, static_cast<double>(std::bit_cast<float>(u32())));
        return 4;
    case 24:
        push(out, static_cast<float>(std::bit_cast<double>(u64())));
        return 8;
    case 27:
        push(out, static_cast<double>(s16()));
        return 2;
    case 28:
        push(out, std::int64_t{s16()});
        return 2;
    case 29:
        push(out, std::int64_t{s32()});
        return 4;
    case 30:
        push(out, std::int64_t{u16()});
        return 2;
    case 31:
        push(out, static_cast<float>(s64()));
        return 8;
    case 32:
        push(out, static_cast<double>(s64()));
        return 8;
    case 33:
        push(out, u16());
        return 2;
    case 34:
        push(out, std::bit_cast<float>(u32()));
        return 4;
    case 35:
        push(out, std::bit_cast<double>(u64()));
        return 8;
    case 36:
        // The top bit would wrap negative here. Kind 36 is a checked kind, so the tests only feed
        // it values at or below INT32_MAX.
        push(out, static_cast<std::int32_t>(u32()));
        return 4;
    case 37:
        push(out, s64());
        return 8;
    case 38:
        push(out, s64());
        return 8;
    case 39:
        push(out, u16());
        return 2;
    case 40:
        push(out, static_cast<std::uint32_t>(s16()));
        return 2;
    case 41:
        // The value is sign-extended first. A stored 0xFFFF therefore becomes all ones in 64 bits,
        // which is what MinusOneReadAsUnsigned expects for a short read as usertype 14.
        push(out, static_cast<std::uint64_t>(std::int64_t{s16()}));
        return 2;
    case 42:
        push(out, u32());
        return 4;
    case 43:
        push(out, std::uint64_t{u32()});
        return 4;
    case 44:
        push(out, u64());
        return 8;
    case 45:
        push(out, u32());
        return 4;
    case 46:
        push(out, std::uint64_t{u32()});
        return 4;
    case 47:
        push(out, u64());
        return 8;
    case 48:
        push(out, static_cast<double>(u16()));
        return 2;
    case 49:
        push(out, static_cast<std::int16_t>(u16()));
        return 2;
    case 50:
        push(out, std::uint32_t{u16()});
        return 2;
    case 51:
        push(out, std::uint64_t{u16()});
        return 2;
    case 52:
        push(out, static_cast<float>(u32()));
        return 4;
    case 53:
        push(out, static_cast<double>(u32()));
        return 4;
    case 54:
        push(out, static_cast<float>(u64()));
        return 8;
    case 55:
        push(out, static_cast<double>(u64()));
        return 8;
    // No case for this kind: nothing is appended, and the 0 tells callers the kind is not numeric.
    default:
        return 0;
    }
}

// Stored bytes that exercise signs, extremes, rounding and NaN payloads.
Bytes sample_bytes(std::size_t n, std::uint32_t seed) {
    // The seed makes each buffer reproducible, so a failing cell can be traced with the same
    // bytes.
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto &c : b) c = static_cast<unsigned char>(rng());
    const unsigned char specials[] = {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // min
                                      0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, // max
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, // -1
                                      0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, // rounding
                                      0x7F, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, // SNaN
                                      0x3F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The specials overwrite the start of the buffer. std::min keeps a buffer shorter than 48
    // bytes from being overrun; such a buffer gets only a prefix of them.
    std::memcpy(b.data(), specials, std::min(n, sizeof specials));
    return b;
}

// Clears the sign bit of every w-byte big-endian element.
void make_non_negative(Bytes &b, std::size_t w) {
    // In big-endian storage the first byte of each element holds the top bit. Stepping by w clears
    // exactly that bit in each element, as long as b starts on an element boundary.
    for (std::size_t i = 0; i < b.size(); i += w) b[i] &= 0x7F;
}

// Forces a kernel for the lifetime of the guard.
struct KernelGuard {
    // The default member initializer runs before the constructor body, so the kernel in force is
    // captured before use_kernel switches it. The destructor restores it even when an ASSERT ends
    // the test early.
    xf::Kernel saved = xf::active_kernel();
    explicit KernelGuard(xf::Kernel k) { EXPECT_TRUE(xf::use_kernel(k)); }
    ~KernelGuard() { xf::use_kernel(saved); }
};

// ---------------------------------------------------------------------------
// The tables and type helpers.

TEST(XferTables, TransferTableHoldsTheDocumentedKinds) {
    // Compares the library's SFtoU table cell by cell. Rows are base formats 0 to 15 and columns
    // are user types 0 to 14.
    for (int f = 0; f < 16; ++f)
        for (int u = 0; u < 15; ++u) EXPECT_EQ(SFtoU[f][u], expected_kinds[f][u]) << f << "," << u;
}

TEST(XferTables, StoredLengths) {
    // Codes 0 to 15 are base formats, and 16 is unknown. Larger codes carry a character length as
    // ((len-1)<<8)+2. For example, 1794 = (7<<8)+2 gives 8. 0x0302 gives 0 because length 4 is not
    // accepted, and 0x0103 gives 0 because its base is not 2.
    const std::pair<std::uint32_t, int> cases[] = {
        {0, 0},      {1, 1},      {2, 1},      {3, 2},      {4, 4},         {5, 4},     {6, 8},
        {7, 2},      {8, 16},     {9, 2},      {10, 4},     {11, 6},        {12, 20},   {13, 8},
        {14, 4},     {15, 8},     {16, 0},     {1794, 8},   {3842, 16},     {7938, 32}, {12034, 48},
        {16130, 64}, {18178, 72}, {0x0302, 0}, {0x0103, 0}, {0xFFFFFFFF, 0}};
    for (auto [code, len] : cases) EXPECT_EQ(dd_len(code), len) << code;
}

TEST(XferTables, UserLengthsAndAcceptedTypes) {
    // Both arrays are indexed by user type. Types 4, 7, 8 and 9 have no size and are the only ones
    // rejected below 15.
    const int sizes[] = {1, 4, 4, 8, 0, 4, 1, 0, 0, 0, 8, 2, 2, 4, 8};
    const bool accepted[] = {1, 1, 1, 1, 0, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1};
    for (std::uint32_t u = 0; u < 15; ++u) {
        EXPECT_EQ(dd_userlen(u), sizes[u]) << u;
        EXPECT_EQ(dd_check_usertyp(u), accepted[u] ? 1 : 0) << u;
    }
    // User types past the table, including the largest 32-bit value, give length 0 and are
    // rejected rather than indexing out of bounds.
    for (std::uint32_t u : {15u, 16u, 255u, 0xFFFFFFFFu}) {
        EXPECT_EQ(dd_userlen(u), 0);
        EXPECT_EQ(dd_check_usertyp(u), 0);
    }
}

TEST(XferTables, BaseFormatIsTheLowByteOfTheSixteenBitCode) {
    // Only the low byte counts: 0x10005 still yields 5, and 0x1FF yields 255 even though 255 is no
    // known format.
    EXPECT_EQ(dd_fmt(fmt::CHAR_8), 2);
    EXPECT_EQ(dd_fmt(fmt::CHAR_72), 2);
    EXPECT_EQ(dd_fmt(fmt::IEEE_FLOAT), 5);
    EXPECT_EQ(dd_fmt(0x10005), 5);
    EXPECT_EQ(dd_fmt(0x1FF), 255);
}

// ---------------------------------------------------------------------------
// Every cell of the transfer table.

struct Cell {
    // format is the row, usertype the column, and kind the expected entry at that cell.
    std::uint32_t format, usertype;
    unsigned kind;
};

// Builds all 240 cells, including the all-zero rows. Kinds come from the expected table rather
// than from the library's SFtoU.
std::vector<Cell> all_cells() {
    std::vector<Cell> cells;
    for (std::uint32_t f = 0; f < 16; ++f)
        for (std::uint32_t u = 0; u < 15; ++u) cells.push_back({f, u, expected_kinds[f][u]});
    return cells;
}

// Probes the model on zero bytes only to see whether it has a case for the kind. The string and
// raw kinds such as 5 are excluded.
bool numeric(unsigned kind) {
    Bytes scratch;
    static const unsigned char zero[8] = {};
    return model(kind, zero, scratch) != 0;
}

// Both calls must return 7, including the one with count 0, so a refusal is decided before the
// count is looked at. The destination must stay all sentinel.
TEST(XferTable, RefusedCellsReturnSevenAndWriteNothing) {
    for (const Cell &c : all_cells()) {
        if (!refused_cell(c.format, c.kind)) continue;
        SCOPED_TRACE(testing::Message() << "format " << c.format << " type " << c.usertype);
        Bytes src = sample_bytes(256, 1);
        Bytes dst(256, sentinel);
        EXPECT_EQ(dd_xfer(c.format, c.usertype, dst.data(), 4, src.data(), 0), 7);
        EXPECT_EQ(dd_xfer(c.format, c.usertype, dst.data(), 0, src.data(), 0), 7);
        EXPECT_EQ(dst, Bytes(256, sentinel));
    }
}

// Runs every numeric cell once under each available kernel, so each vector path is compared
// against the model and not only against the portable kernel.
TEST(XferTable, NumericCellsMatchTheModel) {
    for (const auto kernel : xf::available_kernels()) {
        KernelGuard guard(kernel);
        for (const Cell &c : all_cells()) {
            if (!numeric(c.kind)) continue;
            SCOPED_TRACE(testing::Message() << xf::kernel_name(kernel) << " format " << c.format
                                            << " type " << c.usertype << " kind " << c.kind);
            // An odd source address, a non-zero offset and enough elements to
            // reach the vector loops and their remainders.
            constexpr std::uint32_t count = 300, offset = 3;
            // There are 8 bytes per element for the widest stored kind, plus one byte so the
            // source can start at an odd address. The seed differs per cell.
            Bytes store = sample_bytes(1 + 8 * (count + offset), c.format * 31 + c.usertype);
            Bytes scratch;
            // The model's return value gives the stored width of this kind, which sizes the
            // element steps below.
            const std::size_t w = static_cast<std::size_t>(model(c.kind, store.data(), scratch));
            if (checked_kind(c.kind)) {
                // Sign bits are cleared from src onward so every element of a checked kind is in
                // range. The copy keeps the leading odd byte unchanged.
                Bytes body(store.begin() + 1, store.end());
                make_non_negative(body, w);
                std::copy(body.begin(), body.end(), store.begin() + 1);
            }
            const unsigned char *src = store.data() + 1;
            Bytes want;
            // The offset counts elements: element i of the read is stored at src + (offset+i)*w.
            for (std::uint32_t i = 0; i < count; ++i) model(c.kind, src + (offset + i) * w, want);
            // There is one guard byte before the odd destination and 15 after it. The two checks
            // below catch any write before or past the converted elements.
            Bytes got(want.size() + 16, sentinel);
            ASSERT_EQ(dd_xfer(c.format, c.usertype, got.data() + 1, count, src, offset), 0);
            EXPECT_EQ(Bytes(got.begin() + 1, got.end() - 15), want);
            EXPECT_EQ(got[0], sentinel);
            EXPECT_EQ(Bytes(got.end() - 15, got.end()), Bytes(15, sentinel));
        }
    }
}

// Stored width of a numeric kind.
std::size_t width_of(unsigned kind) {
    Bytes scratch;
    static const unsigned char zero[8] = {};
    return static_cast<std::size_t>(model(kind, zero, scratch));
}

// For each checked cell, count and bad position, first proves that a clean read succeeds. It then
// proves that a single out-of-range element, at the start, middle or end, makes the call fail with
// -2 before anything is written.
TEST(XferTable, CheckedCellsRefuseAnOutOfRangeElementAnywhere) {
    int checked_cells = 0;
    for (const auto kernel : xf::available_kernels()) {
        KernelGuard guard(kernel);
        for (const Cell &c : all_cells()) {
            if (!checked_kind(c.kind)) continue;
            ++checked_cells;
            const std::size_t w = width_of(c.kind);
            for (std::uint32_t count : {1u, 17u, 1500u}) {
                for (std::uint32_t bad : {0u, count / 2, count - 1}) {
                    SCOPED_TRACE(testing::Message()
                                 << xf::kernel_name(kernel) << " format " << c.format << " type "
                                 << c.usertype << " count " << count << " bad " << bad);
                    constexpr std::uint32_t offset = 2;
                    // Sizing: offset elements before the read, count elements in it, and one
                    // element after it. The seed changes with count and bad.
                    Bytes store = sample_bytes(w * (count + offset + 1), count + bad);
                    make_non_negative(store, w);
                    // Out-of-range elements just outside the range do not count.
                    store[(offset - 1) * w] |= 0x80;
                    store[(offset + count) * w] |= 0x80;
                    // The destination is 8 bytes per element, enough for the widest host element
                    // any checked kind produces.
                    Bytes dst(8 * count, sentinel);
                    ASSERT_EQ(
                        dd_xfer(c.format, c.usertype, dst.data(), count, store.data(), offset), 0);
                    store[(offset + bad) * w] |= 0x80;
                    Bytes untouched(8 * count, sentinel);
                    EXPECT_EQ(dd_xfer(c.format, c.usertype, untouched.data(), count, store.data(),
                                      offset),
                              -2);
                    // The whole destination stays sentinel even when the bad element is last, so
                    // no element is written before the check has passed.
                    EXPECT_EQ(untouched, Bytes(8 * count, sentinel));
                }
            }
        }
    }
    // The table holds exactly five cells with checked kinds, one each for kinds 36, 38, 39, 40 and
    // 49. This catches a checked cell being lost from the loop.
    EXPECT_EQ(checked_cells, 5 * static_cast<int>(xf::available_kernels().size()));
}

TEST(XferTable, CheckedBoundaries) {
    struct Case {
        std::uint32_t format, usertype;
        std::uint64_t stored;
        int result;
    };
    // Values on each side of the signed maximum. For example, U_SHORT with usertype 11 accepts
    // 32767 but refuses 32768 (0x8000). SHORT_INT with usertype 12 refuses 0xFFFF.
    const Case cases[] = {
        {fmt::U_INTEGER, 1, 2147483647u, 0},
        {fmt::U_INTEGER, 1, 2147483648u, -2},
        {fmt::U_INTEGER, 1, 4294967295u, -2},
        {fmt::U_LONGLONG, 10, 0x7FFFFFFFFFFFFFFF, 0},
        {fmt::U_LONGLONG, 10, 0x8000000000000000, -2},
        {fmt::SHORT_INT, 12, 0, 0},
        {fmt::SHORT_INT, 12, 32767, 0},
        {fmt::SHORT_INT, 12, 0xFFFF, -2},
        {fmt::SHORT_INT, 13, 32767, 0},
        {fmt::SHORT_INT, 13, 0x8000, -2},
        {fmt::U_SHORT, 11, 32767, 0},
        {fmt::U_SHORT, 11, 32768, -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.usertype << " " << c.stored);
        const int w = dd_len(c.format);
        unsigned char src[8];
        // Writes the value big-endian into dd_len(format) bytes. For example, SHORT_INT 32767
        // becomes {0x7F, 0xFF}.
        for (int i = 0; i < w; ++i)
            src[i] = static_cast<unsigned char>(c.stored >> (8 * (w - 1 - i)));
        // A pattern no success case here can leave in place, so changed versus unchanged tells
        // whether anything was written.
        std::uint64_t out = 0x5A5A5A5A5A5A5A5A;
        EXPECT_EQ(dd_xfer(c.format, c.usertype, &out, 1, src, 0), c.result);
        if (c.result != 0) {
            EXPECT_EQ(out, 0x5A5A5A5A5A5A5A5Au);
        } else {
            EXPECT_NE(out, 0x5A5A5A5A5A5A5A5Au);
        }
    }
}

// ---------------------------------------------------------------------------
// The documented edge cases.

TEST(XferEdges, CountZeroWritesNothing) {
    // The source is never read with count 0. Only the refusal decision and the untouched output
    // are checked.
    unsigned char src[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (const Cell &c : all_cells()) {
        double out = 42.0;
        // Refused cells still answer 7 at count 0, and every other cell answers 0 without writing.
        const int want = refused_cell(c.format, c.kind) ? 7 : 0;
        EXPECT_EQ(dd_xfer(c.format, c.usertype, &out, 0, src, 0), want)
            << c.format << " " << c.usertype;
        EXPECT_EQ(out, 42.0);
    }
}

TEST(XferEdges, UnknownUserTypeOrBaseFormatIsRefused) {
    unsigned char src[8] = {0, 0, 0, 1};
    std::int32_t out = -5;
    // The two rejected user types are 15, just past the table, and the largest 32-bit value. The
    // base formats 16 and 0x01FF have no row.
    EXPECT_EQ(dd_xfer(fmt::INTEGER, 15, &out, 1, src, 0), 7);
    EXPECT_EQ(dd_xfer(fmt::INTEGER, 0xFFFFFFFF, &out, 1, src, 0), 7);
    EXPECT_EQ(dd_xfer(16, 1, &out, 1, src, 0), 7);
    EXPECT_EQ(dd_xfer(0x01FF, 1, &out, 1, src, 0), 7);
    EXPECT_EQ(out, -5);
}

TEST(XferEdges, CondensedTimeBaseIsNeverTransferred) {
    // Every user type is refused, raw usertype 0 included, and 64 sentinel bytes show nothing was
    // written for the two requested elements.
    unsigned char src[40] = {};
    Bytes dst(64, sentinel);
    for (std::uint32_t u = 0; u < 15; ++u)
        EXPECT_EQ(dd_xfer(fmt::CONDENSED_TB, u, dst.data(), 2, src, 0), 7);
    EXPECT_EQ(dst, Bytes(64, sentinel));
}

TEST(XferEdges, UnsignedIntegerAboveInt32MaxLeavesTheWholeBufferUntouched) {
    // Only the last of 10000 elements is 2^31, so a range check that stopped early or wrote as it
    // went would leave part of out changed.
    constexpr std::uint32_t n = 10000;
    Bytes src(4 * n);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t v = i == n - 1 ? 2147483648u : i;
        // Each value is written big-endian: byte b takes bits 24-8b and up.
        for (int b = 0; b < 4; ++b) src[4 * i + b] = static_cast<unsigned char>(v >> (24 - 8 * b));
    }
    std::vector<std::int32_t> out(n, -7);
    EXPECT_EQ(dd_xfer(fmt::U_INTEGER, 1, out.data(), n, src.data(), 0), -2);
    EXPECT_EQ(out, std::vector<std::int32_t>(n, -7));
    // With one element fewer the bad value is outside the read, and the call succeeds. For
    // example, out[9998] is 9998.
    EXPECT_EQ(dd_xfer(fmt::U_INTEGER, 1, out.data(), n - 1, src.data(), 0), 0);
    EXPECT_EQ(out[n - 2], static_cast<std::int32_t>(n - 2));
}

TEST(XferEdges, MinusOneReadAsUnsigned) {
    const unsigned char m1[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    std::uint64_t u64 = 0;
    // A four-byte -1 read as usertype 14 is zero-extended to 4294967295.
    EXPECT_EQ(dd_xfer(fmt::INTEGER, 14, &u64, 1, m1, 0), 0);
    EXPECT_EQ(u64, 4294967295u);
    std::uint32_t u32 = 0;
    EXPECT_EQ(dd_xfer(fmt::INTEGER, 13, &u32, 1, m1, 0), 0);
    EXPECT_EQ(u32, 4294967295u);
    // A two-byte -1 read as usertype 14 is sign-extended to all ones, unlike the four-byte case
    // above.
    EXPECT_EQ(dd_xfer(fmt::SHORT_INT, 14, &u64, 1, m1, 0), 0);
    EXPECT_EQ(u64, 0xFFFFFFFFFFFFFFFFu);
}

TEST(XferEdges, RawShortsCountBytesAndDropATail) {
    const unsigned char src[6] = {0x12, 0x34, 0xAB, 0xCD, 0x55, 0x66};
    std::uint16_t out[3] = {7, 7, 7};
    // With usertype 0 the count is in bytes. Count 5 covers two whole shorts, the odd fifth byte
    // is dropped, and out[2] keeps its 7.
    EXPECT_EQ(dd_xfer(fmt::SHORT_INT, 0, out, 5, src, 0), 0);
    // The value equals the big-endian reading {0x12, 0x34}, so each short is delivered in host
    // order.
    EXPECT_EQ(out[0], 0x1234);
    EXPECT_EQ(out[1], 0xABCD);
    EXPECT_EQ(out[2], 7);
}

TEST(XferEdges, RawElementsByFormat) {
    struct Case {
        std::uint32_t format;
        std::uint32_t count, offset;
        int result;
        std::size_t written; // bytes
        std::size_t width;   // reversed unit, 1 for plain copies
        std::size_t skip;    // bytes before the first element read
    };
    // Counts are bytes, and only whole elements are written. For example, SHORT_INT count 7 writes
    // 6 bytes, U_INTEGER 9 writes 8, LONGLONG 15 writes 8 and IEEE_FLOAT 3 writes nothing. Offsets
    // count elements: CHAR_72 offset 1 skips 72 bytes and U_SHORT offset 5 skips 10.
    const Case cases[] = {
        {fmt::BYTE, 5, 3, 0, 5, 1, 3},           {fmt::CHAR, 4, 2, 0, 4, 1, 2},
        {fmt::CHAR_8, 12, 1, 0, 12, 1, 8},       {fmt::CHAR_72, 3, 1, 0, 3, 1, 72},
        {fmt::SHORT_INT, 7, 1, 0, 6, 2, 2},      {fmt::LOGICAL, 4, 0, 0, 4, 2, 0},
        {fmt::U_SHORT, 2, 5, 0, 2, 2, 10},       {fmt::INTEGER, 40, 1, 0, 40, 4, 4},
        {fmt::U_INTEGER, 9, 0, 0, 8, 4, 0},      {fmt::IEEE_FLOAT, 3, 0, 0, 0, 4, 0},
        {fmt::IEEE_DOUBLE, 16, 2, 0, 16, 8, 16}, {fmt::LONGLONG, 15, 0, 0, 8, 8, 0},
        {fmt::U_LONGLONG, 24, 1, 0, 24, 8, 8},   {fmt::CHAR_REAL, 16, 0, 7, 0, 1, 0},
        {fmt::IBM_REAL, 4, 0, 7, 0, 1, 0},       {fmt::IBM_DOUBLE, 6, 0, 7, 0, 1, 0},
    };
    const Bytes src = sample_bytes(512, 9);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        Bytes dst(128, sentinel);
        // Every raw read uses usertype 0. The text and IBM formats return 7 and must leave dst all
        // sentinel.
        EXPECT_EQ(dd_xfer(c.format, 0, dst.data(), c.count, src.data(), c.offset), c.result);
        Bytes want(128, sentinel);
        for (std::size_t i = 0; i < c.written; ++i) {
            // Written byte i belongs to element e at byte b. Its source is byte width-1-b of that
            // stored element. For example, for INTEGER with skip 4, written byte 0 comes from
            // src[7].
            std::size_t e = i / c.width, b = i % c.width;
            want[i] = src[c.skip + e * c.width + (c.width - 1 - b)];
        }
        EXPECT_EQ(dst, want);
    }
}

TEST(XferEdges, CharacterStringsAreFilledWithNul) {
    const char stored[] = "ABCDEFGH"
                          "XY\0QRSTU"
                          "12345678"
                          "tail....";
    Bytes dst(32, sentinel);
    // Usertype 6 on CHAR_8 reads whole 8-byte strings. The NUL in the second field zero-fills the
    // rest of that field instead of copying QRSTU.
    EXPECT_EQ(dd_xfer(fmt::CHAR_8, 6, dst.data(), 3, stored, 0), 0);
    const unsigned char want[] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'X', 'Y', 0,   0,
                                  0,   0,   0,   0,   '1', '2', '3', '4', '5', '6', '7', '8'};
    EXPECT_EQ(0, std::memcmp(dst.data(), want, sizeof want));
    // Exactly 3 × 8 bytes are written, and no terminator is added after the last string.
    EXPECT_EQ(Bytes(dst.begin() + 24, dst.end()), Bytes(8, sentinel));
    // The offset of a string read counts bytes.
    Bytes tail(16, sentinel);
    // Offset 24 lands on the fourth field. Counted as elements it would point 192 bytes in, past
    // the array.
    EXPECT_EQ(dd_xfer(fmt::CHAR_8, 6, tail.data(), 1, stored, 24), 0);
    EXPECT_EQ(0, std::memcmp(tail.data(), "tail....", 8));
    EXPECT_EQ(tail[8], sentinel);
    // Single characters are copied as they are.
    char one[4] = {'z', 'z', 'z', 'z'};
    // For single characters the NUL is copied like any other byte and nothing after it is cleared.
    // The fourth output byte is left alone.
    EXPECT_EQ(dd_xfer(fmt::CHAR, 6, one, 3, stored + 8, 1), 0);
    EXPECT_EQ(std::string(one, 4), std::string("Y\0Qz", 4));
}

TEST(XferEdges, CharacterBlockCopiesBytes) {
    const char stored[] = "0123456789\0abc";
    char out[8] = {};
    // With usertype 7 the count and offset are both bytes: 6 bytes from position 7, embedded NUL
    // included.
    EXPECT_EQ(dd_xfer(fmt::CHAR, 7, out, 6, stored, 7), 0);
    EXPECT_EQ(std::string(out, 6), std::string("789\0ab", 6));
    // A character code carries its length; the block copy takes it too.
    EXPECT_EQ(dd_xfer(fmt::CHAR_16, 7, out, 2, stored, 0), 0);
    EXPECT_EQ(std::string(out, 2), "01");
}

TEST(XferEdges, CharacterCodesOfNoKnownLengthAreRefused) {
    const char stored[80] = "abcdefgh";
    for (std::uint32_t len : {2u, 4u, 7u, 9u, 24u, 73u, 256u}) {
        // The length is stored minus one above the low byte, with base 2 below it. For example,
        // 256 gives 0xFF02.
        const std::uint32_t code = ((len - 1) << 8) + 2;
        for (std::uint32_t u : {0u, 6u, 7u}) {
            char out[16];
            std::memset(out, 'q', sizeof out);
            EXPECT_EQ(dd_xfer(code, u, out, 1, stored, 0), 7) << len << " " << u;
            // Refused even at count 0 and for every user type tried, with out kept as all 'q'.
            EXPECT_EQ(dd_xfer(code, u, out, 0, stored, 0), 7) << len << " " << u;
            EXPECT_EQ(std::string(out, 16), std::string(16, 'q'));
        }
    }
    // The accepted lengths, as in StoredLengths. out has room for 72 bytes.
    for (std::uint32_t len : {1u, 8u, 16u, 32u, 48u, 64u, 72u}) {
        char out[80];
        EXPECT_EQ(dd_xfer(((len - 1) << 8) + 2, 6, out, 1, stored, 0), 0) << len;
    }
}

TEST(XferEdges, NegativeOffsetAndMissingBuffersAreRefused) {
    const unsigned char src[8] = {0, 0, 0, 1, 0, 0, 0, 2};
    std::int32_t out[2] = {9, 9};
    // The element before src + 4 is readable, yet offset -1 is still refused.
    EXPECT_EQ(dd_xfer(fmt::INTEGER, 1, out, 1, src + 4, -1), 7);
    EXPECT_EQ(dd_xfer(fmt::INTEGER, 1, nullptr, 1, src, 0), 7);
    EXPECT_EQ(dd_xfer(fmt::INTEGER, 1, out, 1, nullptr, 0), 7);
    EXPECT_EQ(out[0], 9);
    // After the refusals out still holds 9. A valid read then gives 1 and 2 from the big-endian
    // words.
    EXPECT_EQ(dd_xfer(fmt::INTEGER, 1, out, 2, src, 0), 0);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
}

TEST(XferEdges, UnalignedSourcesAndDestinations) {
    const Bytes store = sample_bytes(2048, 5);
    // Covers all 64 pairs of source and destination misalignment from 0 to 7 bytes.
    for (std::size_t s = 0; s < 8; ++s)
        for (std::size_t d = 0; d < 8; ++d) {
            Bytes want;
            // IEEE_DOUBLE with usertype 2 is modeled by kind 24, double narrowed to float. The
            // offset of one element makes element i start at s + 8*(i+1).
            for (std::uint32_t i = 0; i < 100; ++i) model(24, store.data() + s + 8 * (i + 1), want);
            Bytes out(want.size() + 8, sentinel);
            ASSERT_EQ(dd_xfer(fmt::IEEE_DOUBLE, 2, out.data() + d, 100, store.data() + s, 1), 0);
            EXPECT_EQ(Bytes(out.begin() + d, out.begin() + d + want.size()), want) << s << d;
        }
}

// ---------------------------------------------------------------------------
// Text numbers (CHAR_REAL).

// Maps two pages and returns the start of the first; the second is
// inaccessible, so a read past the first page faults.
struct GuardedPage {
    // Page size comes from the system, so the boundary is real whatever the host page size is.
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    unsigned char *base = nullptr;
    GuardedPage() {
        void *p =
            mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(p, MAP_FAILED);
        base = static_cast<unsigned char *>(p);
        // The second page becomes inaccessible, so reading even one byte past end() crashes the
        // test instead of passing unnoticed.
        EXPECT_EQ(mprotect(base + page, page, PROT_NONE), 0);
    }
    ~GuardedPage() { munmap(base, 2 * page); }
    unsigned char *end() const { return base + page; }
};

TEST(XferText, NumbersAreScannedFromTheirSixteenCharacters) {
    // The second field's digits follow the first without a separator.
    const char stored[] = "  1.50000000E+02"
                          "1234567890123456"
                          "7.0             "
                          "-2.5e-3         ";
    float f[4] = {};
    EXPECT_EQ(dd_xfer(fmt::CHAR_REAL, 2, f, 4, stored, 0), 0);
    EXPECT_EQ(f[0], 150.0f);
    // 1234567890123456 as a float is the nearest single-precision value, which both sides compute
    // the same way.
    EXPECT_EQ(f[1], 1234567890123456.0f);
    EXPECT_EQ(f[2], 7.0f);
    EXPECT_EQ(f[3], -2.5e-3f);
    double d[2] = {};
    // For text numbers the offset counts 16-character fields, so offset 2 starts at "7.0".
    EXPECT_EQ(dd_xfer(fmt::CHAR_REAL, 3, d, 2, stored, 2), 0);
    EXPECT_EQ(d[0], 7.0);
    // Widened from the float: single precision.
    EXPECT_EQ(d[1], static_cast<double>(-2.5e-3f));
    EXPECT_NE(d[1], -2.5e-3);
}

TEST(XferText, FieldAtTheEndOfAMappingIsNotReadPastItsEnd) {
    GuardedPage g;
    // The field ends exactly at the protected page with no terminator after it, so any read past
    // its 16 bytes faults.
    std::memcpy(g.end() - 16, "3141592653589793", 16);
    float f = 0;
    EXPECT_EQ(dd_xfer(fmt::CHAR_REAL, 2, &f, 1, g.end() - 16, 0), 0);
    EXPECT_EQ(f, 3141592653589793.0f);
    double d = 0;
    // The field before the last one: six blanks, "1.25e+000", then a final '0' at its last byte.
    // The value reads as 1.25.
    std::memcpy(g.end() - 32, "      ", 6);
    std::memcpy(g.end() - 26, "1.25e+000", 9);
    std::memset(g.end() - 17, '0', 1);
    EXPECT_EQ(dd_xfer(fmt::CHAR_REAL, 3, &d, 1, g.end() - 32, 0), 0);
    EXPECT_EQ(d, 1.25);
    // With a 4096-byte page this is offset 255, byte 4080, the last field again. Read as a double
    // it holds the float value, showing the same single-precision parsing.
    EXPECT_EQ(dd_xfer(fmt::CHAR_REAL, 3, &d, 1, g.base, (g.page / 16) - 1), 0);
    EXPECT_EQ(d, 3141592653589793.0f);
}

TEST(XferText, AFieldHoldingNoNumberLeavesItsElement) {
    const char stored[] = "                "
                          "not a number    "
                          "42              ";
    float f[3] = {-1, -2, -3};
    // Blank and non-numeric fields leave their elements at -1 and -2, the call still returns 0,
    // and the following field is still converted.
    EXPECT_EQ(dd_xfer(fmt::CHAR_REAL, 2, f, 3, stored, 0), 0);
    EXPECT_EQ(f[0], -1);
    EXPECT_EQ(f[1], -2);
    EXPECT_EQ(f[2], 42);
    double d[3] = {-1, -2, -3};
    EXPECT_EQ(dd_xfer(fmt::CHAR_REAL, 3, d, 3, stored, 0), 0);
    EXPECT_EQ(d[0], -1);
    EXPECT_EQ(d[1], -2);
    EXPECT_EQ(d[2], 42);
}

// ---------------------------------------------------------------------------
// Offsets beyond 32-bit byte distances: a large reservation with one
// accessible page at the element the offset names.

struct FarPage {
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t span;
    unsigned char *base = nullptr;
    // Two extra pages give room for the second page open() unlocks past the last element.
    explicit FarPage(std::size_t bytes) : span(bytes + 2 * page) {
        void *p =
            mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p != MAP_FAILED) base = static_cast<unsigned char *>(p);
    }
    ~FarPage() {
        if (base) munmap(base, span);
    }
    // Makes the page(s) around byte `at` accessible and returns its address.
    unsigned char *open(std::size_t at) {
        // The page is rounded down, and two pages are opened so that an element starting near a
        // page end, up to 72 bytes, is readable.
        std::size_t first = at / page * page;
        EXPECT_EQ(mprotect(base + first, 2 * page, PROT_READ | PROT_WRITE), 0);
        return base + at;
    }
};

TEST(XferOffsets, LargestOffsetIsComputedInSixtyFourBits) {
    constexpr std::int32_t offset = std::numeric_limits<std::int32_t>::max();
    // The largest byte distance is offset × 72, about 1.5e11, so the reservation is sized for the
    // CHAR_72 read plus slack.
    FarPage far(std::size_t{offset} * 72 + 128);
    if (far.base == nullptr) GTEST_SKIP() << "no room for the address reservation";
    {
        // offset × 8 is about 1.7e10, beyond 2^32. A byte offset held in 32 bits would read the
        // wrong place.
        unsigned char *e = far.open(std::size_t{offset} * 8);
        const unsigned char one[8] = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
        std::memcpy(e, one, 8);
        double d = 0;
        EXPECT_EQ(dd_xfer(fmt::IEEE_DOUBLE, 3, &d, 1, far.base, offset), 0);
        EXPECT_EQ(d, 1.0);
    }
    {
        unsigned char *e = far.open(std::size_t{offset} * 72);
        std::memset(e, 'x', 72);
        char out[72];
        // The raw count is in bytes, so 72 reads the single element at that offset.
        EXPECT_EQ(dd_xfer(fmt::CHAR_72, 0, out, 72, far.base, offset), 0);
        EXPECT_EQ(std::string(out, 72), std::string(72, 'x'));
    }
    {
        unsigned char *e = far.open(std::size_t{offset} * 16);
        // The text field sits at offset × 16, since the offset counts 16-character fields.
        std::memcpy(e, "-6.5            ", 16);
        float f = 0;
        EXPECT_EQ(dd_xfer(fmt::CHAR_REAL, 2, &f, 1, far.base, offset), 0);
        EXPECT_EQ(f, -6.5f);
    }
}

// ---------------------------------------------------------------------------
// Host-side conversion between user types.

TEST(XferHost, SupportedPairsConvert) {
    // Values chosen at precision edges. 16777217 = 2^24+1 has no float, so it rounds to 16777216.
    // 9007199254740993 = 2^53+1 rounds to 9007199254740992 as a double. 2147483647 becomes
    // 2147483648.0f.
    const std::int32_t i32[3] = {-3, 16777217, 2147483647};
    const float f32[3] = {1.5f, -0.0f, 3.4e38f};
    const double f64[3] = {0.1, -2.5, 1e300};
    const std::int64_t i64[3] = {-1, 9007199254740993, std::numeric_limits<std::int64_t>::min()};
    const std::int16_t i16[3] = {-32768, -1, 32767};
    const std::uint16_t u16[3] = {0, 65535, 32768};
    const std::uint32_t u32[3] = {4294967295u, 16777217u, 2147483648u};
    const std::uint64_t u64[3] = {0xFFFFFFFFFFFFFFFF, 9007199254740993u, 0x8000000000000001};

    // The output is pre-filled with 0x5A and compared with memcmp, so the sign of -0.0 counts and
    // a short write shows up as leftover pattern. T follows want's element type.
    auto check = [](std::uint32_t from, std::uint32_t to, const void *src, const auto &want) {
        using T = std::decay_t<decltype(want[0])>;
        T out[3];
        std::memset(out, 0x5A, sizeof out);
        EXPECT_EQ(convertUtoU(from, to, src, out, 3), 1) << from << "->" << to;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(std::memcmp(&out[i], &want[i], sizeof(T)), 0)
                << from << "->" << to << " " << i;
    };
    // Identity pairs must copy every element bit for bit.
    check(1, 1, i32, i32);
    check(2, 2, f32, f32);
    check(13, 13, u32, u32);
    check(3, 3, f64, f64);
    check(10, 10, i64, i64);
    check(14, 14, u64, u64);
    check(11, 11, i16, i16);
    check(12, 12, u16, u16);
    check(1, 2, i32, std::array<float, 3>{-3.0f, 16777216.0f, 2147483648.0f});
    check(1, 3, i32, std::array<double, 3>{-3.0, 16777217.0, 2147483647.0});
    check(1, 10, i32, std::array<std::int64_t, 3>{-3, 16777217, 2147483647});
    check(2, 3, f32, std::array<double, 3>{1.5, -0.0, double{3.4e38f}});
    // 1e300 has no finite float, so narrowing gives infinity.
    check(3, 2, f64, std::array<float, 3>{0.1f, -2.5f, std::numeric_limits<float>::infinity()});
    check(10, 3, i64, std::array<double, 3>{-1.0, 9007199254740992.0, -9223372036854775808.0});
    check(11, 1, i16, std::array<std::int32_t, 3>{-32768, -1, 32767});
    check(11, 2, i16, std::array<float, 3>{-32768.0f, -1.0f, 32767.0f});
    check(11, 3, i16, std::array<double, 3>{-32768.0, -1.0, 32767.0});
    check(12, 13, u16, std::array<std::uint32_t, 3>{0, 65535, 32768});
    check(12, 14, u16, std::array<std::uint64_t, 3>{0, 65535, 32768});
    check(12, 2, u16, std::array<float, 3>{0.0f, 65535.0f, 32768.0f});
    check(12, 3, u16, std::array<double, 3>{0.0, 65535.0, 32768.0});
    check(13, 14, u32, std::array<std::uint64_t, 3>{4294967295u, 16777217u, 2147483648u});
    check(13, 2, u32, std::array<float, 3>{4294967296.0f, 16777216.0f, 2147483648.0f});
    check(13, 3, u32, std::array<double, 3>{4294967295.0, 16777217.0, 2147483648.0});
    check(
        14, 2, u64,
        std::array<float, 3>{18446744073709551616.0f, 9007199254740992.0f, 9223372036854775808.0f});
    check(14, 3, u64,
          std::array<double, 3>{18446744073709551616.0, 9007199254740992.0, 9223372036854775808.0});

    char bytes[5] = "abcd", out[5] = {};
    // Usertypes 0 and 6 copy bytes. out is zeroed first so EXPECT_STREQ sees a terminated string,
    // and count 3 copies only "abc".
    EXPECT_EQ(convertUtoU(0, 0, bytes, out, 4), 1);
    EXPECT_STREQ(out, "abcd");
    std::memset(out, 0, sizeof out);
    EXPECT_EQ(convertUtoU(6, 6, bytes, out, 3), 1);
    EXPECT_STREQ(out, "abc");
}

TEST(XferHost, EveryOtherPairIsRefusedAndWritesNothing) {
    // The same 28 pairs that SupportedPairsConvert checks. Every other pair must be refused.
    const std::set<std::pair<int, int>> supported = {
        {0, 0},   {6, 6},   {1, 1},   {2, 2},  {13, 13}, {3, 3},   {10, 10},
        {14, 14}, {11, 11}, {12, 12}, {1, 2},  {1, 3},   {1, 10},  {2, 3},
        {3, 2},   {10, 3},  {11, 1},  {11, 2}, {11, 3},  {12, 13}, {12, 14},
        {12, 2},  {12, 3},  {13, 14}, {13, 2}, {13, 3},  {14, 2},  {14, 3}};
    const double src[4] = {1, 2, 3, 4};
    // Types 15 and 16 fall outside UtoU. They are checked only through convertUtoU, which must
    // refuse them without indexing the table.
    for (std::uint32_t from = 0; from < 17; ++from)
        for (std::uint32_t to = 0; to < 17; ++to) {
            const bool ok = from < 15 && to < 15 && supported.count({int(from), int(to)});
            if (from < 15 && to < 15) {
                EXPECT_EQ(UtoU[from][to] != 0, ok) << from << "->" << to;
            }
            Bytes dst(64, sentinel);
            // convertUtoU returns 1 on success and 0 on refusal, unlike dd_xfer, which returns 0
            // on success.
            EXPECT_EQ(convertUtoU(from, to, src, dst.data(), 4), ok ? 1 : 0) << from << "->" << to;
            if (!ok) {
                EXPECT_EQ(dst, Bytes(64, sentinel)) << from << "->" << to;
            }
        }
}

// ---------------------------------------------------------------------------
// The string helpers.

TEST(XferStrings, FortranToCString) {
    struct Case {
        std::string src;
        int srclen, dstsize;
        std::string want;
    };
    // Trailing blanks of the srclen-character field are dropped, and an all-blank, empty or
    // negative-length field gives a single blank. Copying stops at a NUL, and the blanks before a
    // NUL are kept. The result is cut to dstsize-1 characters plus a NUL.
    const Case cases[] = {
        {"ABC     ", 8, 9, "ABC"},
        {"        ", 8, 9, " "},
        {"ABCDEFGHIJKL", 12, 9, "ABCDEFGH"},
        {"ABCDEFGH", 8, 9, "ABCDEFGH"},
        {"AB", 2, 9, "AB"},
        {"", 0, 9, " "},
        {std::string("AB  \0xyz", 8), 8, 9, "AB  "},
        {std::string("\0BCD", 4), 4, 9, ""},
        {"A B     ", 8, 9, "A B"},
        {"XYZ", 3, 3, "XY"},
        {"XYZ", 3, 2, "X"},
        {"XYZ", 3, 1, ""},
        {" X", 2, 9, " X"},
        {"ABC", -4, 9, " "},
    };
    for (const Case &c : cases) {
        char dst[16];
        std::memset(dst, '#', sizeof dst);
        int n = f2cstring(c.src.data(), dst, c.srclen, c.dstsize);
        // The return value is the length of the C string produced.
        EXPECT_EQ(n, static_cast<int>(c.want.size())) << c.src << "/" << c.dstsize;
        EXPECT_EQ(std::string(dst), c.want) << c.src << "/" << c.dstsize;
        // The byte at dstsize must keep its '#', so no more than dstsize bytes are written,
        // terminator included.
        EXPECT_EQ(dst[c.dstsize], '#') << "wrote past dstsize " << c.dstsize;
    }
    char untouched = '#';
    // dstsize 0 writes nothing at all and returns 0.
    EXPECT_EQ(f2cstring("ABC", &untouched, 3, 0), 0);
    EXPECT_EQ(untouched, '#');
}

TEST(XferStrings, CStringToBlankPadded) {
    struct Case {
        const char *src;
        int size;
        std::string want; // size bytes including the NUL
    };
    // Fills to size-1 with blanks and puts a NUL at size-1, cutting longer input. Size 1 leaves
    // only the NUL.
    const Case cases[] = {
        {"AB", 9, std::string("AB      \0", 9)}, {"ABCDEFGHIJ", 9, std::string("ABCDEFGH\0", 9)},
        {"", 4, std::string("   \0", 4)},        {"XYZ", 1, std::string("\0", 1)},
        {"XYZ", 4, std::string("XYZ\0", 4)},
    };
    for (const Case &c : cases) {
        char dst[16];
        std::memset(dst, '#', sizeof dst);
        copyfill(dst, c.src, c.size);
        EXPECT_EQ(std::string(dst, c.size), c.want) << c.src << "/" << c.size;
        EXPECT_EQ(dst[c.size], '#');
    }
    char untouched = '#';
    // Size 0 leaves the destination untouched.
    copyfill(&untouched, "ABC", 0);
    EXPECT_EQ(untouched, '#');
}

// ---------------------------------------------------------------------------
// Every kernel against the portable one, on the same random inputs.

void fill_random(Bytes &b, std::mt19937_64 &rng) {
    std::size_t i = 0;
    // Whole 64-bit draws fill 8 bytes at a time. The tail takes one draw per byte, so every size
    // is filled from the same sequence.
    for (; i + 8 <= b.size(); i += 8) {
        std::uint64_t r = rng();
        std::memcpy(b.data() + i, &r, 8);
    }
    for (; i < b.size(); ++i) b[i] = static_cast<unsigned char>(rng());
}

// Bytes one element of a numeric kind becomes.
std::size_t dst_width_of(unsigned kind) {
    // Measures output width from what the model appends. For example, kind 41 makes 8 bytes from a
    // 2-byte element.
    Bytes out;
    static const unsigned char zero[8] = {};
    model(kind, zero, out);
    return out.size();
}

// Through every accepted numeric cell, at sizes around the vector widths and
// block lengths, with misaligned sources and destinations.
TEST(XferKernels, AllKernelsAgreeWithThePortableOne) {
    const auto kernels = xf::available_kernels();
    ASSERT_FALSE(kernels.empty());
    // The portable kernel must be listed first and always available, since it produces the
    // reference output.
    ASSERT_EQ(kernels[0], xf::Kernel::portable);
    if (kernels.size() == 1) GTEST_SKIP() << "only the portable kernel runs here";
    // A fixed seed makes the sizes, shifts and data reproducible from run to run.
    std::mt19937_64 rng(20240611);
    for (const Cell &c : all_cells()) {
        if (!numeric(c.kind)) continue;
        const std::size_t sw = width_of(c.kind), dw = dst_width_of(c.kind);
        // Sizes on and around 16, 256 and 4096, plus a large one, exercise the vector bodies and
        // their remainders.
        for (std::size_t n : {1, 15, 16, 17, 255, 257, 4097, 70001}) {
            const std::size_t src_shift = rng() % 8, dst_shift = rng() % 8;
            Bytes store(n * sw + src_shift);
            fill_random(store, rng);
            // Checked kinds get only in-range elements, so every call here should return 0 rather
            // than -2.
            if (checked_kind(c.kind)) {
                Bytes body(store.begin() + src_shift, store.end());
                make_non_negative(body, sw);
                std::copy(body.begin(), body.end(), store.begin() + src_shift);
            }
            Bytes want(n * dw + dst_shift, sentinel);
            {
                KernelGuard g(xf::Kernel::portable);
                ASSERT_EQ(dd_xfer(c.format, c.usertype, want.data() + dst_shift,
                                  static_cast<std::uint32_t>(n), store.data() + src_shift, 0),
                          0);
            }
            for (std::size_t k = 1; k < kernels.size(); ++k) {
                KernelGuard g(kernels[k]);
                Bytes got(n * dw + dst_shift, sentinel);
                ASSERT_EQ(dd_xfer(c.format, c.usertype, got.data() + dst_shift,
                                  static_cast<std::uint32_t>(n), store.data() + src_shift, 0),
                          0);
                // Comparing with == keeps a failure message to the trace, instead of printing
                // every byte of both buffers.
                ASSERT_TRUE(got == want)
                    << xf::kernel_name(kernels[k]) << " format " << c.format << " type "
                    << c.usertype << " n " << n << " shifts " << src_shift << "/" << dst_shift;
            }
        }
    }
}

// Every element operation over an output large enough for the staged
// non-temporal path: destinations aligned to the element (the staged path)
// and misaligned (the cached path), sources misaligned.
TEST(XferKernels, LargeOutputsAgreeWithThePortableOne) {
    namespace d = xf::detail;
    const auto kernels = xf::available_kernels();
    if (kernels.size() == 1) GTEST_SKIP() << "only the portable kernel runs here";
    std::mt19937_64 rng(77);
    for (std::size_t o = 0; o < d::op_count; ++o) {
        const auto op = static_cast<d::Op>(o);
        const auto w = d::widths(op);
        // Sized 777 elements past the point where output reaches stream_threshold bytes, so the
        // large-output path is entered.
        const std::size_t n = d::stream_threshold / w.dst + 777;
        Bytes store(n * w.src + 3);
        fill_random(store, rng);
        // Odd ops get a destination aligned to the element width. Even ops get a destination one
        // byte off, so both paths are covered across the ops.
        const std::size_t dst_shift = o % 2 ? w.dst : 1;
        Bytes want(n * w.dst + dst_shift, sentinel);
        // convert is called directly, so unsanitized random input goes through each op with no
        // range check in the way.
        d::kernel_set(xf::Kernel::portable)
            ->convert(op, want.data() + dst_shift, store.data() + 3, n);
        for (std::size_t k = 1; k < kernels.size(); ++k) {
            Bytes got(n * w.dst + dst_shift, sentinel);
            d::kernel_set(kernels[k])->convert(op, got.data() + dst_shift, store.data() + 3, n);
            ASSERT_TRUE(got == want) << xf::kernel_name(kernels[k]) << " op " << o;
        }
    }
}

TEST(XferKernels, RangeChecksAgreeOnLargeInputs) {
    for (const auto kernel : xf::available_kernels()) {
        KernelGuard g(kernel);
        // The output exceeds stream_threshold bytes by 99 elements, so range checks are tested on
        // the large-output path too.
        const std::size_t n = xf::detail::stream_threshold / 4 + 99;
        // Each element is 0x11111111, below 2^31. Only the last element's top byte is changed
        // below.
        Bytes src(4 * n, 0x11);
        std::vector<std::int32_t> out(n, -9);
        // A top byte of 0x80 makes the last element 2^31 or more: the call must fail and every
        // output must keep -9.
        src[4 * (n - 1)] = 0x80;
        EXPECT_EQ(
            dd_xfer(fmt::U_INTEGER, 1, out.data(), static_cast<std::uint32_t>(n), src.data(), 0),
            -2)
            << xf::kernel_name(kernel);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::int32_t v) { return v == -9; }));
        // A top byte of 0x7F keeps it in range, so the call succeeds and the last element reads
        // 0x7F111111.
        src[4 * (n - 1)] = 0x7F;
        EXPECT_EQ(
            dd_xfer(fmt::U_INTEGER, 1, out.data(), static_cast<std::uint32_t>(n), src.data(), 0),
            0);
        EXPECT_EQ(out[0], 0x11111111);
        EXPECT_EQ(out[n - 1], 0x7F111111);
    }
}

TEST(XferKernels, ReverseElementsIsItsOwnInverse) {
    for (const auto kernel : xf::available_kernels()) {
        KernelGuard g(kernel);
        for (unsigned w : {2u, 4u, 8u}) {
            Bytes a = sample_bytes(w * 1001, w), b(a.size()), c(a.size());
            // The arguments are width, destination, source and element count. Each w-byte element
            // has its bytes reversed.
            xf::reverse_elements(w, b.data(), a.data(), 1001);
            // The first output byte is the last byte of the first element. The output at w × 1000
            // is the last byte of the whole input.
            EXPECT_EQ(b[0], a[w - 1]);
            EXPECT_EQ(b[w * 1000], a[w * 1001 - 1]);
            xf::reverse_elements(w, c.data(), b.data(), 1001);
            EXPECT_EQ(a, c);
        }
    }
}

TEST(XferKernels, ForcingAKernelThatDoesNotRunFails) {
    const auto avail = xf::available_kernels();
    for (auto k : {xf::Kernel::portable, xf::Kernel::avx2, xf::Kernel::avx512}) {
        const bool runs = std::find(avail.begin(), avail.end(), k) != avail.end();
        // The guard is built with the kernel already in force, so its use_kernel call must
        // succeed. It restores that kernel after each attempt.
        KernelGuard keep(xf::active_kernel());
        // use_kernel must report true exactly for kernels in the available list and false for the
        // rest.
        EXPECT_EQ(xf::use_kernel(k), runs) << xf::kernel_name(k);
        if (runs) {
            EXPECT_EQ(xf::active_kernel(), k);
        }
    }
}

} // namespace
