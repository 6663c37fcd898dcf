// Time bases of every kind: sampling clocks, pulse-generator programs, stored
// blocks (nanoseconds against TS06), chains and condensed runs; the order of
// the checks, the relation of level-0 times to TS06, and damaged files.
#include "read_support.hpp"

#include "errors/logfiles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace sfkit::test {
namespace {

namespace fx = sfkit::fixtures;
namespace dd = sfkit::err::dd;
using err::Severity;

// The timebase_type values the fixtures store. Kinds 3 and 9 are not among them, and ddtbase
// answers both with code 13.
constexpr std::uint16_t ADC = 0, PPG = 1, BLOCK = 2, CHAIN = 4, CONDENSED = 5;
// The event values that the LOC_TIMER entries and the "event" fields of the level-0 test match
// against.
constexpr std::uint16_t ts06 = 20362, ts10 = 8074;
constexpr float guard = -777.f;

// A sampling clock with no data area. Sample k lies at (k - n_pre - 1) / s_rate seconds: with rate
// 1000 and n_pre 10, sample 1 is at -0.010 and sample 11 at 0.
fx::Object &adc(fx::Shotfile &sf, const std::string &name, int rate, int n_pre, int n_steps) {
    return sf.add(name, fx::TIME_BASE)
        .format(fx::IEEE_FLOAT)
        .set("timebase_type", ADC)
        .set("s_rate", rate)
        .set("n_pre", n_pre)
        .set("n_steps", n_steps);
}

// Stored times. n_steps is always the number of values given, in the given format.
fx::Object &block(fx::Shotfile &sf, const std::string &name, std::vector<double> times,
                  std::uint16_t format = fx::IEEE_FLOAT) {
    return sf.add(name, fx::TIME_BASE)
        .format(format)
        .set("timebase_type", BLOCK)
        .set("n_steps", static_cast<std::int64_t>(times.size()))
        .data(fx::be_values(format, times));
}

fx::Param ints(const std::string &name, std::vector<double> v) {
    return fx::Param::numeric(name, fx::INTEGER, std::move(v), 0, 0);
}

// 16 values: the given ones, then zeros.
std::vector<double> sixteen(std::vector<double> v) {
    // Shorter lists are padded with zeros, and longer ones are cut to 16.
    v.resize(16, 0);
    return v;
}

// A pulse-generator device: RESOLUT, RESFACT, PULSES of 16 phases, PRETRIG.
fx::Object &ppg_device(fx::Shotfile &sf, const std::string &name, std::vector<double> resolut,
                       std::vector<double> resfact, std::vector<double> pulses, int pretrig) {
    // dev_type 2 is what the PPG time bases below relate to. OTHERDEV uses 5 and is refused with
    // dd::Tindex code 7.
    return sf.add(name, fx::DEVICE)
        .set("dev_type", 2)
        .param(ints("RESOLUT", sixteen(std::move(resolut))))
        .param(ints("RESFACT", sixteen(std::move(resfact))))
        .param(ints("PULSES", sixteen(std::move(pulses))))
        .param(ints("PRETRIG", {static_cast<double>(pretrig)}));
}

fx::Object &ppg(fx::Shotfile &sf, const std::string &name, int n_pre, int n_steps,
                std::uint16_t device) {
    // No format or data: the times come from the device at relation 0.
    return sf.add(name, fx::TIME_BASE)
        .set("timebase_type", PPG)
        .set("n_pre", n_pre)
        .set("n_steps", n_steps)
        .rel(0, device);
}

fx::Shotfile timebases_file() {
    fx::Shotfile sf;
    // 100 samples with 10 before the trigger. SIG reads its times through relation 1.
    auto &a = adc(sf, "ADC", 1000, 10, 100);
    // A rate of 0 has no sample spacing and is refused with code 10.
    adc(sf, "ADCZERO", 0, 0, 10);
    adc(sf, "ADCONE", 50, 0, 1);
    adc(sf, "ADCBAR", 1000, 0, 10).status(3);
    adc(sf, "KIND3", 1000, 0, 10).set("timebase_type", 3);
    adc(sf, "KIND9", 1000, 0, 10).set("timebase_type", 9);
    // A signal with no data, related to ADC at slot 1. ddtbase on it returns ADC's times.
    sf.add("SIG", fx::SIGNAL).format(fx::IEEE_FLOAT).set("index_1", 100).rel(1, a.nr());
    // No relation at all, so ddtbase gives code 3. PS, a parameter set, gives code 12.
    sf.add("NOTB", fx::SIGNAL).format(fx::IEEE_FLOAT).set("index_1", 1).data(fx::be_f32({0}));
    sf.add("PS", fx::PARAM_SET).param(ints("X", {1}));

    // Pulse generators: 1 us x 10, 1 us x 100 (so 10 us), unused, 1 ms x 1.
    auto &dev = ppg_device(sf, "PPGDEV", {10, 100, 0, 1}, {0, 0, 0, 3}, {3, 2, 0, 5}, 0);
    // Eight samples, but the phases before the unused third one hold only 3 + 2 = 5 pulses. The
    // test expects each pulse at the start of its period (0, 10, 20 µs, then 30, 130 µs) and zeros
    // for samples 6..8.
    ppg(sf, "PPG", 0, 8, dev.nr());
    // Pre-trigger samples spaced 1 us + RESOLUT(16) x 10 us = 21 us.
    auto &pre = ppg_device(sf, "PPGPRE", {10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2},
                           {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {4}, 1);
    // n_pre = 2 with PRETRIG 1 gives two samples before the trigger, spaced 21 µs, followed by 4
    // pulses of 10 µs from 0.
    ppg(sf, "PPGP", 2, 6, pre.nr());
    // RESFACT(2) = 7 is refused with code 16, and the log names the value.
    auto &badrf = ppg_device(sf, "PPGBRF", {10, 5}, {0, 7}, {3, 2}, 0);
    ppg(sf, "PPGBADRF", 0, 5, badrf.nr());
    // n_pre = 2 against PRETRIG 0 is refused with code 17.
    auto &nopre = ppg_device(sf, "PPGNOPRE", {10}, {0}, {3}, 0);
    ppg(sf, "PPGMISM", 2, 5, nopre.nr());
    // PULSES holds a single value instead of 16. The read fails with code 16 and the log says
    // PULSES could not be read.
    auto &short_dev = sf.add("PPGSHORT", fx::DEVICE)
                          .set("dev_type", 2)
                          .param(ints("RESOLUT", sixteen({10})))
                          .param(ints("RESFACT", sixteen({0})))
                          .param(ints("PULSES", {3}));
    ppg(sf, "PPGPAR", 0, 3, short_dev.nr());
    auto &other_dev = sf.add("OTHERDEV", fx::DEVICE).set("dev_type", 5);
    ppg(sf, "PPGNODEV", 0, 3, other_dev.nr());

    // Stored blocks.
    block(sf, "BLOCK", {0.5, 1.5, 2.5, 3.5});
    // The header claims 10 steps but only 4 are stored: reading 1..10 gives code 9, while 2..4
    // reads normally.
    sf.add("BLKSHORT", fx::TIME_BASE)
        .format(fx::IEEE_FLOAT)
        .set("timebase_type", BLOCK)
        .set("n_steps", 10)
        .data(fx::be_f32({1, 2, 3, 4}));
    // The data lies beyond the end of the file, so it is refused with code 9.
    sf.add("BLKOUT", fx::TIME_BASE)
        .format(fx::IEEE_FLOAT)
        .set("timebase_type", BLOCK)
        .set("n_steps", 4)
        .address(0x7ffffff0)
        .length(16);
    // TS06 = 1e9 in nanoseconds. LONG's values are taken relative to it, so 1e9 and 1.5e9 become 0
    // and 0.5 s, or 0 and 500000000 ns.
    auto &ts =
        sf.add("TSSET", fx::PARAM_SET).param(fx::Param::numeric("TS06", fx::LONGLONG, {1e9}, 0, 0));
    sf.add("LONG", fx::TIME_BASE)
        .format(fx::LONGLONG)
        .set("timebase_type", BLOCK)
        .set("n_steps", 2)
        .rel(0, ts.nr())
        .data(fx::be_i64({1000000000, 1500000000}));
    // Without the TS06 relation, the raw values come back with warning 1.
    sf.add("LONGNO", fx::TIME_BASE)
        .format(fx::LONGLONG)
        .set("timebase_type", BLOCK)
        .set("n_steps", 2)
        .data(fx::be_i64({1000000000, 1500000000}));

    // Chains: levels 0, 1, 2 and 0, 0.1, 0.2, 0.3.
    auto &l0 = block(sf, "LEVEL0", {0, 1, 2}, fx::IEEE_DOUBLE);
    auto &l1 = block(sf, "LEVEL1", {0, 0.1, 0.2, 0.3}, fx::IEEE_DOUBLE);
    // An empty parameter set. As a chain level it is skipped because it is not a time base.
    auto &ps = sf.add("CHPS", fx::PARAM_SET);
    // 12 = 3 × 4 steps, with the last level running fastest. Step 5 is level 0 index 1 plus level
    // 1 index 0, giving 1.0; step 3 gives 0 + 0.2.
    sf.add("CHAIN", fx::TIME_BASE)
        .set("timebase_type", CHAIN)
        .set("n_steps", 12)
        .rel(0, l0.nr())
        .rel(1, ps.nr()) // not a time base: skipped
        .rel(2, l1.nr());
    // No object has number 999, so the chain is refused with code 14.
    sf.add("CHMISS", fx::TIME_BASE).set("timebase_type", CHAIN).set("n_steps", 3).rel(0, 999);
    // The only level is the parameter set, which leaves no time base, so this also gives code 14.
    sf.add("CHNONE", fx::TIME_BASE).set("timebase_type", CHAIN).set("n_steps", 3).rel(0, ps.nr());
    // Three clock levels of 2^31 - 1 steps each: their product has no 64-bit value.
    auto &huge = adc(sf, "HUGE", 1000, 0, 2147483647);
    sf.add("CHHUGE", fx::TIME_BASE)
        .set("timebase_type", CHAIN)
        .set("n_steps", 100)
        .rel(0, huge.nr())
        .rel(1, huge.nr())
        .rel(2, huge.nr());
    // A level with zero steps makes CHZERO fail with code 14.
    auto &empty = adc(sf, "EMPTY", 1000, 0, 0);
    sf.add("CHZERO", fx::TIME_BASE)
        .set("timebase_type", CHAIN)
        .set("n_steps", 3)
        .rel(0, l0.nr())
        .rel(1, empty.nr());
    // A barred level gives code 14, and the log line shown in BrokenChains.
    auto &bar = block(sf, "LEVELBAR", {0, 1}).status(1);
    sf.add("CHBAR", fx::TIME_BASE).set("timebase_type", CHAIN).set("n_steps", 3).rel(0, bar.nr());
    // A chain of one huge clock: only the times the range reaches are made.
    sf.add("CHONE", fx::TIME_BASE)
        .set("timebase_type", CHAIN)
        .set("n_steps", 2147483647)
        .rel(0, huge.nr());

    // Condensed runs.
    sf.add("COND", fx::TIME_BASE)
        .format(fx::CONDENSED_TB)
        .set("timebase_type", CONDENSED)
        .set("n_steps", 5)
        .records(fx::condensed({{0.0, 3, 1.0}, {10.0, 2, 0.5}}), 2);
    // COND's runs of {start, count, step} give 0, 1, 2 and then 10, 10.5, so samples 3..5 read 2,
    // 10, 10.5. This copy stores the same two runs through data() with burstcount 5, and is
    // refused with code 15.
    sf.add("CONDOVR", fx::TIME_BASE)
        .format(fx::CONDENSED_TB)
        .set("timebase_type", CONDENSED)
        .set("n_steps", 5)
        .set("burstcount", 5)
        .data(fx::condensed({{0.0, 3, 1.0}, {10.0, 2, 0.5}}));
    sf.add("CONDCNT", fx::TIME_BASE)
        .format(fx::CONDENSED_TB)
        .set("timebase_type", CONDENSED)
        .set("n_steps", 5)
        .records(fx::condensed({{0.0, 0xffffffffu, 1.0}, {10.0, 0xffffffffu, 0.5}}), 2);
    return sf;
}

// Each test reopens the fixture. error and leng start at -1 so that a call which leaves them unset
// is seen.
class TbaseTest : public ::testing::Test {
  protected:
    OpenedShotfile file{timebases_file()};
    int ref = file.diaref();
    int error = -1, leng = -1;

    // Reads k1..k2 as doubles; the code is in `error`.
    std::vector<double> times(const char *name, int k1, int k2, int lbuf = 100) {
        // At least one element, so data() points at storage even when LBUF is 0. The result is cut
        // to leng on success and emptied on any non-zero code, so a warning also yields an empty
        // vector.
        std::vector<double> v(static_cast<std::size_t>(std::max(lbuf, 1)), guard);
        ddtbase(&error, ref, name, k1, k2, 3, lbuf, v.data(), &leng);
        v.resize(error == 0 && leng >= 0 ? static_cast<std::size_t>(leng) : 0);
        return v;
    }
    std::vector<float> floats(const char *name, int k1, int k2, int lbuf = 100) {
        std::vector<float> v(static_cast<std::size_t>(std::max(lbuf, 1)), guard);
        ddtbase(&error, ref, name, k1, k2, 2, lbuf, v.data(), &leng);
        v.resize(error == 0 && leng >= 0 ? static_cast<std::size_t>(leng) : 0);
        return v;
    }
};

// An absolute tolerance of 1e-12, because sums such as 1 + 0.1 are not exact in binary.
void expect_times(const std::vector<double> &got, const std::vector<double> &want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << i;
}

TEST_F(TbaseTest, AdcClockCountsFromTheTrigger) {
    // (k - 11) / 1000 for k = 1..3.
    expect_times(times("ADC", 1, 3), {-0.010, -0.009, -0.008});
    EXPECT_EQ(leng, 3);
    // Sample n_pre + 1 lies at 0; the signal reads its time base.
    expect_times(times("SIG", 11, 12), {0.0, 0.001});
    // K2 = 200 is lowered to the 100 samples that exist, leaving 0.088 and 0.089.
    std::vector<float> f = floats("ADC", 99, 200);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_FLOAT_EQ(f[0], 0.088f);
    EXPECT_FLOAT_EQ(f[1], 0.089f);
    // Fortran convention.
    int k1 = 1, k2 = 1, type = 3, lbuf = 1;
    double t = 0;
    // Fortran form. The trailing 8 is the length of the blank-padded name.
    EXPECT_EQ(ddtbase_(&error, &ref, "ADC     ", &k1, &k2, &type, &lbuf, &t, &leng, 8), 0);
    EXPECT_DOUBLE_EQ(t, -0.01);
    // A clock of one sample.
    expect_times(times("ADCONE", 1, 5), {0.0});
}

// The expected codes give the order: the range first, then the name, the type, the object (missing
// 11, wrong kind 12, no time base 3), the status, K1 against n_steps, LBUF, the rate, and last the
// kind.
TEST_F(TbaseTest, ChecksInTheirOrder) {
    double v[4];
    struct Case {
        const char *name;
        int k1, k2, type, lbuf, number;
    };
    const Case cases[] = {
        {"TOOLONGNAME", 0, 1, 3, 4, 4}, // K1 before everything else
        {"ADC", -1, 2, 3, 4, 4},        // below 1 is refused like 0
        {"ADC", 1, -2, 3, 4, 4},
        {"ADC", 3, 2, 3, 4, 4},
        {"TOOLONGNAME", 1, 1, 3, 4, 2},
        {"", 1, 1, 3, 4, 2},
        {"ADC", 1, 1, 1, 4, 9},
        {"ADC", 1, 1, 10, 4, 9}, // nanoseconds need a LONGLONG block
        {"ADC", 1, 1, 0, 4, 9},
        {"NOSUCH", 1, 1, 3, 4, 11},
        {"PS", 1, 1, 3, 4, 12},
        {"NOTB", 1, 1, 3, 4, 3},
        {"ADCBAR", 1, 1, 3, 4, 7},
        {"ADC", 101, 102, 3, 4, 4},
        {"ADC", 1, 5, 3, 4, 6},
        {"ADCZERO", 1, 1, 3, 4, 10},
        {"KIND3", 1, 1, 3, 4, 13},
        {"KIND9", 1, 1, 3, 4, 13},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(ddtbase(&error, ref, k.name, k.k1, k.k2, k.type, k.lbuf, v, &leng),
                  dd_code(dd::Tbase, k.number))
            << k.name << " " << k.k1 << ".." << k.k2 << " type " << k.type;
    }
    // A handle that was never opened gives code 1.
    EXPECT_EQ(ddtbase(&error, 4711, "ADC", 1, 1, 3, 4, v, &leng), dd_code(dd::Tbase, 1));
    // K2 beyond the end is lowered before LBUF is compared.
    EXPECT_EQ(ddtbase(&error, ref, "ADC", 99, 500, 3, 2, v, &leng), 0);
    EXPECT_EQ(leng, 2);
}

TEST_F(TbaseTest, PulseGeneratorStopsAtTheFirstUnusedPhase) {
    // Phases 3 x 10 us and 2 x 100 us; phase 3 is unused, so phase 4 never runs.
    expect_times(times("PPG", 1, 8), {0, 10e-6, 20e-6, 30e-6, 130e-6, 0, 0, 0});
    EXPECT_EQ(leng, 8);
    expect_times(times("PPG", 3, 4), {20e-6, 30e-6});
    std::vector<float> f = floats("PPG", 4, 5);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_FLOAT_EQ(f[0], 30e-6f);
    EXPECT_FLOAT_EQ(f[1], 130e-6f);
}

TEST_F(TbaseTest, PulseGeneratorWithPreTriggerSamples) {
    // Two pre-trigger samples 21 us apart end at the trigger, then 4 x 10 us.
    expect_times(times("PPGP", 1, 6), {-42e-6, -21e-6, 0, 10e-6, 20e-6, 30e-6});
}

TEST_F(TbaseTest, PulseGeneratorFailures) {
    double v[8];
    // PPGMISM fails the PRETRIG check with code 17. PPGNODEV's device is refused with a code from
    // dd::Tindex, not dd::Tbase.
    EXPECT_EQ(ddtbase(&error, ref, "PPGMISM", 1, 2, 3, 8, v, &leng), dd_code(dd::Tbase, 17));
    EXPECT_EQ(ddtbase(&error, ref, "PPGNODEV", 1, 2, 3, 8, v, &leng), dd_code(dd::Tindex, 7));

    // The log is removed first so that the messages checked below come from these two calls only.
    const std::string log = err::logfiles::path(err::logfiles::File::Error);
    ::unlink(log.c_str());
    EXPECT_EQ(ddtbase(&error, ref, "PPGPAR", 1, 2, 3, 8, v, &leng), dd_code(dd::Tbase, 16));
    // A RESFACT code without a clock period refuses the program.
    EXPECT_EQ(ddtbase(&error, ref, "PPGBADRF", 1, 2, 3, 8, v, &leng), dd_code(dd::Tbase, 16));
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_NE(ss.str().find("Could not read Parameter PULSES from Object PPGSHORT\n"),
              std::string::npos)
        << ss.str();
    EXPECT_NE(ss.str().find("RESFACT(2) of Object PPGBRF holds 7"), std::string::npos) << ss.str();
    ::unlink(log.c_str());
}

TEST_F(TbaseTest, StoredBlocks) {
    expect_times(times("BLOCK", 2, 9), {1.5, 2.5, 3.5});
    EXPECT_EQ(leng, 3);
    // Values outside the data area or the file are refused, not read.
    double v[10];
    // 1..10 passes the four stored values and is refused. 2..4 stays inside them, so v[0] is the
    // second value.
    EXPECT_EQ(ddtbase(&error, ref, "BLKSHORT", 1, 10, 3, 10, v, &leng), dd_code(dd::Tbase, 9));
    EXPECT_EQ(ddtbase(&error, ref, "BLKSHORT", 2, 4, 3, 10, v, &leng), 0);
    EXPECT_EQ(v[0], 2.0);
    EXPECT_EQ(ddtbase(&error, ref, "BLKOUT", 1, 1, 3, 10, v, &leng), dd_code(dd::Tbase, 9));
    // A block holds no nanoseconds unless it is stored in 64 bits.
    EXPECT_EQ(ddtbase(&error, ref, "BLOCK", 1, 1, 10, 10, v, &leng), dd_code(dd::Tbase, 9));
}

TEST_F(TbaseTest, NanosecondsRelativeToTs06) {
    expect_times(times("LONG", 1, 2), {0.0, 0.5});
    std::int64_t ns[2] = {};
    // Type 10 gives nanoseconds from TS06: 1e9 becomes 0, and 1.5e9 becomes 500000000.
    EXPECT_EQ(ddtbase(&error, ref, "LONG", 1, 2, 10, 2, ns, &leng), 0);
    EXPECT_EQ(ns[0], 0);
    EXPECT_EQ(ns[1], 500000000);
    std::vector<float> f = floats("LONG", 2, 2);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_FLOAT_EQ(f[0], 0.5f);
    // Type 0: the stored values in host order.
    EXPECT_EQ(ddtbase(&error, ref, "LONG", 1, 2, 0, 2, ns, &leng), 0);
    EXPECT_EQ(ns[1], 1500000000);
    EXPECT_EQ(leng, 2);
    // Without TS06 the stored values come as they are, with a warning.
    double d[2] = {};
    EXPECT_EQ(ddtbase(&error, ref, "LONGNO", 1, 2, 3, 2, d, &leng),
              dd_code(dd::Tbase, 1, Severity::Warning));
    EXPECT_EQ(d[1], 1.5e9);
    EXPECT_EQ(leng, 2);
}

TEST_F(TbaseTest, ChainsSumOneTimeOfEveryLevel) {
    // Steps 3..6 are 0 + 0.2, 0 + 0.3, 1 + 0, 1 + 0.1.
    expect_times(times("CHAIN", 3, 6), {0.2, 0.3, 1.0, 1.1});
    EXPECT_EQ(leng, 4);
    expect_times(times("CHAIN", 1, 12), {0, 0.1, 0.2, 0.3, 1, 1.1, 1.2, 1.3, 2, 2.1, 2.2, 2.3});
    std::vector<float> f = floats("CHAIN", 12, 12);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_FLOAT_EQ(f[0], 2.3f);
    // One level: its own times.
    expect_times(times("CHONE", 2000000000, 2000000001), {1999999.999, 2000000.0});
}

TEST_F(TbaseTest, BrokenChains) {
    double v[4];
    // Each of these chains is refused with code 14: a missing level, no time-base level, a step
    // product with no 64-bit value, and an empty level.
    for (const char *name : {"CHMISS", "CHNONE", "CHHUGE", "CHZERO"})
        EXPECT_EQ(ddtbase(&error, ref, name, 1, 3, 3, 4, v, &leng), dd_code(dd::Tbase, 14)) << name;
    const std::string log = err::logfiles::path(err::logfiles::File::Error);
    ::unlink(log.c_str());
    EXPECT_EQ(ddtbase(&error, ref, "CHBAR", 1, 1, 3, 4, v, &leng), dd_code(dd::Tbase, 14));
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "tbt_chain(665): cant continue with severe error from ddtbase\n");
    ::unlink(log.c_str());
}

TEST_F(TbaseTest, CondensedRuns) {
    // Samples 3..5 are the last value of the first run, 2, and both values of the second run, 10
    // and 10.5.
    expect_times(times("COND", 3, 5), {2.0, 10.0, 10.5});
    std::vector<float> f = floats("COND", 3, 5);
    EXPECT_EQ(f, (std::vector<float>{2.0f, 10.0f, 10.5f}));
    double v[4];
    // Records beyond the data area, and counts past any 32-bit sample index.
    EXPECT_EQ(ddtbase(&error, ref, "CONDOVR", 1, 3, 3, 4, v, &leng), dd_code(dd::Tbase, 15));
    EXPECT_EQ(ddtbase(&error, ref, "CONDCNT", 1, 3, 3, 4, v, &leng), dd_code(dd::Tbase, 15));
}

// Level-0 shotfiles: times of a time base triggered by an event other than
// TS06 are moved to count from TS06 (at 0.3 s; TS10 at 0.1 s).
fx::Shotfile level0_file(std::int16_t level) {
    // level() sets the shotfile level. Only level 0 moves times: the tests expect level 1 to keep
    // them unchanged.
    fx::Shotfile sf;
    sf.level(level);
    auto &lt = sf.add("LT", fx::LOC_TIMER)
                   .set("resolution", 1)
                   .records(fx::timer_entries({{1000000, ts10, 0, 0}, {3000000, ts06, 0, 0}}), 2);
    // Triggered at TS10, 0.2 s before TS06, so sample 1 moves from 0 to -0.2.
    adc(sf, "TRIG", 1000, 0, 10).set("event", ts10).rel(0, lt.nr());
    adc(sf, "REF", 1000, 0, 10).set("event", ts06).rel(0, lt.nr());
    // Event 1 has no timer entry, so times stay unmoved, the same as for REF, which is triggered
    // at TS06.
    adc(sf, "NOEV", 1000, 0, 10).set("event", 1).rel(0, lt.nr());
    // No timer relation. The times stay unmoved and the call returns warning 1.
    adc(sf, "NOTIMER", 1000, 0, 10).set("event", ts10);
    return sf;
}

TEST(TbaseLevel0, TimesRelateToTs06) {
    OpenedShotfile file{level0_file(0)};
    int error = 0, leng = 0, ref = file.diaref();
    double d[2];
    EXPECT_EQ(ddtbase(&error, ref, "TRIG", 1, 2, 3, 2, d, &leng), 0);
    EXPECT_NEAR(d[0], -0.2, 1e-12);
    EXPECT_NEAR(d[1], -0.199, 1e-12);
    float f[2];
    EXPECT_EQ(ddtbase(&error, ref, "TRIG", 1, 2, 2, 2, f, &leng), 0);
    EXPECT_FLOAT_EQ(f[0], -0.2f);
    for (const char *name : {"REF", "NOEV"}) {
        EXPECT_EQ(ddtbase(&error, ref, name, 1, 2, 3, 2, d, &leng), 0);
        EXPECT_EQ(d[0], 0.0) << name;
    }
    EXPECT_EQ(ddtbase(&error, ref, "NOTIMER", 1, 2, 3, 2, d, &leng),
              dd_code(dd::Tbase, 1, Severity::Warning));
    EXPECT_EQ(d[1], 0.001);
}

TEST(TbaseLevel0, OtherLevelsAreNotMoved) {
    OpenedShotfile file{level0_file(1)};
    int error = 0, leng = 0;
    double d[2];
    EXPECT_EQ(ddtbase(&error, file.diaref(), "TRIG", 1, 2, 3, 2, d, &leng), 0);
    EXPECT_EQ(d[0], 0.0);
}

// sfdump prints a signal's samples with their times.
TEST(TbaseSfdump, SamplesWithTheirTimes) {
    // put_cache places the file's bytes where sfdump finds them for "-T KYRD XYZ 30123".
    ReadSite site;
    fx::Shotfile sf("XYZ", 30123);
    // One pre-trigger sample, so samples 1..3 lie at -0.001, 0 and 0.001.
    auto &tb = adc(sf, "TB", 1000, 1, 10);
    sf.add("Ip", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("index_1", 3)
        .rel(0, tb.nr())
        .data(fx::be_f32({1.25f, -2.5f, 3}));
    sf.add("NOTB", fx::SIGNAL).format(fx::IEEE_FLOAT).set("index_1", 1).data(fx::be_f32({0}));
    site.put_cache("KYRD/XYZ30123", sf.bytes());
    const std::string sfdump = std::string(SFKIT_SFDUMP) + " ";
    // stderr is discarded so that r.out holds only the printed samples.
    ProgramRun r = run_program(sfdump + "-s Ip -T KYRD XYZ 30123 2>/dev/null");
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("\nt = -0.001          Ip(1) = 1.25\n"
                         "t = 0               Ip(2) = -2.5\n"
                         "t = 0.001           Ip(3) = 3\n"),
              std::string::npos)
        << r.out;
    // -k 3:3 limits the output to sample 3.
    r = run_program(sfdump + "-s Ip -k 3:3 -t 3 -T KYRD XYZ 30123 2>/dev/null");
    EXPECT_NE(r.out.find("\nt = 0.001           Ip(3) = 3\n"), std::string::npos) << r.out;
    // Without a time base the samples are refused with the reason.
    r = run_program(sfdump + "-s NOTB -T KYRD XYZ 30123 2>&1");
    EXPECT_EQ(r.rc, 1) << r.out;
    EXPECT_NE(r.out.find("related TIMEBASE not found"), std::string::npos) << r.out;
}

} // namespace
} // namespace sfkit::test
