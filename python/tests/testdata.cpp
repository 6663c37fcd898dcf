// sfkit-py-testdata: the shotfiles that the Python package's tests read, built
// byte by byte with the tests' fixture builder (never with the library's own
// writer).
//   sfkit-py-testdata --site DIR        DIR/shotfiles/KYRD/TST01000: one object
//                                       of every kind a reader reads, and the
//                                       header templates DIR/WRT00000.sfh and
//                                       DIR/WRR00000.sfh (with an SF_LIST) that
//                                       the write tests create shotfiles from
//   sfkit-py-testdata --bench DIR N     DIR/shotfiles/KYRD/SGL00001: one float
//                                       signal of N samples without a time base,
//                                       and DIR/shotfiles/KYRD/SGT00001: the same
//                                       signal on an ADC clock
//   sfkit-py-testdata --many DIR FIRST COUNT SAMPLES [lean]
//                                       DIR/shotfiles/KYRD/MNYsssss for COUNT
//                                       shots from FIRST: shot s holds a float
//                                       signal SIG (s + 0.25 i) on a stored float
//                                       time base TIME of SAMPLES + s % 3 steps
//                                       (i / 1000 - (s % 2) / 100 s); lean: of
//                                       SAMPLES steps from 0 s, and only these
//                                       two; else also 16-bit counts CNT ((s + i) % 1000),
//                                       a group GRP of 3 channels (100 c + s + i)
//                                       and, in odd shots only, a signal ODD (-s)
// The values follow the formulas that python/tests/support.py repeats.
#include "fixtures/shotfile_builder.hpp"

#include "common/bytes.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace fx = sfkit::fixtures;

namespace {

// Shot number of the reader fixture; make_site writes it under the fixed name TST01000, which
// matches this value.
constexpr int test_shot = 1000;
// TADC takes its s_rate, n_pre and n_steps from these constants, and S_F32 uses adc_steps as
// index_1, so the signal has exactly as many samples as the clock has steps.
constexpr int adc_steps = 100, adc_rate = 1000, adc_pre = 10;
// Shared by TBLK, TCND and every signal related to them. For TCND, the second entries of the two
// condensed tuples, 30 and 20, add up to this 50.
constexpr int block_steps = 50;
// G3D stores index_2 = 2 and index_3 = 3, which gives 2 x 3 = 6 channels of block_steps samples
// each.
constexpr int group_i2 = 2, group_i3 = 3;
// Each of the 4 steps of AB stores 3 x values then 2 y values, 5 floats per step and 20 in all.
// S_AREA and G_AREA take their lengths from area_steps.
constexpr int area_steps = 4, area_x = 3, area_y = 2;

// Evaluates f at 0..n-1 in order. A plain function pointer accepts only lambdas without captures,
// so every generator passed here must be captureless.
std::vector<double> series(int n, double (*f)(int)) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(f(i));
    return v;
}

fx::Shotfile test_file() {
    fx::Shotfile sf("TST", test_shot);
    // A fixed c_time and fixed edition, experiment and level make every run produce the same
    // header values.
    sf.edition(1).experiment(1).level(1).c_time(1700000000);
    sf.diagnostic().text("python package tests: one object of every kind");

    // TADC gets no data call. It is described only by its set fields, and its reference is kept so
    // that S_F32 can point at it through adc.nr().
    auto &adc = sf.add("TADC", fx::TIME_BASE)
                    .format(fx::IEEE_FLOAT)
                    .set("timebase_type", 0)
                    .set("s_rate", adc_rate)
                    .set("n_pre", adc_pre)
                    .set("n_steps", adc_steps)
                    .text("ADC clock");
    // Stores 50 big-endian doubles 0, 0.01, ..., 0.49 (i = 49 gives 0.49).
    auto &blk = sf.add("TBLK", fx::TIME_BASE)
                    .format(fx::IEEE_DOUBLE)
                    .set("timebase_type", 2)
                    .set("n_steps", block_steps)
                    .text("stored times")
                    .data(fx::be_values(fx::IEEE_DOUBLE,
                                        series(block_steps, [](int i) { return 0.01 * i; })));
    // Written as two records built from two condensed tuples. Their counts, 30 + 20, equal
    // n_steps.
    auto &cnd = sf.add("TCND", fx::TIME_BASE)
                    .format(fx::CONDENSED_TB)
                    .set("timebase_type", 5)
                    .set("n_steps", block_steps)
                    .text("two bursts")
                    .records(fx::condensed({{0.0, 30, 0.001}, {1.0, 20, 0.002}}), 2);

    // Sample i is 0.5 i - 7, so i = 0 gives -7 and i = 99 gives 42.5. Relation slot 0 points at
    // the ADC clock.
    sf.add("S_F32", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("phys_unit", 4)
        .set("num_dimension", 1)
        .set("index_1", adc_steps)
        .rel(0, adc.nr())
        .text("float on the ADC clock")
        .data(fx::be_values(fx::IEEE_FLOAT, series(adc_steps, [](int i) { return 0.5 * i - 7; })));
    // Values run from 1000 down by 37 per step: i = 49 gives 1000 - 1813 = -813, which stays
    // inside the signed 16-bit range.
    sf.add("S_I16", fx::SIGNAL)
        .format(fx::SHORT_INT)
        .set("phys_unit", 3)
        .set("num_dimension", 1)
        .set("index_1", block_steps)
        .rel(0, blk.nr())
        .text("16-bit counts")
        .data(fx::be_values(fx::SHORT_INT,
                            series(block_steps, [](int i) { return 1000.0 - 37 * i; })));
    // i / 3.0 gives non-terminating fractions, for example i = 1 gives 1000000.333..., so the
    // double format has digits to keep that a float would lose.
    sf.add("S_F64", fx::SIGNAL)
        .format(fx::IEEE_DOUBLE)
        .set("phys_unit", 28)
        .set("num_dimension", 1)
        .set("index_1", block_steps)
        .rel(0, cnd.nr())
        .text("double on a condensed time base")
        .data(fx::be_values(fx::IEEE_DOUBLE,
                            series(block_steps, [](int i) { return 1e6 + i / 3.0; })));
    // The base 1099511627776 is 2^40, above any 32-bit range. The values pass through doubles but
    // stay exact, because they lie far below 2^53.
    sf.add("S_I64", fx::SIGNAL)
        .format(fx::LONGLONG)
        .set("num_dimension", 1)
        .set("index_1", block_steps)
        .rel(0, blk.nr())
        .text("64-bit integers")
        .data(fx::be_values(fx::LONGLONG,
                            series(block_steps, [](int i) { return 1099511627776.0 + i; })));
    // Starts at 65535, the top of the unsigned 16-bit range, and ends at 65535 - 49000 = 16535, so
    // no value is negative.
    sf.add("S_U16", fx::SIGNAL)
        .format(fx::U_SHORT)
        .set("num_dimension", 1)
        .set("index_1", block_steps)
        .rel(0, blk.nr())
        .text("unsigned 16-bit")
        .data(fx::be_values(fx::U_SHORT,
                            series(block_steps, [](int i) { return 65535.0 - 1000 * i; })));
    // Three names, each in an 8-byte CHAR_8 field, 24 bytes in all, with index_1 counting strings.
    sf.add("S_CHR", fx::SIGNAL)
        .format(fx::CHAR_8)
        .set("num_dimension", 1)
        .set("index_1", 3)
        .text("strings")
        .data(fx::chars({"alpha", "beta", "gamma"}, 8));
    // No rel call, so this signal has no time base. It stores 5, 4, 3, 2, 1 as big-endian 32-bit
    // integers.
    sf.add("S_NOTB", fx::SIGNAL)
        .format(fx::INTEGER)
        .set("num_dimension", 1)
        .set("index_1", 5)
        .text("no time base")
        .data(fx::be_i32({5, 4, 3, 2, 1}));
    // The only object given a status through .status(1). Its text ties this to access with status
    // bars.
    sf.add("S_BAR", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .status(1)
        .set("num_dimension", 1)
        .set("index_1", 3)
        .text("status bars access")
        .data(fx::be_f32({1.f, 2.f, 3.f}));

    // Channel (i2, i3) holds 1000 * (i3 * 2 + i2) + k, time fastest.
    std::vector<double> g;
    // Channels are laid out with c outer and k inner. For example i2 = 1, i3 = 2 gives c = 5, and
    // k = 7 then holds 5007.
    for (int c = 0; c < group_i2 * group_i3; ++c)
        for (int k = 0; k < block_steps; ++k) g.push_back(1000.0 * c + k);
    // Carries six zero status words, as many as its 2 x 3 channels, and index_4 is fixed at 1.
    sf.add("G3D", fx::SIG_GROUP)
        .format(fx::INTEGER)
        .set("phys_unit", 23)
        .set("num_dimension", 3)
        .set("index_1", block_steps)
        .set("index_2", group_i2)
        .set("index_3", group_i3)
        .set("index_4", 1)
        .rel(0, blk.nr())
        .text("group of 2 x 3 channels")
        .data(fx::be_values(fx::INTEGER, g))
        .status_words({0, 0, 0, 0, 0, 0});
    // Channel 0 holds 1, 2, 3 and channel 1 holds 4, 5, 6. The second status word, 1, belongs to
    // the second channel.
    sf.add("GBAR", fx::SIG_GROUP)
        .format(fx::IEEE_FLOAT)
        .set("num_dimension", 2)
        .set("index_1", 3)
        .set("index_2", 2)
        .set("index_3", 1)
        .set("index_4", 1)
        .text("second channel barred")
        .data(fx::be_f32({1.f, 2.f, 3.f, 4.f, 5.f, 6.f}))
        .status_words({0, 1});

    // Step s holds x = 10 s + 0, 1, 2 and y = -(10 s + 0, 1).
    std::vector<double> a;
    // x and y values alternate per step, so step s = 2 contributes 20, 21, 22, -20, -21.
    for (int s = 0; s < area_steps; ++s) {
        for (int i = 0; i < area_x; ++i) a.push_back(10.0 * s + i);
        for (int i = 0; i < area_y; ++i) a.push_back(-(10.0 * s + i));
    }
    // size_z is 0, so each step carries only x and y. There are four status words, one per step.
    auto &ab = sf.add("AB", fx::AREA_BASE)
                   .format(fx::IEEE_FLOAT)
                   .set("phys_unit_x", 2)
                   .set("phys_unit_y", 18)
                   .set("size_x", area_x)
                   .set("size_y", area_y)
                   .set("size_z", 0)
                   .set("n_steps", area_steps)
                   .text("coordinates")
                   .data(fx::be_values(fx::IEEE_FLOAT, a))
                   .status_words({0, 0, 0, 0});
    // Its index_1 equals the area base's n_steps, so there is one sample per stored step.
    sf.add("S_AREA", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("num_dimension", 1)
        .set("index_1", area_steps)
        .rel(0, ab.nr())
        .text("signal over the area base")
        .data(fx::be_f32({1.f, 2.f, 3.f, 4.f}));
    // One channel per x coordinate of the area base: channel c holds 100 c + k.
    std::vector<double> ga;
    // Channel c, step k holds 100 c + k. For example c = 2, k = 3 gives 203.
    for (int c = 0; c < area_x; ++c)
        for (int k = 0; k < area_steps; ++k) ga.push_back(100.0 * c + k);
    // index_2 is area_x, so this group has one channel per x coordinate of AB and three zero
    // status words.
    sf.add("G_AREA", fx::SIG_GROUP)
        .format(fx::IEEE_FLOAT)
        .set("num_dimension", 2)
        .set("index_1", area_steps)
        .set("index_2", area_x)
        .set("index_3", 1)
        .set("index_4", 1)
        .rel(0, ab.nr())
        .text("group over the area base")
        .data(fx::be_values(fx::IEEE_FLOAT, ga))
        .status_words({0, 0, 0});

    // In every numeric parameter here, the values lie between the call's last two arguments:
    // 1.5..3.5 within 0..10, 42 within 0..100, and 2^40 within 0..2e12.
    auto factors = fx::Param::numeric("FACTORS", fx::IEEE_FLOAT, {1.5, 2.5, 3.5}, 0, 10);
    // Set on the record itself, before param() adds it to PS below.
    factors.dimension = 3;
    // One parameter for each stored format the readers handle: float, 32-bit, 16-bit and 64-bit
    // integers, double, and two character widths.
    sf.add("PS", fx::PARAM_SET)
        .text("parameters of every format")
        .param(factors)
        .param(fx::Param::numeric("COUNT", fx::INTEGER, {42}, 0, 100))
        .param(fx::Param::numeric("SHORTS", fx::SHORT_INT, {-3, 0, 3}, -10, 10))
        .param(fx::Param::numeric("BIG", fx::LONGLONG, {1099511627776.0}, 0, 2e12))
        .param(fx::Param::numeric("DBL", fx::IEEE_DOUBLE, {0.125, -2.5}, -10, 10))
        .param(fx::Param::strings("NAMES", fx::CHAR_8, {"alpha", "beta"}))
        .param(fx::Param::strings("MODE", fx::CHAR, {"fast"}));
    // A device object with dev_type 7 and a two-value float parameter, which gives the parameter
    // path a second owner kind besides a parameter set.
    sf.add("DEV", fx::DEVICE)
        .set("dev_type", 7)
        .text("a device")
        .param(fx::Param::numeric("GAIN", fx::IEEE_FLOAT, {2.0, 4.0}, 0, 10));

    // Linear calibration in two steps, 2x + 1 then 3x: 6x + 3 in volts.
    auto shift1 = fx::Param::numeric("SHIFTB01", fx::IEEE_FLOAT, {0.0}, -100, 100);
    shift1.dimension = 3;
    // NCALSTEP 2 pairs MULTIA00/SHIFTB00 with MULTIA01/SHIFTB01, and the reference is kept for
    // S_CAL's relation slot 1.
    auto &calps = sf.add("CALPS", fx::PARAM_SET)
                      .set("calib_type", 1)
                      .text("two linear steps")
                      .param(fx::Param::numeric("NCALSTEP", fx::INTEGER, {2}, 0, 10))
                      .param(fx::Param::numeric("MULTIA00", fx::IEEE_FLOAT, {2.0}, -100, 100))
                      .param(fx::Param::numeric("SHIFTB00", fx::IEEE_FLOAT, {1.0}, -100, 100))
                      .param(fx::Param::numeric("MULTIA01", fx::IEEE_FLOAT, {3.0}, -100, 100))
                      .param(shift1);
    // Raw values i - 10 run from -10 to 39. Through CALPS, raw -10 becomes 6 x (-10) + 3 = -57 and
    // raw 39 becomes 237.
    sf.add("S_CAL", fx::SIGNAL)
        .format(fx::SHORT_INT)
        .set("num_dimension", 1)
        .set("index_1", block_steps)
        .rel(0, blk.nr())
        .rel(1, calps.nr())
        .text("raw values, calibrated by CALPS")
        .data(fx::be_values(fx::SHORT_INT, series(block_steps, [](int i) { return i - 10.0; })));
    // One step per channel: channel c becomes (c + 1) x + 10 c.
    auto &gcalps =
        sf.add("GCALPS", fx::PARAM_SET)
            .set("calib_type", 1)
            .text("one linear step per channel")
            .param(fx::Param::numeric("NCALSTEP", fx::INTEGER, {1}, 0, 10))
            .param(fx::Param::numeric("MULTIA00", fx::IEEE_FLOAT, {1, 2, 3, 4}, -100, 100))
            .param(fx::Param::numeric("SHIFTB00", fx::IEEE_FLOAT, {0, 10, 20, 30}, -100, 100));
    // Channel c, sample k holds 100 c + k. Through GCALPS, channel 2 sample 3 (raw 203) becomes 3
    // x 203 + 20 = 629.
    std::vector<double> gc;
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 5; ++k) gc.push_back(100.0 * c + k);
    // index_2 = 4 matches the four MULTIA00 and SHIFTB00 values. It keeps slot 0 on TBLK and slot
    // 1 on GCALPS.
    sf.add("G_CAL", fx::SIG_GROUP)
        .format(fx::SHORT_INT)
        .set("num_dimension", 2)
        .set("index_1", 5)
        .set("index_2", 4)
        .set("index_3", 1)
        .set("index_4", 1)
        .rel(0, blk.nr())
        .rel(1, gcalps.nr())
        .text("raw channels, calibrated by GCALPS")
        .data(fx::be_values(fx::SHORT_INT, gc))
        .status_words({0, 0, 0, 0});

    // sf.object finds objects by name, so S_F32 and G3D must already exist here. Their numbers are
    // stored as 16-bit values in two records.
    auto &lst = sf.add("LST", fx::LIST).format(fx::SHORT_INT).text("a list");
    lst.records(fx::be_i16({sf.object("S_F32").nr(), sf.object("G3D").nr()}), 2);
    // Returned by value, and built anew on each call.
    return sf;
}

// The template of diagnostic WRT that the write tests fill: a stored time
// base, a signal on it, a group of three channels, a second time base with an
// area base on it, a parameter set and a comment. Diagnostic WRR adds an
// SF_LIST, which makes a locked close register the edition with the database.
fx::Shotfile write_template(const char *diag = "WRT") {
    // Shot 0 and no data: make_site writes only the header template that the write tests start
    // from.
    fx::Shotfile sf(diag, 0);
    sf.level(1);
    sf.diagnostic().text("python package write tests");
    // reserve(100 * 8) leaves room for 100 doubles of 8 bytes each.
    auto &tb = sf.add("TIME", fx::TIME_BASE)
                   .format(fx::IEEE_DOUBLE)
                   .set("timebase_type", 2)
                   .set("n_steps", 100)
                   .reserve(100 * 8);
    // Five float steps (5 x 4 = 20 bytes), which AREA below uses as its time base.
    auto &ts = sf.add("TSTEP", fx::TIME_BASE)
                   .format(fx::IEEE_FLOAT)
                   .set("timebase_type", 2)
                   .set("n_steps", 5)
                   .reserve(5 * 4);
    // 100 floats, 400 bytes, on TIME, matching TIME's 100 steps.
    sf.add("SIG", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("phys_unit", 32)
        .set("num_dimension", 1)
        .set("index_1", 100)
        .rel(0, tb.nr())
        .reserve(100 * 4);
    // 100 samples x 3 channels x 2 bytes per 16-bit value = 600 bytes, with three zero status
    // words.
    sf.add("GRP", fx::SIG_GROUP)
        .format(fx::SHORT_INT)
        .set("num_dimension", 2)
        .set("index_1", 100)
        .set("index_2", 3)
        .set("index_3", 1)
        .set("index_4", 1)
        .rel(0, tb.nr())
        .reserve(100 * 3 * 2)
        .status_words({0, 0, 0});
    // Two x values per step over TSTEP's 5 steps gives 5 x 2 x 4 = 40 bytes. It has five status
    // words, one per step.
    sf.add("AREA", fx::AREA_BASE)
        .format(fx::IEEE_FLOAT)
        .set("phys_unit_x", 2)
        .set("size_x", 2)
        .set("size_y", 0)
        .set("size_z", 0)
        .set("n_steps", 5)
        .rel(0, ts.nr())
        .reserve(5 * 2 * 4)
        .status_words({0, 0, 0, 0, 0});
    // One 64-character string, so reserve(64) is exactly one element.
    sf.add("CMT", fx::SIGNAL)
        .format(fx::CHAR_64)
        .set("num_dimension", 1)
        .set("index_1", 1)
        .reserve(64);
    // Kept in the header area. Its parameters hold only zeros and two empty 8-character labels
    // until the write tests store values.
    sf.add("PAR", fx::PARAM_SET)
        .in_header_area()
        .param(fx::Param::numeric("GAIN", fx::IEEE_FLOAT, {0, 0, 0}, -1000, 1000))
        .param(fx::Param::numeric("N", fx::INTEGER, {0}, 0, 1000000))
        .param(fx::Param::strings("LABEL", fx::CHAR_8, {"", ""}));
    // A header-area list of the numbers of SIG, GRP and CMT as three 16-bit records. These objects
    // must be added before this lookup.
    sf.add("SIGNALS", fx::LIST)
        .format(fx::SHORT_INT)
        .in_header_area()
        .records(fx::be_i16({sf.object("SIG").nr(), sf.object("GRP").nr(), sf.object("CMT").nr()}),
                 3);
    // Only diag "WRR" gets SFLIST, at level 2, with 6 x 44 = 264 bytes reserved. WRT stays without
    // it.
    if (std::string(diag) == "WRR") sf.add("SFLIST", fx::SF_LIST).level(2).reserve(6 * 44);
    return sf;
}

// Creates the parent directories first, so the cache directory exists before the file is written.
void put(const fx::Shotfile &sf, const std::filesystem::path &path) {
    std::filesystem::create_directories(path.parent_path());
    sf.write(path.string());
}

// A file of a few KiB whose headers claim 2^31 - 1 samples (steps) each: a
// signal on a stored time base, a group of three channels, an area base.
fx::Shotfile claiming_file() {
    // 2^31 - 1, the largest signed 32-bit value. It is claimed as steps while each object stores
    // only a few values.
    constexpr std::int64_t claimed = 0x7fffffff;
    fx::Shotfile sf("HUG", 1000);
    // The stored times are only 0 and 0.1, 8 bytes, against the claimed n_steps.
    auto &tb = sf.add("HTIME", fx::TIME_BASE)
                   .format(fx::IEEE_FLOAT)
                   .set("timebase_type", 2)
                   .set("n_steps", claimed)
                   .data(fx::be_f32({0.f, .1f}));
    sf.add("HSIG", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("num_dimension", 1)
        .set("index_1", claimed)
        .rel(0, tb.nr())
        .data(fx::be_f32({1.f, 2.f}));
    // Stores three floats followed by six zero bytes, 18 bytes in all, while .length is set to 12.
    sf.add("HGRP", fx::SIG_GROUP)
        .format(fx::IEEE_FLOAT)
        .set("num_dimension", 2)
        .set("index_1", claimed)
        .set("index_2", 3)
        .set("index_3", 1)
        .set("index_4", 1)
        .rel(0, tb.nr())
        .data(fx::concat({fx::be_f32({1.f, 2.f, 3.f}), fx::Bytes(6, 0)}))
        .length(12);
    sf.add("HAREA", fx::AREA_BASE)
        .format(fx::IEEE_FLOAT)
        .set("size_x", 2)
        .set("size_y", 0)
        .set("size_z", 0)
        .set("n_steps", claimed)
        .data(fx::be_f32({1.f, 2.f}));
    return sf;
}

// Writes TST01000 and HUG01000 under root/shotfiles/KYRD, then both templates directly under root.
int make_site(const std::filesystem::path &root) {
    const auto cache = root / "shotfiles" / "KYRD";
    put(test_file(), cache / "TST01000");
    put(claiming_file(), cache / "HUG01000");
    std::filesystem::create_directories(root);
    // unwritten_template() supplies the bytes of the template, which write_file stores under the
    // .sfh name.
    fx::write_file((root / "WRT00000.sfh").string(), write_template().unwritten_template());
    fx::write_file((root / "WRR00000.sfh").string(), write_template("WRR").unwritten_template());
    return 0;
}

// The benchmark's signal: sample i is (i mod 100003) / 4 - 1000, as in the
// library's own read benchmark.
fx::Bytes bench_values(std::size_t n) {
    // Four bytes per sample. Values repeat every 100003 samples: i = 5 gives 1.25 - 1000 =
    // -998.75, and i = 100003 returns to -1000. Quarter steps up to 24000.5 are exact in a float.
    fx::Bytes b(n * 4);
    for (std::size_t i = 0; i < n; ++i)
        sfkit::bytes::store_f32(b.data() + 4 * i, static_cast<float>(i % 100003) * 0.25f - 1000.f);
    return b;
}

// SGL is built from values inside the block before std::move hands the same buffer to SGT at the
// end, so both files get identical samples.
int make_bench(const std::filesystem::path &root, std::size_t n) {
    const auto cache = root / "shotfiles" / "KYRD";
    fx::Bytes values = bench_values(n);
    {
        fx::Shotfile sf("SGL", 1);
        sf.add("SIG", fx::SIGNAL)
            .format(fx::IEEE_FLOAT)
            .set("num_dimension", 1)
            .set("index_1", static_cast<std::int64_t>(n))
            .data(values);
        put(sf, cache / "SGL00001");
    }
    fx::Shotfile sf("SGT", 1);
    // Like TADC, this clock has no data, only s_rate, timebase_type 0 and n_steps equal to the
    // signal length.
    auto &tb = sf.add("CLOCK", fx::TIME_BASE)
                   .format(fx::IEEE_FLOAT)
                   .set("timebase_type", 0)
                   .set("s_rate", 1000000)
                   .set("n_steps", static_cast<std::int64_t>(n));
    sf.add("SIG", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("num_dimension", 1)
        .set("index_1", static_cast<std::int64_t>(n))
        .rel(0, tb.nr())
        .data(std::move(values));
    put(sf, cache / "SGT00001");
    return 0;
}

// Example: shot 1001, 10 samples, not lean, gives n = 10 + 1001 % 3 = 12 and t0 = -0.01. Then t[i]
// = -0.01 + 0.001 i and v[i] = 1001 + 0.25 i.
fx::Shotfile many_file(int shot, std::size_t samples, bool lean) {
    const std::size_t n = samples + (lean ? 0 : static_cast<std::size_t>(shot % 3));
    const double t0 = lean ? 0.0 : -0.01 * (shot % 2);
    std::vector<double> t(n), v(n);
    for (std::size_t i = 0; i < n; ++i) {
        t[i] = t0 + 0.001 * static_cast<double>(i);
        v[i] = shot + 0.25 * static_cast<double>(i);
    }
    fx::Shotfile sf("MNY", shot);
    sf.edition(1).experiment(1).level(1).c_time(1700000000 + shot);
    auto &tb = sf.add("TIME", fx::TIME_BASE)
                   .format(fx::IEEE_FLOAT)
                   .set("timebase_type", 2)
                   .set("n_steps", static_cast<std::int64_t>(n))
                   .data(fx::be_values(fx::IEEE_FLOAT, t));
    sf.add("SIG", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("phys_unit", 4)
        .set("num_dimension", 1)
        .set("index_1", static_cast<std::int64_t>(n))
        .rel(0, tb.nr())
        .data(fx::be_values(fx::IEEE_FLOAT, v));
    // A lean file holds only TIME and SIG.
    if (lean) return sf;
    std::vector<double> counts(n), group;
    // The modulo keeps counts in 0..999, inside the 16-bit range of CNT.
    for (std::size_t i = 0; i < n; ++i) counts[i] = static_cast<double>((shot + i) % 1000);
    // Channel c is outer and i inner, so shot 1001 channel 2 sample 0 holds 1201.
    for (int c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < n; ++i) group.push_back(100.0 * c + shot + i);
    sf.add("CNT", fx::SIGNAL)
        .format(fx::SHORT_INT)
        .set("num_dimension", 1)
        .set("index_1", static_cast<std::int64_t>(n))
        .rel(0, tb.nr())
        .data(fx::be_values(fx::SHORT_INT, counts));
    sf.add("GRP", fx::SIG_GROUP)
        .format(fx::IEEE_FLOAT)
        .set("num_dimension", 2)
        .set("index_1", static_cast<std::int64_t>(n))
        .set("index_2", 3)
        .set("index_3", 1)
        .set("index_4", 1)
        .rel(0, tb.nr())
        .data(fx::be_values(fx::IEEE_FLOAT, group))
        .status_words({0, 0, 0});
    // Odd shots only. This object has a single sample, -shot, and no time base.
    if (shot % 2)
        sf.add("ODD", fx::SIGNAL)
            .format(fx::IEEE_FLOAT)
            .set("num_dimension", 1)
            .set("index_1", 1)
            .data(fx::be_values(fx::IEEE_FLOAT, {-static_cast<double>(shot)}));
    return sf;
}

// The cache directory is created once before the loop, so the files are written directly rather
// than through put.
int make_many(const std::filesystem::path &root, int first, int count, std::size_t samples,
              bool lean) {
    const auto cache = root / "shotfiles" / "KYRD";
    std::filesystem::create_directories(cache);
    char file[16];
    for (int shot = first; shot < first + count; ++shot) {
        // The shot is padded to five digits: shot 42 gives "MNY00042".
        std::snprintf(file, sizeof file, "MNY%05d", shot);
        many_file(shot, samples, lean).write((cache / file).string());
    }
    return 0;
}

} // namespace

// Returns 0 on success, 1 when a builder throws a std::exception, and 2 for any unmatched argument
// list.
int main(int argc, char **argv) {
    try {
        // argv[2] converts implicitly to std::filesystem::path.
        if (argc == 3 && std::string(argv[1]) == "--site") return make_site(argv[2]);
        if (argc == 4 && std::string(argv[1]) == "--bench")
            return make_bench(argv[2], std::strtoull(argv[3], nullptr, 10));
        // lean applies only when a seventh argument is exactly "lean". Any other seventh word
        // gives the full file. FIRST and COUNT go through atoi, SAMPLES through strtoull.
        if ((argc == 6 || argc == 7) && std::string(argv[1]) == "--many")
            return make_many(argv[2], std::atoi(argv[3]), std::atoi(argv[4]),
                             std::strtoull(argv[5], nullptr, 10),
                             argc == 7 && std::string(argv[6]) == "lean");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "sfkit-py-testdata: %s\n", e.what());
        return 1;
    }
    // Reached only when no mode matched, since every matched mode returns from inside the try.
    std::fprintf(stderr, "usage: sfkit-py-testdata --site DIR | --bench DIR SAMPLES |"
                         " --many DIR FIRST COUNT SAMPLES [lean]\n");
    return 2;
}
