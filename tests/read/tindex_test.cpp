// From times to sample indices and back: nearest samples with their midpoint
// and half-step rules, trimmed padding, the ADC clock shortcut, the time range
// of time bases and signals, and the trimming routine itself.
#include "read_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace sfkit::test {
namespace {

namespace fx = sfkit::fixtures;
namespace dd = sfkit::err::dd;
using err::Severity;

constexpr std::uint16_t ADC = 0, BLOCK = 2, CONDENSED = 5;

fx::Object &block(fx::Shotfile &sf, const std::string &name, std::vector<double> times) {
    return sf.add(name, fx::TIME_BASE)
        .format(fx::IEEE_DOUBLE)
        .set("timebase_type", BLOCK)
        .set("n_steps", static_cast<std::int64_t>(times.size()))
        .data(fx::be_values(fx::IEEE_DOUBLE, times));
}

fx::Object &adc(fx::Shotfile &sf, const std::string &name, int rate, int n_pre, int n_steps) {
    return sf.add(name, fx::TIME_BASE)
        .set("timebase_type", ADC)
        .set("s_rate", rate)
        .set("n_pre", n_pre)
        .set("n_steps", n_steps);
}

fx::Shotfile tindex_file() {
    fx::Shotfile sf;
    auto &tb = block(sf, "TB", {0, 1, 2, 3});
    block(sf, "PADDED", {0, 1, 2, 3, 0, 0, 0});
    block(sf, "LEADING", {5, 5, 5, 0, 1, 2});
    block(sf, "DOWN", {3, 2});
    block(sf, "ONE", {4.5});
    block(sf, "TBBAR", {0, 1}).status(1);
    sf.add("SHORT", fx::TIME_BASE)
        .format(fx::IEEE_DOUBLE)
        .set("timebase_type", BLOCK)
        .set("n_steps", 10)
        .data(fx::be_f64({0, 1}));
    auto &clock = adc(sf, "CLOCK", 1000, 100, 1100);
    adc(sf, "NORATE", 0, 100, 1100);
    sf.add("COND", fx::TIME_BASE)
        .format(fx::CONDENSED_TB)
        .set("timebase_type", CONDENSED)
        .set("n_steps", 5)
        .records(fx::condensed({{0.0, 3, 1.0}, {10.0, 2, 0.5}}), 2);
    // A clock whose header claims 2^31 - 1 steps, and a chain of it alone.
    auto &big = adc(sf, "BIGCLOCK", 1000000, 0, 2147483647);
    sf.add("BIGCHAIN", fx::TIME_BASE)
        .set("timebase_type", 4)
        .set("n_steps", 2147483647)
        .rel(0, big.nr());
    // Chains and condensed runs that deliver fewer times than their steps.
    auto &l0 = block(sf, "LEVEL0", {0, 1, 2});
    auto &l1 = block(sf, "LEVEL1", {0, 0.1, 0.2, 0.3});
    sf.add("CHSHORT", fx::TIME_BASE)
        .set("timebase_type", 4)
        .set("n_steps", 100000)
        .rel(0, l0.nr())
        .rel(1, l1.nr());
    sf.add("CONDSHRT", fx::TIME_BASE)
        .format(fx::CONDENSED_TB)
        .set("timebase_type", CONDENSED)
        .set("n_steps", 9)
        .records(fx::condensed({{0.0, 3, 1.0}, {10.0, 2, 0.5}}), 2);
    sf.add("SIG", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("index_1", 3)
        .rel(0, tb.nr())
        .data(fx::be_f32({1, 2, 3}));
    sf.add("SIGCLK", fx::SIGNAL).format(fx::IEEE_FLOAT).set("index_1", 500).rel(0, clock.nr());
    sf.add("NOTB", fx::SIGNAL).format(fx::IEEE_FLOAT).set("index_1", 1).data(fx::be_f32({0}));
    auto &bar = sf.object("TBBAR");
    sf.add("SIGBAR", fx::SIGNAL).format(fx::IEEE_FLOAT).set("index_1", 2).rel(0, bar.nr());
    sf.add("PS", fx::PARAM_SET);
    // A group of 7 x 4 whose area base is related before its time base: its
    // time dimension is the last one.
    auto &ab = sf.add("AB", fx::AREA_BASE)
                   .format(fx::IEEE_FLOAT)
                   .set("size_x", 1)
                   .set("n_steps", 4)
                   .data(fx::be_f32({0, 0, 0, 0}));
    auto &steps = block(sf, "STEPS", {0, 1, 2, 3, 4, 5});
    sf.add("GRP", fx::SIG_GROUP)
        .format(fx::IEEE_FLOAT)
        .set("num_dimension", 2)
        .set("index_1", 7)
        .set("index_2", 4)
        .rel(0, ab.nr())
        .rel(1, steps.nr());
    sf.add("GRPT", fx::SIG_GROUP)
        .format(fx::IEEE_FLOAT)
        .set("num_dimension", 2)
        .set("index_1", 3)
        .set("index_2", 4)
        .rel(0, steps.nr())
        .rel(1, ab.nr());
    return sf;
}

class TindexTest : public ::testing::Test {
  protected:
    OpenedShotfile file{tindex_file()};
    int ref = file.diaref();
    int error = -1, k1 = -1, k2 = -1;

    // Both conventions and both precisions must agree on every search.
    void expect(const char *name, double t1, double t2, int want1, int want2, int code = 0) {
        SCOPED_TRACE(std::string(name) + " " + std::to_string(t1) + ".." + std::to_string(t2));
        k1 = k2 = -1;
        EXPECT_EQ(
            ddtindex(&error, ref, name, static_cast<float>(t1), static_cast<float>(t2), &k1, &k2),
            code);
        if (code == 0 || err::number_of(code) == 4) {
            EXPECT_EQ(k1, want1);
            EXPECT_EQ(k2, want2);
        }
        k1 = k2 = -1;
        EXPECT_EQ(dddtindex(&error, ref, name, t1, t2, &k1, &k2), code);
        if (code == 0) {
            EXPECT_EQ(k1, want1);
            EXPECT_EQ(k2, want2);
        }
        float f1 = static_cast<float>(t1), f2 = static_cast<float>(t2);
        const int len = static_cast<int>(std::strlen(name));
        EXPECT_EQ(ddtindex_(&error, &ref, name, &f1, &f2, &k1, &k2, len), code);
        EXPECT_EQ(dddtindexneu_(&error, &ref, name, &t1, &t2, &k1, &k2, len), code);
    }
};

TEST_F(TindexTest, NearestSamplesAndMidpoints) {
    expect("TB", 1.5, 1.5, 2, 2); // a midpoint: the earlier sample for both
    expect("TB", 1.4, 1.6, 2, 3);
    expect("TB", 1.5, 2.5, 2, 4); // TIME2 on a midpoint takes the later sample
    expect("TB", 0, 3, 1, 4);
    expect("SIG", 0.2, 2.7, 1, 4); // a signal's time base
}

TEST_F(TindexTest, HalfAStepBeyondEachEnd) {
    expect("TB", -0.5, 3.5, 1, 4);
    expect("TB", -0.6, 1, 0, 0, dd_code(dd::Tindex, 9));
    expect("TB", 1, 3.6, 0, 0, dd_code(dd::Tindex, 9));
}

TEST_F(TindexTest, TrimmedEnds) {
    // The padding is never an answer: 2.9 .. 3.5 still ends at the last real value.
    expect("PADDED", 2.9, 3.5, 4, 4);
    expect("LEADING", 0, 2, 4, 6);
    expect("LEADING", 4, 4, 0, 0, dd_code(dd::Tindex, 9));
    // A time base that never increases has no first and last time.
    expect("DOWN", 2, 3, 0, 0, dd_code(dd::Tindex, 11));
}

TEST_F(TindexTest, OnePointAndCondensed) {
    expect("ONE", 4.5, 4.5, 1, 1);
    expect("ONE", 4.4, 4.5, 0, 0, dd_code(dd::Tindex, 9));
    expect("COND", 1.9, 10.3, 3, 5);
}

TEST_F(TindexTest, OnlyTheTimesASearchPassesAreRead) {
    // 2^31 - 1 steps are neither read nor held: the search walks in from both ends.
    EXPECT_EQ(dddtindex(&error, ref, "BIGCLOCK", 0.001, 2147.4836, &k1, &k2), 0);
    EXPECT_EQ(k1, 1001);
    EXPECT_EQ(k2, 2147483601);
    EXPECT_EQ(dddtindex(&error, ref, "BIGCHAIN", 0.001, 2147.4836, &k1, &k2), 0);
    EXPECT_EQ(k1, 1001);
    EXPECT_EQ(k2, 2147483601);
    double b = 0, e = 0;
    int nsteps = 0, npre = 0;
    EXPECT_EQ(dddtrange(&error, ref, "BIGCHAIN", &b, &e, &nsteps, &npre), 0);
    EXPECT_EQ(b, 0.0);
    EXPECT_NEAR(e, 2147.483646, 1e-9);
    EXPECT_EQ(nsteps, 2147483647);
}

TEST_F(TindexTest, TimeBasesThatEndBeforeTheirSteps) {
    // The chain holds 3 x 4 times and the condensed runs 5, whatever their
    // headers claim: only the times delivered are searched.
    expect("CHSHORT", 2.3, 2.3, 12, 12);
    expect("CHSHORT", 0.25, 1.25, 3, 8);
    expect("CONDSHRT", 10.5, 10.5, 5, 5);
    double b = 0, e = 0;
    int nsteps = 0, npre = 0;
    EXPECT_EQ(dddtrange(&error, ref, "CHSHORT", &b, &e, &nsteps, &npre), 0);
    EXPECT_EQ(b, 0.0);
    EXPECT_EQ(e, 2.3);
    EXPECT_EQ(nsteps, 100000);
    EXPECT_EQ(dddtrange(&error, ref, "CONDSHRT", &b, &e, &nsteps, &npre), 0);
    EXPECT_EQ(e, 10.5);
}

TEST_F(TindexTest, ChecksInTheirOrder) {
    struct Case {
        const char *name;
        float t1, t2;
        int number;
    };
    const Case cases[] = {
        {"TOOLONGNAME", 0, 1, 2},
        {"NOSUCH", 0, 1, 3},
        {"NOTB", 2, 1, 4}, // the times before the time base
        {"PS", 0, 1, 5},
        {"NOTB", 0, 1, 6},
        {"SIGBAR", 0, 1, 7},
        {"TBBAR", 0, 1, 7},
        // A failed read of the time base ends the search.
        {"SHORT", 0, 1, 11},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ddtindex(&error, ref, c.name, c.t1, c.t2, &k1, &k2),
                  dd_code(dd::Tindex, c.number))
            << c.name;
    EXPECT_EQ(ddtindex(&error, 4711, "TB", 0, 1, &k1, &k2), dd_code(dd::Tindex, 1));
}

TEST_F(TindexTest, AdcClockShortcut) {
    struct Case {
        float t;
        int plain, shortcut;
    };
    // The shortcut takes the sample whose clock interval holds the time;
    // the search takes the nearest one.
    const Case cases[] = {
        {0.0f, 101, 101}, {-0.05f, 51, 51}, {0.0009f, 102, 101}, {-0.0996f, 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(ddtindexneu(&error, ref, "CLOCK", c.t, c.t, &k1, &k2), 0);
        EXPECT_EQ(k1, c.shortcut);
        EXPECT_EQ(k2, c.shortcut);
        EXPECT_EQ(ddtindex(&error, ref, "CLOCK", c.t, c.t, &k1, &k2), 0);
        EXPECT_EQ(k1, c.plain);
    }
    // The end of the clock's last interval is the last sample.
    EXPECT_EQ(ddtindexneu(&error, ref, "SIGCLK", 0.5f, 1.0f, &k1, &k2), 0);
    EXPECT_EQ(k1, 601);
    EXPECT_EQ(k2, 1100);
    EXPECT_EQ(ddtindexneu(&error, ref, "CLOCK", 0.5f, 1.1f, &k1, &k2), dd_code(dd::Tindex, 4));
    EXPECT_EQ(k1, 0);
    EXPECT_EQ(k2, 0);
    EXPECT_EQ(ddtindexneu(&error, ref, "NORATE", 0.0f, 0.1f, &k1, &k2), dd_code(dd::Tbase, 10));
    // The double forms search the clock's times like any other.
    double t = 0.0009;
    EXPECT_EQ(dddtindexneu_(&error, &ref, "CLOCK", &t, &t, &k1, &k2, 5), 0);
    EXPECT_EQ(k1, 102);
}

TEST_F(TindexTest, AdcIntervalOnTheContainerHandle) {
    const int sfid = ww_get_sfid(ref);
    int status = -1;
    EXPECT_EQ(tindex_adc_interval(&status, sfid, "CLOCK", &k1, &k2, -0.1, 0.0995), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(k1, 1);
    EXPECT_EQ(k2, 200);
    EXPECT_EQ(tindex_adc_interval(&status, sfid, "NORATE", &k1, &k2, 0, 0), dd_code(dd::Tbase, 10));
    EXPECT_EQ(tindex_adc_interval(&status, sfid, "CLOCK", &k1, &k2, -0.2, 0),
              dd_code(dd::Tindex, 4));
    EXPECT_EQ(k1, 0);
    EXPECT_EQ(tindex_adc_interval(&status, sfid, "NOSUCH", &k1, &k2, 0, 0), dd_code(dd::Tindex, 3));
}

TEST_F(TindexTest, TimeRange) {
    float b = 0, e = 0;
    int nsteps = 0, npre = 0;
    EXPECT_EQ(ddtrange(&error, ref, "CLOCK", &b, &e, &nsteps, &npre), 0);
    EXPECT_FLOAT_EQ(b, -0.1f);
    EXPECT_FLOAT_EQ(e, 0.999f);
    EXPECT_EQ(nsteps, 1100);
    EXPECT_EQ(npre, 100);
    // A signal's time dimension, shorter than its time base.
    EXPECT_EQ(ddtrange(&error, ref, "SIGCLK", &b, &e, &nsteps, &npre), 0);
    EXPECT_EQ(nsteps, 500);
    EXPECT_EQ(npre, 100);
    double db = 0, de = 0;
    const int len = 6;
    EXPECT_EQ(dddtrange_(&error, &ref, "PADDED", &db, &de, &nsteps, &npre, len), 0);
    EXPECT_EQ(db, 0.0);
    EXPECT_EQ(de, 3.0);
    EXPECT_EQ(nsteps, 7);
    EXPECT_EQ(npre, 0);
    // Untrimmable times: the first and the last value read.
    EXPECT_EQ(dddtrange(&error, ref, "DOWN", &db, &de, &nsteps, &npre), 0);
    EXPECT_EQ(db, 3.0);
    EXPECT_EQ(de, 2.0);
    EXPECT_EQ(dddtrange(&error, ref, "ONE", &db, &de, &nsteps, &npre), 0);
    EXPECT_EQ(db, 4.5);
    EXPECT_EQ(de, 4.5);
}

TEST_F(TindexTest, TimeRangeOfGroups) {
    float b = 0, e = 0;
    int nsteps = 0, npre = 0;
    EXPECT_EQ(ddtrange(&error, ref, "GRP", &b, &e, &nsteps, &npre), 0);
    EXPECT_EQ(nsteps, 4);
    EXPECT_EQ(ddtrange(&error, ref, "GRPT", &b, &e, &nsteps, &npre), 0);
    EXPECT_EQ(nsteps, 3);
    EXPECT_EQ(b, 0.0f);
    EXPECT_EQ(e, 5.0f);
}

TEST_F(TindexTest, TimeRangeChecksInTheirOrder) {
    float b, e;
    double db, de;
    int nsteps, npre;
    struct Case {
        const char *name;
        int number;
    };
    const Case cases[] = {{"TOOLONGNAME", 2}, {"NOSUCH", 3}, {"PS", 4},
                          {"NOTB", 6},        {"SIGBAR", 7}, {"SHORT", 9}};
    for (const Case &c : cases) {
        EXPECT_EQ(ddtrange(&error, ref, c.name, &b, &e, &nsteps, &npre),
                  dd_code(dd::Trange, c.number))
            << c.name;
        EXPECT_EQ(dddtrange(&error, ref, c.name, &db, &de, &nsteps, &npre),
                  dd_code(dd::Dtrange, c.number))
            << c.name;
    }
    // The name is checked before the handle.
    EXPECT_EQ(ddtrange(&error, 4711, "TOOLONGNAME", &b, &e, &nsteps, &npre),
              dd_code(dd::Trange, 2));
    EXPECT_EQ(ddtrange(&error, 4711, "TB", &b, &e, &nsteps, &npre), dd_code(dd::Trange, 1));
    // A barred time base named itself is refused by its read.
    EXPECT_EQ(ddtrange(&error, ref, "TBBAR", &b, &e, &nsteps, &npre), dd_code(dd::Trange, 9));
    EXPECT_EQ(ddtrange(&error, ref, "NORATE", &b, &e, &nsteps, &npre), dd_code(dd::Tbase, 10));
}

TEST(Cookt, TrimsBothEnds) {
    struct Case {
        std::vector<double> v;
        int rc, first, count;
    };
    const Case cases[] = {
        {{0, 1, 2, 3}, 0, 0, 4},
        {{0, 1, 2, 3, 0, 0, 0}, 0, 0, 4},
        {{5, 5, 5, 0, 1, 2}, 0, 3, 3},
        {{3, 2}, 1, 0, 2},
        {{2, 2}, 0, 0, 2},
        {{7}, 0, 0, 1},
        {{1, 0, 0}, 0, 1, 2},
    };
    for (const Case &c : cases) {
        int first = -1, count = -1, n = static_cast<int>(c.v.size()), type = 3;
        std::vector<double> d = c.v;
        EXPECT_EQ(ddcookt_(d.data(), &first, &n, &count, &type), c.rc);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(count, c.count);
        std::vector<float> f(c.v.begin(), c.v.end());
        type = 2;
        EXPECT_EQ(ddcooktneu_(f.data(), &first, &n, &count, &type), c.rc);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(count, c.count);
    }
}

TEST(Cookt, NothingToTrimAndOtherTypes) {
    int first = -1, count = -1, n = 0, type = 3;
    // No value is read for n below 1: a null array is safe.
    EXPECT_EQ(ddcookt_(nullptr, &first, &n, &count, &type), 1);
    n = -3;
    double one = 1;
    EXPECT_EQ(ddcookt_(&one, &first, &n, &count, &type), 1);
    n = 1;
    type = 1;
    EXPECT_EQ(ddcookt_(&one, &first, &n, &count, &type), 2);
}

} // namespace
} // namespace sfkit::test
