// wwtbase and the condensing of time vectors: the error rows in order, the
// ascending check, and the burst rules (a growing step ends a burst, a
// shrinking one never does; a burst of one point has spacing 0; more bursts
// than the area or the 16-bit count hold are refused).
#include "write_support.hpp"

#include "common/bytes.hpp"

#include <sfkit/container.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace sfkit::test {
namespace {

namespace fx = sfkit::fixtures;

// Builds the code wwtbase is expected to return for row n of its Tbase error group at severity s.
// Most checks below expect Error; the repeated store expects a Warning.
constexpr int tb_err(int n, err::Severity s = err::Severity::Error) {
    return ww_code(err::ww::Tbase, static_cast<std::uint8_t>(n), s);
}
// Byte offsets into a time base's object header: data_format and burstcount are read with i16,
// n_steps with i32.
constexpr std::size_t data_format = 40, burstcount = 42, n_steps = 60;
// Above the 65535 a 16-bit burst count can hold, so BIGCT's area, reserved for 70000 records of 24
// bytes, is never what limits it.
constexpr int big_steps = 70000;

// ADCT has timebase_type 0, which wwtbase refuses with row 5. DTB and LTB have type 2 and take
// four plain doubles or 64-bit integers. BIGCT and FCT have type 5 and are condensed into 24-byte
// burst records, and FCT's 4000 bytes hold 166 of them.
fx::Shotfile tbase_file() {
    fx::Shotfile sf = standard_file();
    // room is the number of data bytes reserved for the object.
    auto tb = [&](const char *name, std::uint16_t format, int kind, int steps,
                  std::size_t room) -> fx::Object & {
        return sf.add(name, fx::TIME_BASE)
            .format(format)
            .set("timebase_type", kind)
            .set("n_steps", steps)
            .reserve(room);
    };
    tb("ADCT", fx::IEEE_FLOAT, 0, 4, 16);
    tb("DTB", fx::IEEE_DOUBLE, 2, 4, 32);
    tb("LTB", fx::LONGLONG, 2, 4, 32);
    tb("BIGCT", fx::IEEE_DOUBLE, 5, big_steps, std::size_t{big_steps} * 24);
    tb("FCT", fx::IEEE_FLOAT, 5, 1000, 4000);
    return sf;
}

// A condensed record as stored.
struct Burst {
    // begin is at byte 0 of a 24-byte record, count at 8 and step at 16; bytes 12 to 15 are not
    // read.
    double begin;
    std::uint32_t count;
    double step;
};

// Each test gets its own work directory holding the tbase_file template and a write handle on it,
// opened with Writer's default arguments.
class TbaseTest : public ::testing::Test {
  protected:
    WriteSite site;
    std::unique_ptr<Writer> w;
    int error = 0;

    void SetUp() override {
        site.put_template(tbase_file());
        w = std::make_unique<Writer>();
        ASSERT_EQ(w->error(), 0);
    }
    // Resetting here ends the handle, purged by Writer's destructor, before the site leaves the
    // work directory.
    void TearDown() override { w.reset(); }
    int ref() const { return w->diaref(); }
    // The count is read as unsigned 16 bits so that counts above 32767 do not turn negative, and
    // that many 24-byte records are walked from the start of the data area.
    std::vector<Burst> bursts(const std::string &tb) const {
        std::vector<Burst> out;
        const unsigned char *p = w->data(tb);
        for (int i = 0; i < static_cast<std::uint16_t>(w->i16(tb, burstcount)); ++i, p += 24)
            out.push_back({bytes::load_f64(p), bytes::load_u32(p + 8), bytes::load_f64(p + 16)});
        return out;
    }
};

// Each case fails one check while passing every check of earlier rows, so the expected row shows
// which check comes first. For example, "not ascending before condensable" returns row 10, not 15,
// so the order check on the int64 vector runs before integers are refused for a condensed base.
TEST_F(TbaseTest, ErrorRowsInOrder) {
    const float up[4] = {0, 1, 2, 3};
    const float flat[4] = {0, 1, 3, 3};
    const std::int64_t ints[4] = {1, 2, 3, 4};
    const std::int64_t down[4] = {4, 3, 2, 1};
    struct Case {
        const char *label;
        const char *name;
        int type, length, stride;
        const void *data;
        int expected;
    };
    const Case cases[] = {
        {"name", "", 2, 4, 1, up, tb_err(2)},
        {"missing", "NOPE", 2, 4, 1, up, tb_err(3)},
        {"not a time base", "SIG", 2, 4, 1, up, tb_err(3)},
        {"kind ADC_intern", "ADCT", 2, 4, 1, up, tb_err(5)},
        {"length 0", "DTB", 2, 0, 1, up, tb_err(4)},
        {"beyond n_steps", "DTB", 2, 5, 1, up, tb_err(4)},
        {"stride 0", "DTB", 2, 4, 0, up, tb_err(4)},
        {"type", "DTB", 77, 4, 1, up, tb_err(8)},
        {"two equal neighbours", "TIME", 2, 4, 1, flat, tb_err(10)},
        {"not ascending before condensable", "FCT", 10, 4, 1, down, tb_err(10)},
        {"integers cannot be condensed", "FCT", 10, 4, 1, ints, tb_err(15)},
        {"float into double", "DTB", 2, 4, 1, up, tb_err(7)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(wwtbase(&error, ref(), c.name, c.type, c.length, c.data, c.stride), c.expected);
    }
    // A reference of 0 gives row 1.
    EXPECT_EQ(wwtbase(&error, 0, "TIME", 2, 4, up, 1), tb_err(1));
    // None of the refused calls above touched DTB: its status is still -1 and its n_steps the
    // template's 4.
    EXPECT_EQ(w->status("DTB"), -1);
    EXPECT_EQ(w->i32("DTB", n_steps), 4);
}

TEST_F(TbaseTest, TheFirstPairOutOfOrderIsLogged) {
    const std::size_t mark = log_size();
    const float flat[5] = {0, 1, 3, 3, 4};
    // flat[2] and flat[3] are both 3, so index 2 is logged. Floats appear with eight decimals;
    // LTB's int64 values below appear as plain integers.
    EXPECT_EQ(wwtbase(&error, ref(), "TIME", 2, 5, flat, 1), tb_err(10));
    EXPECT_NE(log_since(mark).find("WWTBASE: wrong value at index==2; value(3.00000000) >= "
                                   "following value(3.00000000)\n"),
              std::string::npos);
    const std::int64_t down[4] = {5, 6, 4, 7};
    EXPECT_EQ(wwtbase(&error, ref(), "LTB", 10, 4, down, 1), tb_err(10));
    EXPECT_NE(
        log_since(mark).find("WWTBASE: wrong value at index==1; value(6) >= following value(4)\n"),
        std::string::npos);
    // Condensed times are checked in the pass that finds their bursts, and
    // out of order is found even past too many bursts.
    const double dup[4] = {0, 1, 1, 2};
    EXPECT_EQ(wwtbase(&error, ref(), "FCT", 3, 4, dup, 1), tb_err(10));
    EXPECT_NE(log_since(mark).find("index==1; value(1.00000000) >= following value(1.00000000)"),
              std::string::npos);
    // 600 squares make 599 bursts, far more than FCT's 166. With equal values at 589 and 590 the
    // call still returns row 10, and it returns row 14 once the value is restored.
    std::vector<double> many(600);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = double(i) * double(i);
    many[590] = many[589];
    EXPECT_EQ(wwtbase(&error, ref(), "FCT", 3, 600, many.data(), 1), tb_err(10));
    many[590] = 590.0 * 590.0;
    EXPECT_EQ(wwtbase(&error, ref(), "FCT", 3, 600, many.data(), 1), tb_err(14));
    // Every stride-th value is the vector.
    const double strided[6] = {0, 9, 1, -9, 2, 0};
    // Length 3 with stride 2 takes indices 0, 2 and 4, giving 0, 1, 2. Reading the -9 at index 3
    // would break the order, so a result of 0 shows the skipped values are never checked.
    EXPECT_EQ(wwtbase(&error, ref(), "DTB", 3, 3, strided, 2), 0);
    EXPECT_EQ(w->i32("DTB", n_steps), 3);
}

TEST_F(TbaseTest, ADatablockIsStoredAndItsLengthRecorded) {
    const double t[3] = {0.5, 0.75, 1.0};
    EXPECT_EQ(wwtbase(&error, ref(), "TIME", 3, 3, t, 1), 0);
    EXPECT_EQ(w->i32("TIME", n_steps), 3);
    EXPECT_EQ(w->status("TIME"), 0);
    // TIME is IEEE_FLOAT in standard_file, so the doubles are narrowed; element 1 sits at byte 4
    // and reads back as 0.75f.
    EXPECT_EQ(bytes::load_f32(w->data("TIME") + 4), 0.75f);
    // A second store into the same time base gives row 1 as a Warning.
    EXPECT_EQ(wwtbase(&error, ref(), "TIME", 3, 3, t, 1), tb_err(1, err::Severity::Warning));
    // A refused transfer leaves the header as it was.
    const std::int32_t ints[4] = {1, 2, 3, 4};
    // int32 values into the double DTB are refused with row 7, the same row as float into double.
    EXPECT_EQ(wwtbase(&error, ref(), "DTB", 1, 3, ints, 1), tb_err(7));
    EXPECT_EQ(w->i32("DTB", n_steps), 4);
    EXPECT_EQ(w->status("DTB"), -1);
}

TEST_F(TbaseTest, EquidistantFloatsCondenseToOneBurst) {
    std::vector<float> t(1000);
    for (int i = 0; i < 1000; ++i) t[static_cast<std::size_t>(i)] = 0.001f * static_cast<float>(i);
    // Every step is 0.001f, so no step grows and all 1000 points form one burst.
    EXPECT_EQ(wwtbase(&error, ref(), "FCT", 2, 1000, t.data(), 1), 0);
    EXPECT_EQ(w->status("FCT"), 0);
    EXPECT_EQ(w->i32("FCT", n_steps), 1000);
    // After condensing, the format word reads 12.
    EXPECT_EQ(static_cast<std::uint16_t>(w->i16("FCT", data_format)), 12);
    auto b = bursts("FCT");
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].begin, 0.0);
    EXPECT_EQ(b[0].count, 1000u);
    // A tolerance is needed because 0.001f * i is not exact in float.
    EXPECT_NEAR(b[0].step, 0.001, 1e-9);
}

struct BurstCase {
    const char *label;
    std::vector<double> t;
    std::vector<Burst> expected;
};

// A burst ends before any step larger than the step before it, and that larger step is still what
// the next step is compared with. Traced on {0, 1, 3, 6, 7, 8}, the steps are 1, 2, 3, 1, 1: 2 > 1
// ends {0, 1}, 3 > 2 leaves 3 alone, and 1, 1 keep 6, 7, 8 together. The stored step is span /
// (count - 1), e.g. (8 - 6) / 2 = 1, and 0 for a single point.
TEST_F(TbaseTest, BurstRules) {
    std::vector<double> two_runs;
    for (int i = 0; i < 100; ++i) two_runs.push_back(0.001 * i);
    for (int i = 0; i < 100; ++i) two_runs.push_back(0.2 + 0.001 * i);
    std::vector<double> shrinking;
    for (int i = 0; i < 50; ++i) shrinking.push_back(1.0 - std::pow(0.9, i));
    const BurstCase cases[] = {
        {"two runs with a longer gap", two_runs, {{0, 100, 0.099 / 99}, {0.2, 100, 0.099 / 99}}},
        {"a shrinking step never ends a burst",
         shrinking,
         {{0, 50, (1.0 - std::pow(0.9, 49)) / 49}}},
        {"a last burst of one point", {0, 1, 2, 10}, {{0, 3, 1}, {10, 1, 0}}},
        {"one point", {4}, {{4, 1, 0}}},
        {"bursts of one point inside", {0, 1, 3, 6, 7, 8}, {{0, 2, 1}, {3, 1, 0}, {6, 3, 1}}},
    };
    for (const BurstCase &c : cases) {
        SCOPED_TRACE(c.label);
        // A new handle is used per case, since a second store into BIGCT would be refused with the
        // row-1 warning.
        Writer fresh("KYRD", "TST", 12346);
        ASSERT_EQ(fresh.error(), 0);
        EXPECT_EQ(wwtbase(&error, fresh.diaref(), "BIGCT", 3, static_cast<int>(c.t.size()),
                          c.t.data(), 1),
                  0);
        std::vector<Burst> got;
        const unsigned char *p = fresh.data("BIGCT");
        for (int i = 0; i < static_cast<std::uint16_t>(fresh.i16("BIGCT", burstcount));
             ++i, p += 24)
            got.push_back({bytes::load_f64(p), bytes::load_u32(p + 8), bytes::load_f64(p + 16)});
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_DOUBLE_EQ(got[i].begin, c.expected[i].begin);
            EXPECT_EQ(got[i].count, c.expected[i].count);
            EXPECT_NEAR(got[i].step, c.expected[i].step, 1e-12);
            EXPECT_FALSE(std::isnan(got[i].step));
        }
        // The library's own functions agree.
        int n = 0;
        // DD_ctb_analyze returns 1 for a condensable vector and sets n to its burst count.
        // DD_vect2ctb fills n records and returns their number, and DD_ctbcheck accepts them, so
        // the library and wwtbase must split the vector alike.
        EXPECT_EQ(DD_ctb_analyze(c.t.data(), 3, static_cast<int>(c.t.size()), 1, &n), 1);
        EXPECT_EQ(n, static_cast<int>(c.expected.size()));
        std::vector<condtb> recs(static_cast<std::size_t>(n));
        EXPECT_EQ(DD_vect2ctb(c.t.data(), 3, static_cast<int>(c.t.size()), 1, recs.data()), n);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(recs[static_cast<std::size_t>(i)].count,
                      got[static_cast<std::size_t>(i)].count);
        EXPECT_EQ(DD_ctbcheck(recs.data(), n), 0);
    }
}

TEST_F(TbaseTest, MoreBurstsThanTheAreaOrTheCountHoldAreRefused) {
    // Every interior point of squares ends a burst: n - 1 bursts.
    auto squares = [](int n) {
        std::vector<double> t(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) t[static_cast<std::size_t>(i)] = double(i) * i;
        return t;
    };
    // FCT holds 4000 / 24 = 166 records.
    auto t = squares(168);
    // 168 squares make 167 bursts, one more than FCT's 166 records, so row 14 is returned and the
    // status stays -1. 167 squares fill the area exactly.
    EXPECT_EQ(wwtbase(&error, ref(), "FCT", 3, 168, t.data(), 1), tb_err(14));
    EXPECT_EQ(w->status("FCT"), -1);
    t = squares(167);
    EXPECT_EQ(wwtbase(&error, ref(), "FCT", 3, 167, t.data(), 1), 0);
    EXPECT_EQ(static_cast<std::uint16_t>(w->i16("FCT", burstcount)), 166);
    // BIGCT holds 70000 records, the count 65535.
    t = squares(65537);
    // 65537 squares make 65536 bursts, one past the 16-bit count although the area has room for
    // them. 65536 squares make exactly 65535.
    EXPECT_EQ(wwtbase(&error, ref(), "BIGCT", 3, 65537, t.data(), 1), tb_err(14));
    t = squares(65536);
    EXPECT_EQ(wwtbase(&error, ref(), "BIGCT", 3, 65536, t.data(), 1), 0);
    EXPECT_EQ(static_cast<std::uint16_t>(w->i16("BIGCT", burstcount)), 65535);
}

TEST_F(TbaseTest, CondensingFunctionsOnTheirOwn) {
    const std::int32_t ints[3] = {1, 2, 3};
    int n = -1;
    // int32 values (type 1) are not condensable: analyze returns 0, and vect2ctb returns -1 even
    // with no record array given.
    EXPECT_EQ(DD_ctb_analyze(ints, 1, 3, 1, &n), 0);
    EXPECT_EQ(DD_vect2ctb(ints, 1, 3, 1, nullptr), -1);
    // Every second value of a float vector.
    const float t[8] = {0, -1, 1, -1, 2, -1, 10, -1};
    // Length 4 at stride 2 takes 0, 1, 2, 10. The step of 8 ends a burst of three, and 10 is left
    // as a one-point burst with step 0.
    EXPECT_EQ(DD_ctb_analyze(t, 2, 4, 2, &n), 1);
    EXPECT_EQ(n, 2);
    condtb recs[2];
    EXPECT_EQ(DD_vect2ctb(t, 2, 4, 2, recs), 2);
    EXPECT_EQ(recs[0].count, 3u);
    EXPECT_EQ(recs[1].begin, 10.0);
    EXPECT_EQ(recs[1].step, 0.0);
    // Overlapping bursts.
    const condtb overlap[2] = {{0, 10, 0, 1}, {5, 2, 0, 1}};
    EXPECT_EQ(DD_ctbcheck(overlap, 2), -1);
    // With n = 1 only the first record is checked and it passes, so the -1 above comes from the
    // pair.
    EXPECT_EQ(DD_ctbcheck(overlap, 1), 0);
}

} // namespace
} // namespace sfkit::test
