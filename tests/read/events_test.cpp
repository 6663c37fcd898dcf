// Event times from local timers and trigger delays of time bases.
#include "read_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace sfkit::test {
namespace {

namespace fx = sfkit::fixtures;
namespace dd = sfkit::err::dd;

// Event codes shared by the timer's records and the time bases' triggers; ts06 must equal the
// table's TS06 code checked in NamesCodesAndRates, and bipl is never written into LT.
constexpr std::uint16_t ts10 = 8074, ts06 = 20362, bipl = 16422;

// A timer of 10 MHz ticks: TS10 at 0.1 s and again (counting) at 0.5 s, TS06
// at 0.3 s; time bases triggered by TS10, TS06, no event, an unknown code,
// and by BIpl, which the timer does not record.
fx::Shotfile events_file() {
    fx::Shotfile sf;
    // Ticks are counted at the rate of resolution code 1, which ddevent reports as 1.0e7 per
    // second, so 1000000 ticks is 0.1 s and 5000000 ticks is 0.5 s; the final 3 is the record
    // count.
    auto &lt =
        sf.add("LT", fx::LOC_TIMER)
            .set("resolution", 1)
            .records(fx::timer_entries(
                         {{1000000, ts10, 0, 0}, {3000000, ts06, 0, 0}, {5000000, ts10, 1, 2}}),
                     3);
    // Each time base has one float step at 0 and a trigger event; the reference is returned so
    // callers can take nr() or chain status().
    auto timebase = [&sf](const char *name, std::uint16_t event, std::uint16_t timer) -> auto & {
        auto &tb = sf.add(name, fx::TIME_BASE)
                       .format(fx::IEEE_FLOAT)
                       .set("n_steps", 1)
                       .set("event", event)
                       .data(fx::be_f32({0}));
        // Without relation slot 1 the time base has no timer, which ddevent reports as number 5
        // and dddelay as number 6.
        if (timer != fx::no_relation) tb.rel(1, timer);
        return tb;
    };
    auto &tb = timebase("TB", ts10, lt.nr());
    // Triggered by ts06, the event every delay is measured against, so its own delay is 0.
    timebase("TBREF", ts06, lt.nr());
    // Event 0 means no trigger: dddelay succeeds with delay 0.
    timebase("TBNONE", 0, lt.nr());
    // A code absent from the event table also yields delay 0 rather than an error.
    timebase("TBODD", 1234, lt.nr());
    // bipl is not recorded by LT, so dddelay fails with number 6.
    timebase("TBIPL", bipl, lt.nr());
    auto &notimer = timebase("TBNOLT", ts10, fx::no_relation);
    // Status 1 bars this timer; ddevent then fails with number 7.
    auto &barred_lt =
        sf.add("LTBAR", fx::LOC_TIMER).status(1).records(fx::timer_entries({{1, ts10, 0, 0}}), 1);
    timebase("TBBARLT", ts10, barred_lt.nr());
    // The size field claims 1000 but the data holds one entry, so reading the timer fails with
    // number 9.
    auto &short_lt = sf.add("LTSHORT", fx::LOC_TIMER)
                         .set("size", 1000)
                         .data(fx::timer_entries({{1, ts10, 0, 0}}));
    timebase("TBSHORT", ts10, short_lt.nr());
    // Resolution code 4 fails with the same number 9 as the short timer.
    auto &odd_lt = sf.add("LTODD", fx::LOC_TIMER)
                       .set("resolution", 4)
                       .records(fx::timer_entries({{1, ts10, 0, 0}}), 1);
    timebase("TBODDLT", ts10, odd_lt.nr());
    // Status 2 bars this time base; SIGBARTB's delay fails with number 5.
    auto &tbbar = timebase("TBBAR", ts10, lt.nr()).status(2);
    // Signals reach a timer only through the time base in relation slot 0, then that time base's
    // slot 1.
    sf.add("SIG", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("index_1", 1)
        .rel(0, tb.nr())
        .data(fx::be_f32({0}));
    sf.add("SIGNOLT", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("index_1", 1)
        .rel(0, notimer.nr())
        .data(fx::be_f32({0}));
    sf.add("SIGBARTB", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("index_1", 1)
        .rel(0, tbbar.nr())
        .data(fx::be_f32({0}));
    // No time base relation: number 4 from both ddevent and dddelay.
    sf.add("NOTB", fx::SIGNAL).format(fx::IEEE_FLOAT).set("index_1", 1).data(fx::be_f32({0}));
    // A parameter set is the wrong kind of object: ddevent number 6, dddelay number 3.
    sf.add("PS", fx::PARAM_SET);
    return sf;
}

class EventsTest : public ::testing::Test {
  protected:
    OpenedShotfile file{events_file()};
    int ref = file.diaref();
    int error = -1;
    float resol = 0;
};

TEST_F(EventsTest, EventTimeByCodeTheLastRecordCounts) {
    double t = 0;
    int code = ts10;
    // ts10 has two records; the later one wins, so 5000000 ticks / 1.0e7 gives 0.5 s, not 0.1 s.
    // Type 3 writes a double.
    EXPECT_EQ(ddevent(&error, ref, "SIG", 0, &code, 3, &t, &resol, 0), 0);
    EXPECT_DOUBLE_EQ(t, 0.5);
    EXPECT_EQ(resol, 1.0e7f);
    float f = 0;
    int codetype = 0, type = 2;
    // The pointer form takes the name's length as a trailing argument (2 for "TB"); type 2 writes
    // a float.
    EXPECT_EQ(ddevent_(&error, &ref, "TB", &codetype, &code, &type, &f, &resol, 2, 0), 0);
    EXPECT_FLOAT_EQ(f, 0.5f);
    int ticks = 0;
    // Asked of the timer itself, types 0 and 1 both return the raw tick count 5000000 instead of
    // seconds.
    for (int ticks_type : {0, 1}) {
        EXPECT_EQ(ddevent(&error, ref, "LT", 0, &code, ticks_type, &ticks, &resol, 0), 0);
        EXPECT_EQ(ticks, 5000000);
    }
}

TEST_F(EventsTest, EventTimeByName) {
    double t = 0;
    int codetype = 1, type = 3;
    // "TS1" finds TS10, the first entry that begins with it; a blank ends the name.
    EXPECT_EQ(ddevent_(&error, &ref, "SIG", &codetype, "TS1 xyz", &type, &t, &resol, 3, 7), 0);
    EXPECT_DOUBLE_EQ(t, 0.5);
    // With codetype 1 the code is a name whose length is the last argument.
    EXPECT_EQ(ddevent(&error, ref, "SIG", 1, "TS06", 3, &t, &resol, 4), 0);
    EXPECT_DOUBLE_EQ(t, 0.3);
    // "TS" and a blank name match TS00, which this timer does not record.
    for (const char *name : {"TS", "    ", ""})
        EXPECT_EQ(ddevent(&error, ref, "SIG", 1, name, 3, &t, &resol,
                          static_cast<int>(std::strlen(name))),
                  dd_code(dd::Event, 12))
            << '"' << name << '"';
    // An unknown name is number 13, unlike a known but unrecorded event (12).
    EXPECT_EQ(ddevent(&error, ref, "SIG", 1, "XX", 3, &t, &resol, 2), dd_code(dd::Event, 13));
    // Only the first 12 characters count.
    EXPECT_EQ(ddevent(&error, ref, "SIG", 1, "BIplOutrangeX", 3, &t, &resol, 13),
              dd_code(dd::Event, 12));
}

TEST_F(EventsTest, EventErrorsInTheirOrder) {
    double t = -1;
    int code = ts10, zero = 0, bipl_code = bipl;
    struct Case {
        const char *what;
        const char *name;
        int codetype;
        const int *code;
        int type, number;
    } cases[] = {
        {"name", "SIGSIGSIG", 0, &code, 3, 2},
        {"missing", "NOPE", 0, &code, 3, 3},
        {"no time base", "NOTB", 0, &code, 3, 4},
        {"no timer", "SIGNOLT", 0, &code, 3, 5},
        {"no timer of a time base", "TBNOLT", 0, &code, 3, 5},
        {"wrong object", "PS", 0, &code, 3, 6},
        {"barred timer", "TBBARLT", 0, &code, 3, 7},
        {"codetype", "SIG", 2, &code, 3, 10},
        {"code 0", "SIG", 0, &zero, 3, 13},
        {"timer beyond its data", "TBSHORT", 0, &code, 3, 9},
        {"resolution code", "TBODDLT", 0, &code, 3, 9},
        {"event not recorded", "SIG", 0, &bipl_code, 3, 12},
        {"conversion", "SIG", 0, &code, 5, 11},
    };
    // Each case breaks one condition of an otherwise valid call; t must keep -1 when the call
    // fails.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ddevent(&error, ref, c.name, c.codetype, c.code, c.type, &t, &resol, 0),
                  dd_code(dd::Event, c.number));
        EXPECT_EQ(t, -1);
    }
    // Reference 0 is no open file: number 1.
    EXPECT_EQ(ddevent(&error, 0, "SIG", 0, &code, 3, &t, &resol, 0), dd_code(dd::Event, 1));
}

TEST_F(EventsTest, DelayOfTheTriggerAgainstTheReference) {
    double d = 0;
    EXPECT_EQ(dddelay(&error, ref, "TB", 3, &d), 0);
    // The delay is the TS06 time minus the trigger's time: 0.3 − 0.5 = −0.2.
    EXPECT_DOUBLE_EQ(d, 0.3 - 0.5);
    float f = 0;
    int type = 2;
    // SIG is resolved through its time base TB; 3 is the length of "SIG".
    EXPECT_EQ(dddelay_(&error, &ref, "SIG", &type, &f, 3), 0);
    EXPECT_FLOAT_EQ(f, -0.2f);
    // The reference itself, no event and an unknown code: no delay.
    for (const char *tb : {"TBREF", "TBNONE", "TBODD"}) {
        d = 9;
        EXPECT_EQ(dddelay(&error, ref, tb, 3, &d), 0) << tb;
        EXPECT_EQ(d, 0) << tb;
    }
    d = 9;
    // Type 5 returns success but leaves d at 9, whereas ddevent fails with number 11 for it.
    EXPECT_EQ(dddelay(&error, ref, "TB", 5, &d), 0);
    EXPECT_EQ(d, 9);
}

TEST_F(EventsTest, DelayErrors) {
    double d = 9;
    struct Case {
        const char *name;
        int number;
    } cases[] = {
        {"SIGSIGSIG", 2}, {"NOPE", 3},  {"PS", 3},     {"NOTB", 4},
        {"SIGBARTB", 5},  {"TBIPL", 6}, {"TBNOLT", 6},
    };
    for (const auto &c : cases) {
        // d must stay 9 on every failure; PS and a missing name share number 3.
        EXPECT_EQ(dddelay(&error, ref, c.name, 3, &d), dd_code(dd::Delay, c.number)) << c.name;
        EXPECT_EQ(d, 9);
    }
    // 12345 is no open reference: number 1.
    EXPECT_EQ(dddelay(&error, 12345, "TB", 3, &d), dd_code(dd::Delay, 1));
}

TEST(EventTable, NamesCodesAndRates) {
    // The table holds 39 events; RESOLUTION is indexed by resolution code.
    EXPECT_EQ(N_of_Events, 39);
    EXPECT_STREQ(events[0].name, "TS00");
    EXPECT_EQ(events[0].code, 20352u);
    EXPECT_STREQ(events[6].name, "TS06");
    EXPECT_EQ(events[6].code, 20362u);
    EXPECT_STREQ(events[38].name, "EIpl");
    EXPECT_EQ(events[38].code, 16423u);
    EXPECT_EQ(RESOLUTION[0], 1.0);
    EXPECT_EQ(RESOLUTION[3], 1.0e5);
}

} // namespace
} // namespace sfkit::test
