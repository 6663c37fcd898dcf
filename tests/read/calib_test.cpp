// Calibrated reads: linear steps, lookup tables, the old calibration, sets of
// a calibration shotfile, groups and their channels, counts per second, the
// checks of every member in their order, and the fused read against the
// staged one.
#include "read_support.hpp"

#include "container/xfer.hpp"
#include "errors/logfiles.hpp"
#include "read/calib.hpp"
#include "read/descriptors.hpp"

#include <sfkit/errors.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sfkit::test {
namespace {

namespace fx = sfkit::fixtures;
namespace dd = sfkit::err::dd;
namespace calib = sfkit::read::calib;
using err::Severity;

// Shorthand for the warning severity given to dd_code.
constexpr Severity W = Severity::Warning;
// These are physical-unit codes as stored in phys_unit and in SHIFTB dimensions. The tests compare
// the dimension text the reads return for them: V gives "V", celsius gives "Celsius", counts gives
// "counts". pm5v12 and pm5v16 switch table indexing to the offset form (value + 2048 and value +
// 32768).
constexpr std::int16_t V = 3, A = 4, celsius = 11, T = 27, kA = 32, counts = 23, pm5v12 = 21,
                       pm5v16 = 75;

// Returns a copy of the parameter with its dimension set. In a SHIFTB this dimension becomes the
// unit of the calibrated result.
fx::Param with_dim(fx::Param p, std::int16_t dim) {
    p.dimension = dim;
    return p;
}
// A double parameter with range ±1e9. Its vector has one value per channel, which is how group
// sets give each channel its own step.
fx::Param dbl(const std::string &name, std::vector<double> v, std::int16_t dim = 0) {
    return with_dim(fx::Param::numeric(name, fx::IEEE_DOUBLE, std::move(v), -1e9, 1e9), dim);
}
// NCALSTEP, the number of linear steps the set declares. It is passed separately so a test can
// make it disagree with the steps actually present.
fx::Param steps(int n) {
    return fx::Param::numeric("NCALSTEP", fx::INTEGER, {double(n)}, 0, 100);
}
// Entry i is i * scale. Used as a LOOKUP table, ramp(4096, 0.5) maps index 2048 to 1024 and index
// 4095 to 2047.5.
std::vector<double> ramp(std::size_t n, double scale = 1.0) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = double(i) * scale;
    return v;
}

// Builds a calib_type 1 set, with one MULTIAnn/SHIFTBnn pair per step and `unit` on every SHIFTB.
// Steps apply in order as x * a + b, so LINCAL's (2, 1) then (3, 0) gives (2x + 1) * 3 = 6x + 3,
// and raw 100 becomes 603. ncalstep -1 declares as many steps as are given.
fx::Object &linear_set(fx::Shotfile &sf, const std::string &name,
                       std::vector<std::pair<std::vector<double>, std::vector<double>>> s,
                       std::int16_t unit = 0, int ncalstep = -1) {
    auto &set = sf.add(name, fx::PARAM_SET).set("calib_type", 1);
    set.param(steps(ncalstep < 0 ? static_cast<int>(s.size()) : ncalstep));
    for (std::size_t i = 0; i < s.size(); ++i) {
        char a[16], b[16];
        // The two-digit index makes MULTIA00, SHIFTB00, MULTIA01 and so on, which is how the
        // reader pairs a factor with its offset.
        std::snprintf(a, sizeof a, "MULTIA%02d", static_cast<int>(i));
        std::snprintf(b, sizeof b, "SHIFTB%02d", static_cast<int>(i));
        set.param(dbl(a, s[i].first)).param(dbl(b, s[i].second, unit));
    }
    return set;
}

fx::Object &signal(fx::Shotfile &sf, const std::string &name, std::uint16_t format,
                   std::vector<double> v, std::int16_t unit = 0) {
    // A one-dimensional signal tied to TB through relation 0, with its big-endian values in
    // `format`.
    return sf.add(name, fx::SIGNAL)
        .format(format)
        .set("phys_unit", unit)
        .set("num_dimension", 1)
        .set("index_1", static_cast<std::int64_t>(v.size()))
        .rel(0, sf.object("TB").nr())
        .data(fx::be_values(format, v));
}

// A signal group: `dims` extents (index_1 first), values channel after channel.
fx::Object &group(fx::Shotfile &sf, const std::string &name, std::uint16_t format,
                  std::array<int, 4> dims, int num_dims, std::vector<double> v,
                  std::int16_t unit = 0, const std::string &tb = "TB") {
    // The channels are the product of extents 2 to 4, and each channel gets one 2-byte status word
    // after the values.
    const auto channels = static_cast<std::size_t>(dims[1] * dims[2] * dims[3]);
    auto &g = sf.add(name, fx::SIG_GROUP)
                  .format(format)
                  .set("phys_unit", unit)
                  .set("num_dimension", num_dims)
                  .set("index_1", dims[0])
                  .set("index_2", dims[1])
                  .set("index_3", dims[2])
                  .set("index_4", dims[3])
                  .rel(0, sf.object(tb).nr());
    // The status words (all 0) behind the values.
    g.data(fx::concat({fx::be_values(format, v), fx::Bytes(2 * channels, 0)}))
        .length(static_cast<std::int32_t>(v.size() * fx::element_length(format)));
    return g;
}

// Channel values of the 4-D group: 100 * channel + sample.
std::vector<double> g4_values() {
    std::vector<double> v;
    for (int ch = 0; ch < 12; ++ch)
        for (int s = 0; s < 3; ++s) v.push_back(100 * ch + s);
    return v;
}

// The diagnostic TST 12345 that the fixture opens from the cache. The calibration sets, signals
// and groups each test reads are all built here.
fx::Shotfile calib_file() {
    fx::Shotfile sf("TST", 12345);
    // Times 0, 1, 2, 4, 8, 16 give the uneven intervals the count-rate test divides by.
    sf.add("TB", fx::TIME_BASE)
        .format(fx::IEEE_FLOAT)
        .set("timebase_type", 2)
        .set("n_steps", 6)
        .data(fx::be_f32({0, 1, 2, 4, 8, 16}));
    // A single time point, so CNT1 has no interval to divide by.
    sf.add("TB1", fx::TIME_BASE)
        .format(fx::IEEE_FLOAT)
        .set("timebase_type", 2)
        .set("n_steps", 1)
        .data(fx::be_f32({0.5f}));
    // Three times (0, 0.5, 2), matching CGRP's three channels, so time runs along the channels
    // there.
    sf.add("TB3", fx::TIME_BASE)
        .format(fx::IEEE_FLOAT)
        .set("timebase_type", 2)
        .set("n_steps", 3)
        .data(fx::be_f32({0, 0.5f, 2}));

    // Linear: steps (2, 1) and (3, 0) make 6x + 3 in volts.
    auto &lincal = linear_set(sf, "LINCAL", {{{2}, {1}}, {{3}, {0}}}, V);
    // Through 6x + 3: -1 gives -3 and 100 gives 603.
    signal(sf, "LIN", fx::SHORT_INT, {0, 1, 2, 3, -1, 100}).rel(1, lincal.nr());
    signal(sf, "LIN64", fx::LONGLONG, {0, 1, 2}).rel(1, lincal.nr());
    signal(sf, "LINF", fx::IEEE_FLOAT, {0.5, 1.5}).rel(1, lincal.nr());
    // A step lacking SHIFTB01 does not count; one with two values neither.
    auto &gaps = sf.add("GAPS", fx::PARAM_SET).set("calib_type", 1);
    gaps.param(steps(3))
        .param(dbl("MULTIA00", {2}))
        .param(dbl("SHIFTB00", {1}))
        .param(dbl("MULTIA01", {5}))
        .param(dbl("MULTIA02", {10, 11}))
        .param(dbl("SHIFTB02", {0, 0}, A))
        .param(dbl("NOTE", {0}));
    // Only step 00 counts, so the result is 2x + 1: raw 1 and 2 become 3 and 5 with one step
    // applied. The unit A comes from SHIFTB02 even though its step is dropped.
    signal(sf, "GAPPY", fx::SHORT_INT, {1, 2}).rel(1, gaps.nr());
    // NCALSTEP 0 calibrates nothing. The raw values come back with a warning 3, in the signal's
    // own unit, Celsius.
    auto &zero = linear_set(sf, "ZEROCAL", {{{2}, {1}}}, V, 0);
    signal(sf, "ZERO", fx::SHORT_INT, {4, 5}, celsius).rel(1, zero.nr());
    // The set declares two steps but holds one, which is refused with code 8.
    auto &few = linear_set(sf, "FEWCAL", {{{2}, {1}}}, V, 2);
    signal(sf, "FEW", fx::SHORT_INT, {4}).rel(1, few.nr());
    // There is no NCALSTEP at all, which is refused with code 7.
    auto &nosteps = sf.add("NOSTEPS", fx::PARAM_SET).set("calib_type", 1);
    nosteps.param(dbl("MULTIA00", {2})).param(dbl("SHIFTB00", {1}));
    signal(sf, "NOSTEP", fx::SHORT_INT, {4}).rel(1, nosteps.nr());

    // Lookup tables: a 12-bit signal indexes entry v + 2048.
    auto &look = sf.add("LOOKCAL", fx::PARAM_SET).set("calib_type", 2);
    look.param(dbl("LOOKUP", ramp(4096, 0.5), celsius));
    // With unit pm5v12 the index is value + 2048 into ramp(4096, 0.5): -2048 reads entry 0 (0), -1
    // reads 2047 (1023.5), 0 reads 2048 (1024) and 2047 reads 4095 (2047.5).
    signal(sf, "LOOK", fx::SHORT_INT, {-2048, -1, 0, 2047}, pm5v12).rel(1, look.nr());
    // -2049 would index -1 and 2048 would index 4096, both outside the table, so both are refused
    // with code 11.
    signal(sf, "LOOKLOW", fx::SHORT_INT, {0, -2049}, pm5v12).rel(1, look.nr());
    signal(sf, "LOOKHI", fx::SHORT_INT, {2048}, pm5v12).rel(1, look.nr());
    // Unit 0 indexes by the value itself, so 4095 reads entry 4095, which is 2047.5.
    signal(sf, "LOOKRAW", fx::SHORT_INT, {0, 4095}).rel(1, look.nr());
    signal(sf, "LOOKNEG", fx::SHORT_INT, {-1}).rel(1, look.nr());
    // A float signal cannot index a table, which is refused with code 17. A set without LOOKUP is
    // refused with code 7.
    signal(sf, "LOOKF", fx::IEEE_FLOAT, {1}).rel(1, look.nr());
    auto &nolook = sf.add("NOLOOK", fx::PARAM_SET).set("calib_type", 2);
    nolook.param(dbl("TABLE", {1}));
    signal(sf, "NOTABLE", fx::SHORT_INT, {1}).rel(1, nolook.nr());
    // A linear head whose chain leads to a table.
    auto &head = linear_set(sf, "LINHEAD", {{{2}, {0}}}, V);
    head.rel(0, look.nr());
    signal(sf, "LINLOOK", fx::SHORT_INT, {5}, pm5v12).rel(1, head.nr());
    // A table whose chain continues with a linear set: 0.5 * entry * 4 + 1.
    auto &after = linear_set(sf, "AFTER", {{{4}, {1}}}, kA);
    auto &look2 = sf.add("LOOK2", fx::PARAM_SET).set("calib_type", 2);
    look2.param(dbl("LOOKUP", ramp(4096, 0.5), celsius));
    look2.rel(0, after.nr());
    signal(sf, "LOOKLIN", fx::SHORT_INT, {0, 10}).rel(1, look2.nr());
    // A chain running in a circle: 2x, then 3x, then back to the first.
    auto &cya = linear_set(sf, "CYA", {{{2}, {0}}}, V);
    auto &cyb = linear_set(sf, "CYB", {{{3}, {0}}}, A);
    cya.rel(0, cyb.nr());
    cyb.rel(0, cya.nr());
    signal(sf, "CYCLE", fx::SHORT_INT, {1, 2}).rel(1, cya.nr());
    // The relation leads to a time base, not a parameter set. That ends the chain with warning 7
    // after the one step, 2 * 1 = 2.
    auto &notset = linear_set(sf, "TOTB", {{{2}, {0}}}, V);
    notset.rel(0, sf.object("TB").nr());
    signal(sf, "RELTB", fx::SHORT_INT, {1}).rel(1, notset.nr());
    // A set of no calibration kind is passed over; one in the chain ends it.
    auto &none = sf.add("NONE", fx::PARAM_SET).set("calib_type", 0);
    none.param(dbl("X", {1}));
    auto &endsin = linear_set(sf, "ENDSIN", {{{2}, {0}}}, V);
    endsin.rel(0, none.nr());
    none.rel(0, cyb.nr());
    signal(sf, "ENDING", fx::SHORT_INT, {1}).rel(1, none.nr()).rel(2, endsin.nr());

    // The old calibration: CALIB and AMPL of the signal's device channel.
    auto &dev = sf.add("DEV", fx::DEVICE)
                    .param(fx::Param::numeric("CALIB", fx::IEEE_FLOAT, {2}, 0, 0))
                    .param(fx::Param::numeric("AMPL", fx::IEEE_FLOAT, {1}, 0, 0))
                    .param(fx::Param::numeric("DIM", fx::INTEGER, {T}, 0, 0));
    // A linear set without MULTIA00, so OLD falls back to the device calibration with warning 5.
    auto &oldset = sf.add("OLDSET", fx::PARAM_SET).set("calib_type", 1);
    oldset.param(dbl("CALIB", {2}));
    auto &old = signal(sf, "OLD", fx::SHORT_INT, {1, 2, 3});
    auto &plain = signal(sf, "PLAIN", fx::SHORT_INT, {1, 2, 3});
    // There is no map relation and no set, so values come back raw in kA with warning 3.
    signal(sf, "RAWSIG", fx::SHORT_INT, {1, 2, 3}, kA);
    auto &old64 = signal(sf, "OLD64", fx::LONGLONG, {1, 2, 3});
    auto &map = sf.add("MAP", fx::MAP_FUNC);
    // Each map record ties DEV to one signal, which is how OLD, PLAIN and OLD64 find their device
    // channel.
    auto rec = [&](fx::Object &s) {
        fx::MapRec r;
        r.device = static_cast<std::int16_t>(dev.nr());
        r.sgroup = static_cast<std::int16_t>(s.nr());
        return r;
    };
    map.records(fx::map_records({rec(old), rec(plain), rec(old64)}), 3);
    old.rel(1, map.nr()).rel(2, oldset.nr());
    plain.rel(1, map.nr());
    old64.rel(1, map.nr());

    // References into the calibration shotfile CAL 12000.
    auto ext = [&](const std::string &name, const std::string &diag) -> fx::Object & {
        return sf.add(name, fx::PARAM_SET)
            .set("calib_type", 3)
            .param(fx::Param::strings("DIAGNAME", fx::CHAR_8, {diag}));
    };
    // CAL's EXTSET is 10x - 1 in A, so raw 1 and 2 become 9 and 19.
    auto &extset = ext("EXTSET", "CAL");
    signal(sf, "EXT", fx::SHORT_INT, {1, 2}).rel(1, extset.nr());
    // CAL's EXTTAB is a signal whose entry i holds 2i. With the pm5v12 offset, -2048 reads 0 and 0
    // reads entry 2048, which holds 4096. The unit is the table signal's.
    auto &exttab = ext("EXTTAB", "CAL");
    signal(sf, "EXTLOOK", fx::SHORT_INT, {-2048, 0}, pm5v12).rel(1, exttab.nr());
    // In CAL, EXTREL (2x) relates to REL1 (100x) and REL2 (3x in T). Only the last related linear
    // set, REL2, follows, so raw 1 becomes 6 in T with ncal 2.
    auto &extrel = ext("EXTREL", "CAL");
    signal(sf, "EXTCHAIN", fx::SHORT_INT, {1}).rel(1, extrel.nr());
    // CAL has no EXTGONE, which is refused with code 2.
    auto &extgone = ext("EXTGONE", "CAL");
    signal(sf, "EXTMISS", fx::SHORT_INT, {1}).rel(1, extgone.nr());
    // No CQN shot exists, which gives code 13. CQB's archive file holds 10 stray bytes and will
    // not open, which gives code 14.
    auto &noshot = ext("NOSHOT", "CQN");
    signal(sf, "NOCAL", fx::SHORT_INT, {1}).rel(1, noshot.nr());
    auto &broken = ext("BROKEN", "CQB");
    signal(sf, "BADCAL", fx::SHORT_INT, {1}).rel(1, broken.nr());
    // A calib_type 3 set without DIAGNAME is refused with code 7.
    auto &nodiag = sf.add("NODIAG", fx::PARAM_SET).set("calib_type", 3);
    nodiag.param(dbl("X", {1}));
    signal(sf, "NODIAGN", fx::SHORT_INT, {1}).rel(1, nodiag.nr());

    // Groups: 4 samples of 3 channels, per-channel steps.
    std::vector<double> gv;
    for (int ch = 0; ch < 3; ++ch)
        for (int s = 0; s < 4; ++s) gv.push_back(10 * ch + s);
    sf.add("TB4", fx::TIME_BASE)
        .format(fx::IEEE_FLOAT)
        .set("timebase_type", 2)
        .set("n_steps", 4)
        .data(fx::be_f32({0, 1, 2, 3}));
    // One step with a value per channel: channel c is x * (c + 1) + 100 c.
    auto &gcal = linear_set(sf, "GRPCAL", {{{1, 2, 3}, {0, 100, 200}}}, V);
    group(sf, "GRP", fx::SHORT_INT, {4, 3, 1, 1}, 2, gv, 0, "TB4").rel(1, gcal.nr());
    // The second step has two values for three channels, so the whole read comes back raw with
    // warning 3 and ncal 0.
    auto &gshort = linear_set(sf, "GRPSHORT", {{{1, 2, 3}, {0, 0, 0}}, {{1, 2}, {0, 0}}}, V);
    group(sf, "GRPBAD", fx::SHORT_INT, {4, 3, 1, 1}, 2, gv, 0, "TB4").rel(1, gshort.nr());
    // NCALSTEP 0 on a group gives warning 4, which is the group form of the "no calibration"
    // remark.
    auto &gzero = linear_set(sf, "GRPZERO", {{{1, 2, 3}, {0, 0, 0}}}, V, 0);
    group(sf, "GRPNONE", fx::SHORT_INT, {4, 3, 1, 1}, 2, gv, 0, "TB4").rel(1, gzero.nr());
    // The 4-D group: 3 samples of 2 x 3 x 2 channels.
    auto &g4cal = linear_set(sf, "G4CAL", {{ramp(12, 1.0), ramp(12, 1000.0)}}, V);
    sf.add("TB3S", fx::TIME_BASE)
        .format(fx::IEEE_FLOAT)
        .set("timebase_type", 2)
        .set("n_steps", 3)
        .data(fx::be_f32({0, 1, 2}));
    group(sf, "G4", fx::SHORT_INT, {3, 2, 3, 2}, 4, g4_values(), 0, "TB3S").rel(1, g4cal.nr());
    // Group tables.
    auto &glook = sf.add("GLOOK", fx::PARAM_SET).set("calib_type", 2);
    glook.param(dbl("LOOKUP", ramp(4096), celsius));
    group(sf, "GLK", fx::SHORT_INT, {2, 2, 1, 1}, 2, {-2048, 2047, 0, 1}, pm5v12, "TB")
        .rel(1, glook.nr());
    // Raw -2049 in the second channel falls below the table, which is refused with code 12.
    group(sf, "GLKLOW", fx::SHORT_INT, {2, 2, 1, 1}, 2, {0, 0, 0, -2049}, pm5v12, "TB")
        .rel(1, glook.nr());
    // With offset 32768, -32768 reads entry 0 and 32766 reads 65534. 32767 would need entry 65535,
    // which this table lacks.
    auto &g65535 = sf.add("G65535", fx::PARAM_SET).set("calib_type", 2);
    g65535.param(dbl("LOOKUP", ramp(65535), celsius));
    group(sf, "G16OLD", fx::SHORT_INT, {2, 1, 1, 1}, 2, {-32768, 32766}, pm5v16, "TB")
        .rel(1, g65535.nr());
    group(sf, "G16TOP", fx::SHORT_INT, {2, 1, 1, 1}, 2, {0, 32767}, pm5v16, "TB")
        .rel(1, g65535.nr());
    // A table of 4095 entries is too small for a 12-bit unit, which is refused with code 13 before
    // any lookup.
    auto &g4095 = sf.add("G4095", fx::PARAM_SET).set("calib_type", 2);
    g4095.param(dbl("LOOKUP", ramp(4095), celsius));
    group(sf, "GSMALL", fx::SHORT_INT, {2, 1, 1, 1}, 2, {0, 1}, pm5v12, "TB").rel(1, g4095.nr());
    // CAL's G16EXT has all 65536 entries, so 32767 reads 65535.
    auto &g16ext = ext("G16EXT", "CAL");
    group(sf, "G16NEW", fx::SHORT_INT, {2, 1, 1, 1}, 2, {-32768, 32767}, pm5v16, "TB")
        .rel(1, g16ext.nr());
    auto &ghuge = ext("GHUGEEXT", "CAL");
    group(sf, "GHUGE", fx::SHORT_INT, {2, 1, 1, 1}, 2, {-32768, 32767}, pm5v16, "TB")
        .rel(1, ghuge.nr());

    // Counts.
    signal(sf, "CNT", fx::INTEGER, {10, 20, 30, 40, 50, 60}, counts);
    // Unit 69 prints as "cnts/s". CNTLIN doubles each rate.
    auto &cntcal = linear_set(sf, "CNTCAL", {{{2}, {0}}}, 69);
    signal(sf, "CNTLIN", fx::INTEGER, {10, 20, 30, 40, 50, 60}, counts).rel(1, cntcal.nr());
    signal(sf, "CNTLOOK", fx::INTEGER, {10}, counts).rel(1, look.nr());
    // Written without num_dimension, over the one-point TB1.
    sf.add("CNT1", fx::SIGNAL)
        .format(fx::INTEGER)
        .set("phys_unit", counts)
        .set("index_1", 1)
        .rel(0, sf.object("TB1").nr())
        .data(fx::be_i32({7}));
    // Time runs along the channels: 2 samples of 3 channels over TB3.
    group(sf, "CGRP", fx::INTEGER, {2, 3, 1, 1}, 2, {1, 2, 10, 20, 100, 200}, counts, "TB3");
    // Six samples per channel over TB's six times, so time runs along the samples.
    group(sf, "CSMP", fx::INTEGER, {6, 2, 1, 1}, 2, {10, 20, 30, 40, 50, 60, 1, 2, 3, 4, 5, 6},
          counts, "TB");

    // Refusals.
    sf.add("CHARS", fx::SIGNAL).format(fx::CHAR_8).set("index_1", 1).data(fx::chars({"abc"}, 8));
    // Status 1 makes the raw read refuse access, which ddcsgnl reports as code 6.
    signal(sf, "BARRED", fx::SHORT_INT, {1, 2}).status(1);
    // The raw read refuses this unsigned signal, so the calibrated read reports code 6.
    signal(sf, "UINT", fx::U_INTEGER, {1, 4294967295.0}).rel(1, lincal.nr());
    return sf;
}

// The calibration shotfile: the sets the references name, and tables.
fx::Shotfile calibration_file() {
    fx::Shotfile sf("CAL", 12000);
    linear_set(sf, "EXTSET", {{{10}, {-1}}}, A);
    sf.add("EXTTAB", fx::SIGNAL)
        .format(fx::IEEE_DOUBLE)
        .set("phys_unit", 22)
        .set("index_1", 4096)
        .data(fx::be_values(fx::IEEE_DOUBLE, ramp(4096, 2.0)));
    // A referenced set that leads on to the last linear set related to it.
    auto &r1 = linear_set(sf, "REL1", {{{100}, {0}}}, V);
    auto &r2 = linear_set(sf, "REL2", {{{3}, {0}}}, T);
    auto &extrel = linear_set(sf, "EXTREL", {{{2}, {0}}}, V);
    extrel.rel(0, r1.nr()).rel(1, r2.nr());
    // 65536 entries, one for every 16-bit value.
    std::vector<double> big = ramp(65536);
    sf.add("G16EXT", fx::SIG_GROUP)
        .format(fx::IEEE_DOUBLE)
        .set("phys_unit", pm5v16)
        .set("num_dimension", 2)
        .set("index_1", 65536)
        .set("index_2", 1)
        .set("index_3", 1)
        .set("index_4", 1)
        .data(fx::concat({fx::be_values(fx::IEEE_DOUBLE, big), fx::Bytes(2, 0)}))
        .length(65536 * 8);
    // A group of tables whose header claims 2^31 - 1 of them in 16 bytes.
    sf.add("GHUGEEXT", fx::SIG_GROUP)
        .format(fx::IEEE_DOUBLE)
        .set("phys_unit", pm5v16)
        .set("num_dimension", 2)
        .set("index_1", 65536)
        .set("index_2", 0x7fffffff)
        .set("index_3", 1)
        .set("index_4", 1)
        .data(fx::be_values(fx::IEEE_DOUBLE, {1, 2}));
    return sf;
}

// One calibrated read and what it delivered.
struct Result {
    // These start at -1 so a value the read never wrote stays recognizable.
    int code = -1, rlen = -1, ncal = -1;
    std::string dim;
    std::vector<unsigned char> buf;
    // 2 asks for float and 3 for double. at() reads the buffer in native byte order with the
    // matching element size.
    int type = 3;
    double at(std::size_t i) const {
        if (type == 2) {
            float f;
            std::memcpy(&f, buf.data() + 4 * i, 4);
            return f;
        }
        double d;
        std::memcpy(&d, buf.data() + 8 * i, 8);
        return d;
    }
    std::vector<double> values(std::size_t n) const {
        std::vector<double> v;
        for (std::size_t i = 0; i < n; ++i) v.push_back(at(i));
        return v;
    }
};

// The six entry points, in signal, group and single-channel forms, plain and as counts per second.
enum class Fn { csgnl, csgrp, cxsig, ccsgnl, ccsgrp, ccxsig };

struct Args {
    // k1..k2 is the sample range. type 3 is double. lbuf is the number of elements room is made
    // for, and xtr is the channel position for the single-channel reads.
    int k1 = 1, k2 = 100, type = 3, lbuf = 100;
    std::array<int, 3> xtr{1, 1, 1};
    int dim_len = 12;
    std::size_t channels = 1; // room for a group's columns
};

// Calls an entry point in its trailing-underscore form. All arguments are passed by pointer, and
// the lengths of the name and the dimension buffer follow at the end. The buffer is prefilled with
// 0xEE and has 64 spare bytes, so untouched bytes can be checked. dim is prefilled with '#', so
// any character the library leaves unwritten shows in the result.
Result read(Fn fn, int ref, const std::string &name, Args a = {}) {
    Result r;
    r.type = a.type;
    // max(lbuf, 1) still makes room when a case passes lbuf 0.
    r.buf.assign(static_cast<std::size_t>(std::max(a.lbuf, 1)) * a.channels * 8 + 64, 0xEE);
    char dim[64];
    std::memset(dim, '#', sizeof dim);
    int err = -1;
    const int nl = static_cast<int>(name.size());
    switch (fn) {
    case Fn::csgnl:
        ddcsgnl_(&err, &ref, name.c_str(), &a.k1, &a.k2, &a.type, &a.lbuf, r.buf.data(), &r.rlen,
                 &r.ncal, dim, nl, a.dim_len);
        break;
    case Fn::csgrp:
        ddcsgrp_(&err, &ref, name.c_str(), &a.k1, &a.k2, &a.type, &a.lbuf, r.buf.data(), &r.rlen,
                 &r.ncal, dim, nl, a.dim_len);
        break;
    case Fn::cxsig:
        ddcxsig_(&err, &ref, name.c_str(), &a.k1, &a.k2, a.xtr.data(), &a.type, &a.lbuf,
                 r.buf.data(), &r.rlen, &r.ncal, dim, nl, a.dim_len);
        break;
    case Fn::ccsgnl:
        ddccsgnl_(&err, &ref, name.c_str(), &a.k1, &a.k2, &a.type, &a.lbuf, r.buf.data(), &r.rlen,
                  &r.ncal, dim, nl, a.dim_len);
        break;
    case Fn::ccsgrp:
        ddccsgrp_(&err, &ref, name.c_str(), &a.k1, &a.k2, &a.type, &a.lbuf, r.buf.data(), &r.rlen,
                  &r.ncal, dim, nl, a.dim_len);
        break;
    case Fn::ccxsig:
        ddccxsig_(&err, &ref, name.c_str(), &a.k1, &a.k2, a.xtr.data(), &a.type, &a.lbuf,
                  r.buf.data(), &r.rlen, &r.ncal, dim, nl, a.dim_len);
        break;
    }
    r.code = err;
    // Exactly dim_len characters are kept, which is how a cut dimension such as "Cel" becomes
    // visible.
    r.dim = std::string(dim, static_cast<std::size_t>(std::max(a.dim_len, 0)));
    return r;
}

// Blank-fills to 12 characters, the form in which the reads return their dimension.
std::string padded(const std::string &s, std::size_t n = 12) {
    std::string p = s.substr(0, n);
    p.resize(n, ' ');
    return p;
}

class Calib : public ::testing::Test {
  protected:
    ReadSite site;
    int ref = 0, error = -1;

    void SetUp() override {
        // The diagnostic under test comes from the cache, while the calibration shot CAL 12000 and
        // the unreadable CQB 12001 are placed in the archive.
        site.put_cache("KYRD/TST12345", calib_file().bytes());
        site.put_archive("/u/kyrd/shots/1200/L1/CAL/12000", calibration_file().bytes());
        site.put_archive("/u/kyrd/shots/1200/L1/CQB/12001", fx::Bytes(10, 'x'));
        // An 18-character buffer for the time that ddopen returns, with room for the NUL.
        char time[19] = "..................";
        ASSERT_EQ(ddopen(&error, "KYRD", "TST", 12345, 0, &ref, time), 0);
    }
    void TearDown() override {
        // ref is 0 when a test has already closed the handle itself.
        if (ref != 0) ddclose(&error, ref);
        // The path is reset because FusedEqualsStaged switches it. The error file is removed so
        // each test's file starts empty.
        calib::use_path(calib::Path::fused);
        ::unlink(err::logfiles::path(err::logfiles::File::Error).c_str());
    }
    static std::string error_file() {
        std::ifstream in(err::logfiles::path(err::logfiles::File::Error));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Returns the handle's descriptor, whose ec fields record the calibration shot that was
    // opened.
    diag_descr *slot() const {
        diag_descr *d = nullptr;
        ww_get_sfiddg(ref, &d);
        return d;
    }
    Result sig(const std::string &name, Args a = {}) { return read(Fn::csgnl, ref, name, a); }
};

// ---- linear steps ------------------------------------------------------------------------

TEST_F(Calib, LinearSteps) {
    struct Case {
        const char *name;
        int type, code, ncal;
        std::string dim;
        std::vector<double> want;
    };
    // The same signals are read as double (3) and as float (2).
    const Case cases[] = {
        {"LIN", 3, 0, 2, "V", {3, 9, 15, 21, -3, 603}},
        {"LIN", 2, 0, 2, "V", {3, 9, 15, 21, -3, 603}},
        {"LIN64", 3, 0, 2, "V", {3, 9, 15}},
        {"LINF", 2, 0, 2, "V", {6, 12}},
        // A step without SHIFTB and a step of two values do not count; the
        // unit is that of the last SHIFTB named.
        {"GAPPY", 3, 0, 1, "A", {3, 5}},
        // NCALSTEP 0: raw values, remarked and printed.
        {"ZERO", 3, dd_code(dd::Csgnl, 3, W), 0, "Celsius", {4, 5}},
        {"ZERO", 2, dd_code(dd::Csgnl, 3, W), 0, "Celsius", {4, 5}},
    };
    for (const Case &c : cases) {
        Args a;
        a.type = c.type;
        Result r = sig(c.name, a);
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(r.rlen, static_cast<int>(c.want.size())) << c.name;
        EXPECT_EQ(r.ncal, c.ncal) << c.name;
        EXPECT_EQ(r.dim, padded(c.dim)) << c.name;
        EXPECT_EQ(r.values(c.want.size()), c.want) << c.name;
    }
}

TEST_F(Calib, RangeAndDimCut) {
    Args a;
    // dim_len 3 keeps only "Cel". ZERO has two samples, so k2 3 is cut back to 2 and only sample 2
    // (raw 5) comes back.
    a.k1 = 2, a.k2 = 3, a.lbuf = 2, a.dim_len = 3;
    a.type = 2;
    Result r = sig("ZERO", {});
    Result cut = sig("ZERO", a);
    EXPECT_EQ(cut.dim, "Cel");
    EXPECT_EQ(cut.rlen, 1);
    EXPECT_EQ(cut.values(1), std::vector<double>{5});
    // k2 beyond the end is cut back before lbuf is measured: room for the
    // samples that exist is enough, in every calibrated read with the step.
    for (int lbuf : {9, 6}) {
        // k2 9 is cut to LIN's 6 samples before lbuf is checked, so lbuf 9 and lbuf 6 both
        // suffice.
        a.k1 = 1, a.k2 = 9, a.lbuf = lbuf;
        Result lin = sig("LIN", a);
        EXPECT_EQ(lin.code, 0) << lbuf;
        EXPECT_EQ(lin.rlen, 6);
        // Nothing is written past the values delivered.
        EXPECT_EQ(lin.buf[6 * 4], 0xEE);
    }
    // Five elements cannot hold six samples, which is refused with code 9.
    a.lbuf = 5;
    EXPECT_EQ(sig("LIN", a).code, dd_code(dd::Csgnl, 9));
    a.lbuf = 6;
    // The counts form checks the same room and reports code 9 under its own name.
    Result rates = read(Fn::ccsgnl, ref, "CNTLIN", a);
    EXPECT_EQ(rates.code, 0);
    EXPECT_EQ(rates.rlen, 6);
    a.lbuf = 5;
    EXPECT_EQ(read(Fn::ccsgnl, ref, "CNTLIN", a).code, dd_code(dd::Ccsgnl, 9));
}

TEST_F(Calib, LinearSetRefusals) {
    EXPECT_EQ(sig("FEW").code, dd_code(dd::Csgnl, 8));
    EXPECT_EQ(sig("NOSTEP").code, dd_code(dd::Csgnl, 7));
    // W1: neither REAL nor DOUBLE, or 64-bit integers asked for as REAL.
    Args a;
    // Type 1 is refused with warning 1, and nothing is written to the buffer.
    a.type = 1;
    Result r = sig("LIN", a);
    EXPECT_EQ(r.code, dd_code(dd::Csgnl, 1, W));
    EXPECT_EQ(r.buf[0], 0xEE);
    a.type = 2;
    EXPECT_EQ(sig("LIN64", a).code, dd_code(dd::Csgnl, 1, W));
}

// ---- lookup tables ------------------------------------------------------------------------

TEST_F(Calib, LookupTables) {
    struct Case {
        const char *name;
        int code, ncal;
        std::string dim;
        std::vector<double> want;
    };
    const Case cases[] = {
        // Entry v + 2048 of a 12-bit signal: -2048 is entry 0.
        {"LOOK", 0, 1, "Celsius", {0, 1023.5, 1024, 2047.5}},
        {"LOOKLOW", dd_code(dd::Csgnl, 11), -1, "", {}},
        {"LOOKHI", dd_code(dd::Csgnl, 11), -1, "", {}},
        // Other units index the table by the value itself, never below 0.
        {"LOOKRAW", 0, 1, "Celsius", {0, 2047.5}},
        {"LOOKNEG", dd_code(dd::Csgnl, 11), -1, "", {}},
        // A float's bits index nothing.
        {"LOOKF", dd_code(dd::Csgnl, 17), -1, "", {}},
        {"NOTABLE", dd_code(dd::Csgnl, 7), -1, "", {}},
        // A table after a linear step is not allowed: the step stays applied.
        {"LINLOOK", dd_code(dd::Csgnl, 4, W), 1, "V", {10}},
        // A linear set after a table.
        {"LOOKLIN", 0, 2, "kA", {1, 21}},
    };
    for (const Case &c : cases) {
        Result r = sig(c.name);
        EXPECT_EQ(r.code, c.code) << c.name;
        // For codes that are errors (xxwarn false), the buffer must be untouched and the other
        // fields are not compared.
        if (c.code != 0 && !xxwarn(c.code)) {
            EXPECT_EQ(r.buf[0], 0xEE) << c.name;
            continue;
        }
        EXPECT_EQ(r.ncal, c.ncal) << c.name;
        EXPECT_EQ(r.dim, padded(c.dim)) << c.name;
        EXPECT_EQ(r.values(c.want.size()), c.want) << c.name;
    }
}

// ---- the chain ------------------------------------------------------------------------------

TEST_F(Calib, ChainEnds) {
    // Relations in a circle apply each set once and end with a remark.
    Result c = sig("CYCLE");
    EXPECT_EQ(c.code, dd_code(dd::Csgnl, 7, W));
    EXPECT_EQ(c.ncal, 2);
    EXPECT_EQ(c.values(2), (std::vector<double>{6, 12}));
    EXPECT_EQ(c.dim, padded("A"));
    // A relation to something other than a parameter set.
    Result t = sig("RELTB");
    EXPECT_EQ(t.code, dd_code(dd::Csgnl, 7, W));
    EXPECT_EQ(t.values(1), std::vector<double>{2});
    // The first set of a calibration kind heads the chain; a set of no
    // calibration met on the way ends it.
    Result e = sig("ENDING");
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.ncal, 1);
    EXPECT_EQ(e.values(1), std::vector<double>{2});
}

// ---- the old calibration ---------------------------------------------------------------

TEST_F(Calib, OldCalibration) {
    struct Case {
        const char *name;
        int type, code, ncal;
        std::string dim;
        std::vector<double> want;
    };
    const Case cases[] = {
        // CALIB 2 and AMPL 1 of the device channel: 2x + 1 in float.
        {"PLAIN", 2, dd_code(dd::Csgnl, 2, W), 1, "T", {3, 5, 7}},
        // A DOUBLE buffer is calibrated through floats, not scaled as floats.
        {"PLAIN", 3, dd_code(dd::Csgnl, 2, W), 1, "T", {3, 5, 7}},
        {"OLD64", 3, dd_code(dd::Csgnl, 2, W), 1, "T", {3, 5, 7}},
        // A linear set without MULTIA00 falls back to the old calibration.
        {"OLD", 2, dd_code(dd::Csgnl, 5, W), 1, "T", {3, 5, 7}},
        // Nothing to calibrate with: raw values in the signal's own unit.
        {"RAWSIG", 3, dd_code(dd::Csgnl, 3, W), 0, "kA", {1, 2, 3}},
        {"RAWSIG", 2, dd_code(dd::Csgnl, 3, W), 0, "kA", {1, 2, 3}},
    };
    for (const Case &c : cases) {
        Args a;
        a.type = c.type;
        Result r = sig(c.name, a);
        EXPECT_EQ(r.code, c.code) << c.name << " " << c.type;
        EXPECT_EQ(r.ncal, c.ncal) << c.name << " " << c.type;
        EXPECT_EQ(r.dim, padded(c.dim)) << c.name << " " << c.type;
        EXPECT_EQ(r.values(c.want.size()), c.want) << c.name << " " << c.type;
        // Nothing beyond the three values.
        EXPECT_EQ(r.buf[3 * static_cast<std::size_t>(c.type == 2 ? 4 : 8)], 0xEE) << c.name;
    }
}

// ---- the calibration shotfile -----------------------------------------------------------

TEST_F(Calib, ExternReference) {
    Result r = sig("EXT");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.ncal, 1);
    EXPECT_EQ(r.values(2), (std::vector<double>{9, 19}));
    EXPECT_EQ(r.dim, padded("A"));
    // The handle's descriptor records which calibration diagnostic, shot and handle the reference
    // used.
    const diag_descr *d = slot();
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->ec.diag, "CAL");
    EXPECT_EQ(d->ec.shot, 12000);
    const int cal = d->ec.diaref;
    EXPECT_GE(ww_get_sfid(cal), 0);
    // The second read reuses the calibration shotfile, even with its archive gone.
    std::filesystem::remove_all(site.cell() + "/u");
    Result again = sig("EXT");
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(again.values(2), (std::vector<double>{9, 19}));
    EXPECT_EQ(d->ec.diaref, cal);
    // A table that is a signal of the calibration shotfile, in its unit.
    Result t = sig("EXTLOOK");
    EXPECT_EQ(t.code, 0);
    EXPECT_EQ(t.ncal, 1);
    EXPECT_EQ(t.values(2), (std::vector<double>{0, 4096}));
    EXPECT_EQ(t.dim, padded("+-10V/12bit"));
    // In the calibration shotfile the last linear set related leads on.
    Result ch = sig("EXTCHAIN");
    EXPECT_EQ(ch.code, 0);
    EXPECT_EQ(ch.ncal, 2);
    EXPECT_EQ(ch.values(1), std::vector<double>{6});
    EXPECT_EQ(ch.dim, padded("T"));
    // A set the calibration shotfile does not hold.
    EXPECT_EQ(sig("EXTMISS").code, dd_code(dd::Csgnl, 2));
    // Closed with the handle.
    EXPECT_EQ(ddclose(&error, ref), 0);
    ref = 0;
    EXPECT_EQ(ww_get_sfid(cal), -1);
}

TEST_F(Calib, NoCalibrationShot) {
    Result r = sig("NOCAL");
    EXPECT_EQ(r.code, dd_code(dd::Csgnl, 13));
    EXPECT_EQ(r.buf[0], 0xEE);
    EXPECT_EQ(sig("NODIAGN").code, dd_code(dd::Csgnl, 7));
    // A failed lookup leaves no calibration handle in the slot.
    EXPECT_EQ(slot()->ec.diaref, 0);
}

TEST_F(Calib, CalibrationShotDoesNotOpen) {
    EXPECT_EQ(sig("BADCAL").code, dd_code(dd::Csgnl, 14));
    // A failed open is not remembered, so the next read tries again and fails the same way.
    EXPECT_EQ(slot()->ec.diaref, 0);
    // Tried again by the next read.
    EXPECT_EQ(sig("BADCAL").code, dd_code(dd::Csgnl, 14));
}

// ---- groups and their channels ------------------------------------------------------------

TEST_F(Calib, GroupSteps) {
    Args a;
    // Each channel gets a column of lbuf = 5 elements for its 4 samples. The fifth element is raw
    // zero calibrated: 0 for channel 0, 100 for channel 1 and 200 for channel 2.
    a.lbuf = 5, a.k2 = 4, a.channels = 3;
    Result r = read(Fn::csgrp, ref, "GRP", a);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.rlen, 4);
    EXPECT_EQ(r.ncal, 1);
    EXPECT_EQ(r.dim, padded("V"));
    // Channel c is x * (c + 1) + 100 c; a column's room past the values
    // holds what a raw zero calibrates to.
    EXPECT_EQ(r.values(15), (std::vector<double>{0, 1, 2, 3, 0, 120, 122, 124, 126, 100, 260, 263,
                                                 266, 269, 200}));
    // One value fewer than channels: the whole read is "not usable".
    Result bad = read(Fn::csgrp, ref, "GRPBAD", a);
    EXPECT_EQ(bad.code, dd_code(dd::Csgrp, 3, W));
    EXPECT_EQ(bad.ncal, 0);
    EXPECT_EQ(bad.values(6), (std::vector<double>{0, 1, 2, 3, 0, 10}));
    Result none = read(Fn::csgrp, ref, "GRPNONE", a);
    EXPECT_EQ(none.code, dd_code(dd::Csgrp, 4, W));
    // Each channel alone.
    for (int ch = 1; ch <= 3; ++ch) {
        Args x;
        x.xtr = {ch, 1, 1};
        Result one = read(Fn::cxsig, ref, "GRP", x);
        EXPECT_EQ(one.code, 0);
        EXPECT_EQ(one.rlen, 4);
        // Channel ch of the single-channel read must equal column ch - 1 of the whole-group read,
        // whose columns are 5 elements apart.
        for (int s = 0; s < 4; ++s) EXPECT_EQ(one.at(s), r.at(5 * (ch - 1) + s)) << ch;
    }
}

TEST_F(Calib, ChannelOfFourDimensionalGroup) {
    Args a;
    a.lbuf = 3, a.k2 = 3, a.channels = 12;
    Result all = read(Fn::csgrp, ref, "G4", a);
    ASSERT_EQ(all.code, 0);
    for (int i4 = 1; i4 <= 2; ++i4)
        for (int i3 = 1; i3 <= 3; ++i3)
            for (int i2 = 1; i2 <= 2; ++i2) {
                // i2 varies fastest, then i3, then i4, matching the channel-after-channel layout
                // of the values.
                const int flat = ((i4 - 1) * 3 + (i3 - 1)) * 2 + (i2 - 1);
                Args x;
                x.xtr = {i2, i3, i4};
                Result one = read(Fn::cxsig, ref, "G4", x);
                ASSERT_EQ(one.code, 0);
                for (int s = 0; s < 3; ++s) {
                    // Raw 100 flat + s, factor flat, offset 1000 flat.
                    const double want = (100.0 * flat + s) * flat + 1000.0 * flat;
                    EXPECT_EQ(one.at(s), want) << i2 << i3 << i4;
                    EXPECT_EQ(all.at(3 * flat + s), want) << i2 << i3 << i4;
                }
            }
    Args x;
    x.xtr = {3, 1, 1};
    // i2 3 exceeds its extent of 2, i4 3 exceeds its extent of 2, and i3 0 is below 1. Each is
    // refused with code 10.
    EXPECT_EQ(read(Fn::cxsig, ref, "G4", x).code, dd_code(dd::Cxsig, 10));
    x.xtr = {1, 1, 3};
    EXPECT_EQ(read(Fn::cxsig, ref, "G4", x).code, dd_code(dd::Cxsig, 10));
    x.xtr = {1, 0, 1};
    EXPECT_EQ(read(Fn::cxsig, ref, "G4", x).code, dd_code(dd::Cxsig, 10));
}

TEST_F(Calib, GroupTables) {
    struct Case {
        const char *name;
        int code;
        std::vector<double> want;
    };
    const Case cases[] = {
        {"GLK", 0, {0, 4095, 2048, 2049}},
        {"GLKLOW", dd_code(dd::Csgrp, 12), {}},
        // A 65535-entry table of a 16-bit converter: 32767 has no entry.
        {"G16OLD", 0, {0, 65534}},
        {"G16TOP", dd_code(dd::Csgrp, 12), {}},
        // Its full 65536 entries, from a group of the calibration shotfile.
        {"G16NEW", 0, {0, 65535}},
        {"GSMALL", dd_code(dd::Csgrp, 13), {}},
        // Tables claiming more than their file holds get no room made for
        // them: no data.
        {"GHUGE", dd_code(dd::Csgrp, 6), {}},
    };
    for (const Case &c : cases) {
        Args a;
        // Two samples per channel with two-element columns, for the two channels these groups
        // have.
        a.k2 = 2, a.lbuf = 2, a.channels = 2;
        Result r = read(Fn::csgrp, ref, c.name, a);
        EXPECT_EQ(r.code, c.code) << c.name;
        if (c.code == 0) {
            EXPECT_EQ(r.values(c.want.size()), c.want) << c.name;
        }
    }
    // The error file names the header.
    EXPECT_NE(error_file().find("object header of GHUGEEXT inconsistent: 140737488289792 samples "
                                "of 8 bytes claimed, data area of 16 bytes"),
              std::string::npos)
        << error_file();
    Args x;
    // The second channel alone: raw 0 and 1 read entries 2048 and 2049.
    x.xtr = {2, 1, 1};
    x.k2 = 2;
    Result one = read(Fn::cxsig, ref, "GLK", x);
    EXPECT_EQ(one.code, 0);
    EXPECT_EQ(one.values(2), (std::vector<double>{2048, 2049}));
    x.xtr = {2, 1, 1};
    EXPECT_EQ(read(Fn::cxsig, ref, "GLKLOW", x).code, dd_code(dd::Cxsig, 12));
}

// ---- counts per second ------------------------------------------------------------------

TEST_F(Calib, CountRates) {
    struct Case {
        int k1, k2;
        std::vector<double> want;
    };
    // Times 0, 1, 2, 4, 8, 16: each count over the interval ending at its
    // sample, the first sample of the shot over the one after it.
    const Case cases[] = {
        {1, 6, {10, 20, 30, 20, 12.5, 7.5}},
        {1, 1, {10}},
        {3, 4, {30, 20}},
        {6, 6, {7.5}},
    };
    for (const Case &c : cases) {
        Args a;
        a.type = 2, a.k1 = c.k1, a.k2 = c.k2;
        Result r = read(Fn::ccsgnl, ref, "CNT", a);
        EXPECT_EQ(r.code, dd_code(dd::Csgnl, 3, W)) << c.k1;
        EXPECT_EQ(r.dim, padded("counts"));
        EXPECT_EQ(r.values(c.want.size()), c.want) << c.k1 << ".." << c.k2;
        Result lin = read(Fn::ccsgnl, ref, "CNTLIN", a);
        EXPECT_EQ(lin.code, 0);
        EXPECT_EQ(lin.dim, padded("cnts/s"));
        for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(lin.at(i), 2 * c.want[i]);
    }
    Args a;
    // Rates are delivered only as float, so double is refused with code 7.
    a.type = 3;
    EXPECT_EQ(read(Fn::ccsgnl, ref, "CNT", a).code, dd_code(dd::Ccsgnl, 7));
    a.type = 2;
    // A one-point time base has no interval.
    Result one = read(Fn::ccsgnl, ref, "CNT1", a);
    EXPECT_EQ(one.code, dd_code(dd::Ccsgnl, 6));
    EXPECT_EQ(one.buf[0], 0xEE);
    // Rates are floats: no table indexes them.
    EXPECT_EQ(read(Fn::ccsgnl, ref, "CNTLOOK", a).code, dd_code(dd::Csgnl, 17));
    // Other signals read as the plain member does.
    a.type = 3;
    // LIN is not in counts, so it comes back as the plain calibrated read: 3 and 9.
    Result plain = read(Fn::ccsgnl, ref, "LIN", a);
    EXPECT_EQ(plain.code, 0);
    EXPECT_EQ(plain.values(2), (std::vector<double>{3, 9}));
}

TEST_F(Calib, GroupCountRates) {
    Args a;
    a.type = 2, a.k2 = 2, a.lbuf = 2, a.channels = 3;
    // Time along the channels (TB3: 0, 0.5, 2): channel c over t(c) - t(c - 1).
    Result r = read(Fn::ccsgrp, ref, "CGRP", a);
    EXPECT_EQ(r.code, dd_code(dd::Csgrp, 4, W));
    // 100 and 200 over t(2) - t(1) = 1.5 give non-exact quotients, which are rounded through float
    // because the buffer is float.
    const double a2 = static_cast<float>(100 / 1.5), b2 = static_cast<float>(200 / 1.5);
    // Channel 0 uses the interval after it, 0.5 - 0, so 1 and 2 become 2 and 4. Channel 1 uses the
    // same 0.5, so 10 and 20 become 20 and 40.
    EXPECT_EQ(r.values(6), (std::vector<double>{2, 4, 20, 40, a2, b2}));
    a.xtr = {3, 1, 1};
    Result c = read(Fn::ccxsig, ref, "CGRP", a);
    EXPECT_EQ(c.code, dd_code(dd::Cxsig, 4, W));
    EXPECT_EQ(c.values(2), (std::vector<double>{a2, b2}));
    // Time along the samples, per channel.
    a.k1 = 2, a.k2 = 3, a.lbuf = 2, a.channels = 2;
    // Channel 0's samples 2 and 3 (20, 30) at t 1 and 2 use intervals of 1, and so do channel 1's
    // 2 and 3.
    Result s = read(Fn::ccsgrp, ref, "CSMP", a);
    EXPECT_EQ(s.values(4), (std::vector<double>{20, 30, 2, 3}));
    a.xtr = {2, 1, 1};
    Result x = read(Fn::ccxsig, ref, "CSMP", a);
    EXPECT_EQ(x.values(2), (std::vector<double>{2, 3}));
}

// ---- checks in their order ---------------------------------------------------------------

TEST_F(Calib, ChecksInOrder) {
    struct Case {
        Fn fn;
        int diaref;
        std::string name;
        Args a;
        int code;
    };
    // Every case gets room for three channels, so only the intended check can fail.
    auto args = [](int k1, int k2, int lbuf, int type = 3) {
        Args a;
        a.k1 = k1, a.k2 = k2, a.lbuf = lbuf, a.type = type, a.channels = 3;
        return a;
    };
    auto xt = [&](std::array<int, 3> x) {
        Args a = args(1, 2, 2);
        a.xtr = x;
        return a;
    };
    // ref + 1 is not an open handle, so the first check, code 1, fires before any name is looked
    // at.
    const int bad = ref + 1;
    // Each case passes every check before the one it fails. For example, the 9-character name
    // fails on length (16) with a good handle but on the handle (1) with a bad one. k2 0 gives 5,
    // while k2 below k1 (3..2) reaches the raw read and comes back as code 6.
    const Case cases[] = {
        {Fn::csgnl, bad, "LONGNAME9", args(0, 0, 0), dd_code(dd::Csgnl, 1)},
        {Fn::csgnl, ref, "LONGNAME9", args(0, 0, 0), dd_code(dd::Csgnl, 16)},
        {Fn::csgnl, ref, "", args(0, 0, 0), dd_code(dd::Csgnl, 16)},
        {Fn::csgnl, ref, "NOSUCH", args(0, 0, 0), dd_code(dd::Csgnl, 2)},
        {Fn::csgnl, ref, "GRP", args(0, 0, 0), dd_code(dd::Csgnl, 3)},
        {Fn::csgnl, ref, "LIN", args(0, 0, 0), dd_code(dd::Csgnl, 4)},
        {Fn::csgnl, ref, "LIN", args(7, 8, 9), dd_code(dd::Csgnl, 4)},
        {Fn::csgnl, ref, "LIN", args(1, 0, 0), dd_code(dd::Csgnl, 5)},
        {Fn::csgnl, ref, "LIN", args(1, 6, 5), dd_code(dd::Csgnl, 9)},
        {Fn::csgnl, ref, "CHARS", args(1, 1, 1), dd_code(dd::Csgnl, 17)},
        // The raw read's refusals: its error is printed, "Failed to get Data".
        {Fn::csgnl, ref, "BARRED", args(1, 1, 1), dd_code(dd::Csgnl, 6)},
        {Fn::csgnl, ref, "LIN", args(3, 2, 1), dd_code(dd::Csgnl, 6)},
        {Fn::csgnl, ref, "UINT", args(1, 2, 2), dd_code(dd::Csgnl, 6)},
        {Fn::csgrp, bad, "GRP", args(1, 2, 2), dd_code(dd::Csgrp, 1)},
        {Fn::csgrp, ref, "LONGNAME9", args(1, 2, 2), dd_code(dd::Csgrp, 17)},
        {Fn::csgrp, ref, "NOSUCH", args(1, 2, 2), dd_code(dd::Csgrp, 2)},
        {Fn::csgrp, ref, "LIN", args(1, 2, 2), dd_code(dd::Csgrp, 3)},
        {Fn::csgrp, ref, "GRP", args(5, 5, 2), dd_code(dd::Csgrp, 4)},
        {Fn::csgrp, ref, "GRP", args(2, 0, 2), dd_code(dd::Csgrp, 5)},
        {Fn::csgrp, ref, "GRP", args(3, 2, 2), dd_code(dd::Csgrp, 4)},
        {Fn::csgrp, ref, "GRP", args(1, 4, 3), dd_code(dd::Csgrp, 9)},
        {Fn::cxsig, ref, "LONGNAME9", xt({1, 1, 1}), dd_code(dd::Cxsig, 17)},
        {Fn::cxsig, ref, "LIN", xt({1, 1, 1}), dd_code(dd::Cxsig, 3)},
        {Fn::cxsig, ref, "GRP", xt({4, 1, 1}), dd_code(dd::Cxsig, 10)},
        // A 2-D group does not look at the positions along dimensions 3 and 4.
        {Fn::cxsig, ref, "GRP", xt({3, 9, 9}), 0},
        {Fn::ccsgnl, bad, "CNT", args(1, 2, 2, 2), dd_code(dd::Ccsgnl, 1)},
        {Fn::ccsgnl, ref, "LONGNAME9", args(1, 2, 2, 2), dd_code(dd::Csgnl, 16)},
        {Fn::ccsgnl, ref, "NOSUCH", args(1, 2, 2, 2), dd_code(dd::Ccsgnl, 2)},
        {Fn::ccsgnl, ref, "GRP", args(1, 2, 2, 2), dd_code(dd::Ccsgnl, 3)},
        {Fn::ccsgnl, ref, "CNT", args(9, 9, 2, 2), dd_code(dd::Ccsgnl, 4)},
        {Fn::ccsgnl, ref, "CNT", args(1, 0, 2, 2), dd_code(dd::Ccsgnl, 5)},
        {Fn::ccsgnl, ref, "CNT", args(1, 3, 2, 2), dd_code(dd::Ccsgnl, 9)},
        {Fn::ccsgnl, ref, "CNT", args(1, 3, 3, 3), dd_code(dd::Ccsgnl, 7)},
        {Fn::ccsgnl, ref, "CHARS", args(1, 1, 1, 3), dd_code(dd::Ccsgnl, 11)},
        {Fn::ccsgrp, ref, "CNT", args(1, 2, 2, 2), dd_code(dd::Ccsgrp, 3)},
        {Fn::ccsgrp, ref, "CGRP", args(1, 2, 2, 3), dd_code(dd::Ccsgrp, 7)},
        {Fn::ccxsig, ref, "CGRP", xt({4, 1, 1}), dd_code(dd::Cxsig, 10)},
    };
    for (const Case &c : cases) {
        Result r = read(c.fn, c.diaref, c.name, c.a);
        EXPECT_EQ(r.code, c.code) << c.name << " case " << (&c - cases);
        // On a severe failure, the buffer and ncal stay as the test set them, and rlen is set to
        // 0.
        if (c.code != 0 && xxsev(c.code)) {
            EXPECT_EQ(r.buf[0], 0xEE) << c.name;
            EXPECT_EQ(r.ncal, -1) << c.name;
            EXPECT_EQ(r.rlen, 0) << c.name;
        }
    }
}

TEST_F(Calib, InnerCodesGoToTheErrorFile) {
    EXPECT_EQ(sig("BARRED").code, dd_code(dd::Csgnl, 6));
    EXPECT_EQ(sig("ZERO").code, dd_code(dd::Csgnl, 3, W));
    Args a;
    a.type = 2;
    EXPECT_EQ(read(Fn::ccsgnl, ref, "CNT1", a).code, dd_code(dd::Ccsgnl, 6));
    // Exactly these two lines are written. The CNT1 refusal adds nothing to the file.
    EXPECT_EQ(error_file(),
              "Error by DDsignal (8.1): status of signal does not permit access ddcsgnl\n"
              "Warning by DDcsgnl (8.1): no calibration of data ddcsgnl\n");
}

TEST_F(Calib, PlainForms) {
    float buf[6];
    int err = -1, rlen = 0, ncal = 0;
    char dim[] = "xxxx";
    // The plain forms take values instead of pointers and blank-fill dim to its own length, so
    // "xxxx" becomes "V   ". Element 5 is raw 100 through 6x + 3, which is 603.
    EXPECT_EQ(ddcsgnl(&err, ref, "LIN", 1, 6, 2, 6, buf, &rlen, &ncal, dim), 0);
    EXPECT_STREQ(dim, "V   ");
    EXPECT_EQ(buf[5], 603.f);
    float g[12];
    char gd[] = "xx";
    EXPECT_EQ(ddcsgrp(&err, ref, "GRP", 1, 4, 2, 4, g, &rlen, &ncal, gd), 0);
    // With lbuf 4, element 11 is channel 2, sample 4: raw 23 * 3 + 200.
    EXPECT_EQ(g[11], 3 * 23 + 200.f);
    const int xtr[3] = {2, 1, 1};
    EXPECT_EQ(ddcxsig(&err, ref, "GRP", 2, 2, xtr, 2, 1, g, &rlen, &ncal, gd), 0);
    // Channel 2, sample 2: raw 11 * 2 + 100.
    EXPECT_EQ(g[0], 2 * 11 + 100.f);
    EXPECT_EQ(ddccsgnl(&err, ref, "CNT", 4, 4, 2, 1, g, &rlen, &ncal, dim),
              dd_code(dd::Csgnl, 3, W));
    // Sample 4 of CNT at t 4 gives 40 / (4 - 2) = 20.
    EXPECT_EQ(g[0], 20.f);
    EXPECT_EQ(ddccsgrp(&err, ref, "CGRP", 1, 1, 2, 1, g, &rlen, &ncal, dim),
              dd_code(dd::Csgrp, 4, W));
    EXPECT_EQ(ddccxsig(&err, ref, "CGRP", 1, 1, xtr, 2, 1, g, &rlen, &ncal, dim),
              dd_code(dd::Cxsig, 4, W));
    // Channel 2, sample 1 of CGRP: 10 over 0.5 gives 20.
    EXPECT_EQ(g[0], 20.f);
}

// ---- fused and staged reads -------------------------------------------------------------

TEST_F(Calib, FusedEqualsStaged) {
    struct Case {
        Fn fn;
        const char *name;
        int type, k1, k2;
        std::size_t channels;
    };
    const Case cases[] = {
        {Fn::csgnl, "LIN", 2, 1, 6, 1},     {Fn::csgnl, "LIN", 3, 2, 5, 1},
        {Fn::csgnl, "LIN64", 3, 1, 3, 1},   {Fn::csgnl, "LINF", 2, 1, 2, 1},
        {Fn::csgnl, "LOOK", 2, 1, 4, 1},    {Fn::csgnl, "LOOKLIN", 3, 1, 2, 1},
        {Fn::csgnl, "CYCLE", 2, 1, 2, 1},   {Fn::csgnl, "PLAIN", 3, 1, 3, 1},
        {Fn::csgrp, "GRP", 2, 1, 4, 3},     {Fn::csgrp, "G4", 3, 1, 3, 12},
        {Fn::csgrp, "GLK", 3, 1, 2, 2},     {Fn::cxsig, "G4", 2, 2, 3, 1},
        {Fn::csgnl, "LOOKLOW", 2, 1, 2, 1},
    };
    for (const Case &c : cases) {
        Args a;
        a.type = c.type, a.k1 = c.k1, a.k2 = c.k2, a.channels = c.channels;
        // lbuf 7 gives every case room. xtr {2, 2, 2} matters only for the cxsig case.
        a.lbuf = 7;
        a.xtr = {2, 2, 2};
        calib::use_path(calib::Path::fused);
        Result fused = read(c.fn, ref, c.name, a);
        calib::use_path(calib::Path::staged);
        Result staged = read(c.fn, ref, c.name, a);
        EXPECT_EQ(fused.code, staged.code) << c.name;
        EXPECT_EQ(fused.ncal, staged.ncal) << c.name;
        EXPECT_EQ(fused.dim, staged.dim) << c.name;
        // Buffers are compared only when the read is not severe. LOOKLOW still checks that both
        // paths give the same code.
        if (!xxsev(fused.code)) {
            EXPECT_EQ(fused.buf, staged.buf) << c.name;
        }
        // Every instruction-set level gives the same bits.
        for (xfer::Kernel k : xfer::available_kernels()) {
            // The kernel in use is restored after each level, so the next case and the next test
            // start from the same kernel.
            const xfer::Kernel before = xfer::active_kernel();
            ASSERT_TRUE(xfer::use_kernel(k));
            calib::use_path(calib::Path::fused);
            Result level = read(c.fn, ref, c.name, a);
            xfer::use_kernel(before);
            EXPECT_EQ(level.buf, fused.buf) << c.name << " " << xfer::kernel_name(k);
        }
    }
}

} // namespace
} // namespace sfkit::test
