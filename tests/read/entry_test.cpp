// The shared steps of the dd entry points: the range rule, names, buffer
// lengths, 64-bit offsets and the reach of samples, records and status words.
#include "read_support.hpp"

#include "container/lookup.hpp"
#include "read/entry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>
#include <limits>

namespace sfkit::test {
namespace {

namespace fx = sfkit::fixtures;
namespace rd = sfkit::read;
// Every case reports under this routine code, so the expected error codes are built from it with
// dd_code.
constexpr std::uint8_t routine = err::dd::Signal;

// index_range turns the 1-based K1..K2 into a zero-based first index, the count asked for and the
// count delivered. Failing cases expect the error number passed as its fifth argument, here 4.
TEST(EntryRange, TheRuleInEveryCase) {
    struct Case {
        std::int64_t k1, k2, extent;
        rd::Past past;
        bool ok;
        std::uint64_t first, asked, n;
    } cases[] = {
        {1, 10, 10, rd::Past::lower, true, 0, 10, 10},
        {3, 5, 10, rd::Past::lower, true, 2, 3, 3},
        {10, 10, 10, rd::Past::lower, true, 9, 1, 1},
        {8, 2000000000, 10, rd::Past::lower, true, 7, 1999999993, 3}, // K2 lowered
        {8, 11, 10, rd::Past::refuse, false, 0, 0, 0},
        {0, 5, 10, rd::Past::lower, false, 0, 0, 0},
        {-3, 5, 10, rd::Past::lower, false, 0, 0, 0}, // below 1, like 0
        {1, 0, 10, rd::Past::lower, false, 0, 0, 0},
        {1, -1, 10, rd::Past::lower, false, 0, 0, 0},
        {6, 5, 10, rd::Past::lower, false, 0, 0, 0},
        {11, 12, 10, rd::Past::lower, false, 0, 0, 0},
        {1, 1, 0, rd::Past::lower, false, 0, 0, 0},
        {1, 1, -5, rd::Past::lower, false, 0, 0, 0}, // a negative extent holds nothing
        {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), 10,
         rd::Past::lower, false, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.k1 << ".." << c.k2 << " of " << c.extent);
        // The error starts at -1 so that the check below shows that building the Call clears it to
        // 0.
        std::int32_t error = -1;
        rd::Call call(&error, sfkit::err::Pack::Read, routine);
        EXPECT_EQ(error, 0);
        // Worked case 8..2000000000 of 10 with Past::lower: first = 8-1 = 7, asked =
        // 2000000000-8+1 = 1999999993, n = 10-7 = 3. With Past::refuse, 8..11 of 10 fails instead.
        auto r = rd::index_range(call, c.k1, c.k2, c.extent, 4, c.past);
        ASSERT_EQ(r.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(r->first, c.first);
            EXPECT_EQ(r->asked, c.asked);
            EXPECT_EQ(r->n, c.n);
            EXPECT_EQ(error, 0);
        } else {
            EXPECT_EQ(error, dd_code(routine, 4));
        }
    }
}

// Cases cover the name limits: at most 8 characters, cut at the first NUL, trailing blanks trimmed
// but one kept if all are blank. A longer given length fails with error number 2 even when the
// excess is blanks.
TEST(EntryNames, LengthTrimmingAndCase) {
    struct Case {
        std::string_view given;
        bool ok;
        const char *name;
    } cases[] = {
        {"SIG", true, "SIG"},
        {"SIG     ", true, "SIG"},
        {"ABCDEFGH", true, "ABCDEFGH"},
        {"        ", true, " "}, // a name of blanks keeps one
        {std::string_view("AB\0CD", 5), true, "AB"},
        {"", false, ""},
        {"ABCDEFGHI", false, ""},
        {"SIG      ", false, ""}, // the length as given counts, blanks too
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.given));
        std::int32_t error = 0;
        rd::Call call(&error, sfkit::err::Pack::Read, routine);
        auto n = rd::object_name(call, c.given);
        ASSERT_EQ(n.has_value(), c.ok);
        if (c.ok)
            EXPECT_EQ(n->view(), c.name);
        else
            EXPECT_EQ(error, dd_code(routine, 2));
    }
    // Case::upper upper-cases the name, and the default call keeps its case as given.
    std::int32_t error = 0;
    rd::Call call(&error, sfkit::err::Pack::Read, routine);
    EXPECT_EQ(rd::object_name(call, "sig1", 2, rd::Case::upper)->view(), "SIG1");
    EXPECT_EQ(rd::object_name(call, "sig1")->view(), "sig1");
}

// With type 6 the length counts bytes: 3 elements of 8 bytes need 24, so 23 is too short. With
// type 0 the 3 elements themselves are counted, and a negative length never holds anything.
TEST(EntryBuffers, LbufUnitsAndDeliveredLengths) {
    // Characters count bytes; user type 0 stored elements; others elements.
    EXPECT_TRUE(rd::lbuf_holds(24, 6, 3, 8));
    EXPECT_FALSE(rd::lbuf_holds(23, 6, 3, 8));
    EXPECT_TRUE(rd::lbuf_holds(3, 0, 3, 8));
    EXPECT_TRUE(rd::lbuf_holds(3, 3, 3, 4));
    EXPECT_FALSE(rd::lbuf_holds(2, 3, 3, 4));
    EXPECT_FALSE(rd::lbuf_holds(-1, 3, 0, 4));
    EXPECT_EQ(rd::lbuf_unit(0, 2), 2u);
    EXPECT_EQ(rd::lbuf_unit(6, 8), 1u);
    EXPECT_EQ(rd::lbuf_unit(3, 2), 8u);
    EXPECT_EQ(rd::delivered(6, 3, 8), 24);
    EXPECT_EQ(rd::delivered(0, 3, 8), 3);
    // mul_add is empty when a*b+c overflows 64 bits: 2^40 * 2^30 = 2^70 does, and so does 1*1 +
    // max. 3*4 + 5 gives 17.
    EXPECT_FALSE(rd::mul_add(std::uint64_t{1} << 40, std::uint64_t{1} << 30, 0));
    EXPECT_FALSE(rd::mul_add(1, 1, std::numeric_limits<std::uint64_t>::max()));
    EXPECT_EQ(rd::mul_add(3, 4, 5), 17u);
}

// run returns 0 and clears the error when the body succeeds. fail and warn yield their numbers
// under the routine code, even with a null error pointer. A thrown bad_alloc yields the number
// given as the third argument, 9. fortran_result maps 0 to 0 and any error code to 1.
TEST(EntryCall, CodesOfTheRunnerAndTheFortranResult) {
    std::int32_t error = -1;
    EXPECT_EQ(rd::run(&error, routine, 9, [](rd::Call &) {}), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(rd::run(&error, routine, 9, [](rd::Call &c) { c.fail(6); }), dd_code(routine, 6));
    EXPECT_EQ(rd::run(nullptr, routine, 9, [](rd::Call &c) { c.warn(1); }),
              dd_code(routine, 1, err::Severity::Warning));
    EXPECT_EQ(rd::run(&error, routine, 9, [](rd::Call &) { throw std::bad_alloc(); }),
              dd_code(routine, 9));
    EXPECT_EQ(rd::fortran_result(0), 0);
    EXPECT_EQ(rd::fortran_result(dd_code(routine, 6)), 1);
}

// Samples, records and status words are handed out only inside the data
// area as stated and inside the file.
TEST(EntryReach, SamplesRecordsAndStatusWords) {
    fx::Shotfile sf;
    sf.add("SIG", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("index_1", 4)
        .data(fx::be_f32({1, 2, 3, 4}));
    sf.add("GRP", fx::SIG_GROUP)
        .format(fx::IEEE_FLOAT)
        .set("index_1", 1)
        .set("index_2", 2)
        .data(fx::be_f32({1, 2}))
        .status_words({0, 0});
    // NEG declares a negative length, so none of its data, records or status words may be reached.
    sf.add("NEG", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("index_1", 1)
        .length(-4)
        .data(fx::be_f32({1}));
    OpenedShotfile file(sf);
    const int sfid = ww_get_sfid(file.diaref());
    auto sig = container::header_by_name(sfid, "SIG");
    auto grp = container::header_by_name(sfid, "GRP");
    auto neg = container::header_by_name(sfid, "NEG");
    ASSERT_TRUE(sig && grp && neg);
    // SIG stores 4 floats: 0+4 and 3+1 stay inside it, while 3+2 reaches a fifth element. A first
    // index of 2^62 fails rather than wrapping around.
    EXPECT_TRUE(rd::samples(*sig, fx::IEEE_FLOAT, 0, 4, 2));
    EXPECT_TRUE(rd::samples(*sig, fx::IEEE_FLOAT, 3, 1, 0));
    EXPECT_FALSE(rd::samples(*sig, fx::IEEE_FLOAT, 3, 2, 2));
    EXPECT_FALSE(rd::samples(*sig, fx::IEEE_FLOAT, std::uint64_t{1} << 62, 4, 2));
    EXPECT_FALSE(rd::samples(*sig, 0x0105, 0, 1, 2)); // no stored size
    EXPECT_FALSE(rd::samples(*neg, fx::IEEE_FLOAT, 0, 1, 2));
    // Records are bounded the same way: SIG passes with 2 and fails with 3, and NEG fails even at
    // 0.
    EXPECT_TRUE(rd::records(*sig, 2, 8));
    EXPECT_FALSE(rd::records(*sig, 3, 8));
    EXPECT_FALSE(rd::records(*neg, 0, 8));
    EXPECT_TRUE(rd::status_words(*grp, 0, 2));
    EXPECT_TRUE(rd::status_words(*grp, 1, 1));
    EXPECT_FALSE(rd::status_words(*grp, std::uint64_t{1} << 40, 1));
    EXPECT_FALSE(rd::status_words(*neg, 0, 1));
}

// A checked conversion (U_SHORT as 16-bit signed) of more elements than one
// raw piece holds: an element out of range at the very end leaves the whole
// buffer untouched, and raw copies of the same length arrive whole.
TEST(EntryTransfer, LongCheckedReadsFailWithoutWritingAnything) {
    // 2^25+3 elements, each stored as two bytes with the high byte first. The low byte of element
    // i is i & 0xFF.
    constexpr std::size_t n = (std::size_t{1} << 25) + 3;
    std::vector<unsigned char> stored(2 * n, 0);
    for (std::size_t i = 0; i < n; ++i) stored[2 * i + 1] = static_cast<unsigned char>(i);
    stored[2 * (n - 1)] = 0x9C; // 0x9C40 = 40000, above 32767

    std::vector<std::int16_t> out(n, -7);
    EXPECT_FALSE(rd::transfer(9 /* U_SHORT */, 11, out.data(), stored.data(), n));
    // Every element still holds -7, so the failed conversion wrote nothing.
    EXPECT_EQ(std::count(out.begin(), out.end(), std::int16_t{-7}), static_cast<long>(n));

    // With the high byte cleared, the last element is (n-1) & 0xFF = 2, within range, so the whole
    // conversion succeeds.
    stored[2 * (n - 1)] = 0;
    ASSERT_TRUE(rd::transfer(9, 11, out.data(), stored.data(), n));
    EXPECT_EQ(out[n - 1], static_cast<std::int16_t>((n - 1) & 0xFF));

    std::vector<std::uint16_t> raw(n, 0);
    // Type 0 copies the values unconverted: element n-2 arrives as (2^25+1) & 0xFF = 1.
    ASSERT_TRUE(rd::transfer(9, 0, raw.data(), stored.data(), n));
    EXPECT_EQ(raw[n - 2], (n - 2) & 0xFF);
}

} // namespace
} // namespace sfkit::test
