// Parameters: read from sets and devices, through a signal's mapping record
// and from an external parameter shot kept open with the handle; calibration
// by a signal's parameters; qualifier data; local timer records.
#include "read_support.hpp"

#include "read/descriptors.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace sfkit::test {
namespace {

namespace fx = sfkit::fixtures;
namespace dd = sfkit::err::dd;
using err::Severity;

// Event values written into the timer records and expected back unchanged in the events array.
constexpr std::uint16_t ts10 = 8074, ts06 = 20362;

// Sets the dimension code that ddparm hands back through dim.
fx::Param with_dim(fx::Param p, std::int16_t dim) {
    p.dimension = dim;
    return p;
}

// Builds an IEEE-float numeric parameter with range bounds 0 and 0.
fx::Param floats(const std::string &name, std::vector<double> v) {
    return fx::Param::numeric(name, fx::IEEE_FLOAT, std::move(v), 0, 0);
}

// Builds a short-integer signal of two values with the given phys_unit; callers tie it to other
// objects with rel.
fx::Object &signal(fx::Shotfile &sf, const std::string &name, std::int16_t unit = 0) {
    return sf.add(name, fx::SIGNAL)
        .format(fx::SHORT_INT)
        .set("phys_unit", unit)
        .set("index_1", 2)
        .data(fx::be_i16({1, 2}));
}

// One shotfile serves every parameter test. Signals reach the device DEV through records of the
// map function MAP, and reach their parameter sets through rel 1.
fx::Shotfile params_file() {
    fx::Shotfile sf;
    auto &ps = sf.add("PS", fx::PARAM_SET)
                   .param(with_dim(floats("F2", {1.5, 2.5}), 3))
                   .param(fx::Param::numeric("I2", fx::INTEGER, {7, -8}, -8, 7))
                   .param(fx::Param::strings("C8", fx::CHAR_8, {"alpha", "beta"}));
    // GAIN holds eight values, 0 to 70 in steps of 10, so the channel offset shows in the first
    // value read.
    auto &dev = sf.add("DEV", fx::DEVICE)
                    .param(with_dim(floats("GAIN", {0, 10, 20, 30, 40, 50, 60, 70}), 46))
                    .param(fx::Param::strings("NAMES", fx::CHAR_8, {"ch0", "ch1", "ch2"}));
    // Calibration sets: CALIB 1 and AMPL 0 for RAW44, CALIB 2 and AMPL 1 for RAWV, and CALIB 3
    // with DIM for RAWD. NOPAR gets no set.
    auto &cal44 =
        sf.add("CAL44", fx::PARAM_SET).param(floats("CALIB", {1.0})).param(floats("AMPL", {0.0}));
    auto &calv =
        sf.add("CALV", fx::PARAM_SET).param(floats("CALIB", {2.0})).param(floats("AMPL", {1.0}));
    auto &caldim = sf.add("CALDIM", fx::PARAM_SET)
                       .param(floats("CALIB", {3.0}))
                       .param(fx::Param::numeric("DIM", fx::INTEGER, {8}, 0, 0));

    auto &sig = signal(sf, "SIG");
    auto &sign = signal(sf, "SIGN");
    auto &norec = signal(sf, "NOREC");
    auto &raw44 = signal(sf, "RAW44", 44);
    auto &rawv = signal(sf, "RAWV", 3);
    auto &rawd = signal(sf, "RAWD", 3);
    auto &nopar = signal(sf, "NOPAR", 3);
    auto &map = sf.add("MAP", fx::MAP_FUNC);
    // Builds a map record that links a signal's object number to DEV at the given channel.
    auto rec = [&](fx::Object &s, std::int16_t channel) {
        fx::MapRec r;
        r.device = static_cast<std::int16_t>(dev.nr());
        r.channel = channel;
        r.sgroup = static_cast<std::int16_t>(s.nr());
        return r;
    };
    // SIG starts at channel 5 and SIGN at channel 1; NOREC is tied to the map but has no record in
    // it.
    map.records(fx::map_records({rec(sig, 5), rec(sign, 1), rec(raw44, 0), rec(rawv, 0),
                                 rec(rawd, 0), rec(nopar, 0)}),
                6);
    // rel 0 points to the map function and rel 1 to the parameter set.
    sig.rel(0, map.nr()).rel(1, ps.nr());
    sign.rel(0, map.nr());
    norec.rel(0, map.nr());
    raw44.rel(0, map.nr()).rel(1, cal44.nr());
    rawv.rel(0, map.nr()).rel(1, calv.nr());
    rawd.rel(0, map.nr()).rel(1, caldim.nr());
    nopar.rel(0, map.nr());
    // NOMAP has no map relation, and SIGMB's map has status 1; both serve as error cases below.
    signal(sf, "NOMAP");
    auto &mapbar = sf.add("MAPBAR", fx::MAP_FUNC).status(1);
    signal(sf, "SIGMB").rel(0, mapbar.nr());
    sf.add("TB", fx::TIME_BASE).format(fx::IEEE_FLOAT).set("n_steps", 1).data(fx::be_f32({0}));
    return sf;
}

class ParmTest : public ::testing::Test {
  protected:
    // file is declared before ref, and members start in declaration order, so ref reads a handle
    // that is already open.
    OpenedShotfile file{params_file()};
    int ref = file.diaref();
    int error = -1, dim = -1;
};

TEST_F(ParmTest, ValuesOfASet) {
    float f[3] = {-1, -1, -1};
    // Type 2 asks for floats. Asking for three values of a two-value parameter is error 4, and f
    // is left as it was.
    EXPECT_EQ(ddparm(&error, ref, "PS", "F2", 2, 3, f, &dim), dd_code(dd::Parm, 4));
    EXPECT_EQ(f[0], -1.0f);
    EXPECT_EQ(ddparm(&error, ref, "PS", "F2", 2, 2, f, &dim), 0);
    EXPECT_EQ(f[0], 1.5f);
    EXPECT_EQ(f[1], 2.5f);
    EXPECT_EQ(f[2], -1.0f);
    EXPECT_EQ(dim, 3);
    // User type 0 counts bytes: two integers in host order.
    std::int32_t raw[2] = {};
    int type = 0, length = 8;
    // A length of 8 bytes covers the two 4-byte integers.
    EXPECT_EQ(ddparm_(&error, &ref, "PS", "I2", &type, &length, raw, &dim, 2, 2), 0);
    EXPECT_EQ(raw[0], 7);
    EXPECT_EQ(raw[1], -8);
    double d[2] = {};
    // Type 3 reads the same integers as doubles.
    EXPECT_EQ(ddparm(&error, ref, "PS", "I2", 3, 2, d, &dim), 0);
    EXPECT_EQ(d[1], -8.0);
}

TEST_F(ParmTest, CharacterValues) {
    char buf[25] = {};
    std::memset(buf, 'x', 24);
    // Type 6 with 16 bytes gives two blank-padded 8-character strings and leaves the rest of buf
    // untouched.
    EXPECT_EQ(ddparm(&error, ref, "PS", "C8", 6, 16, buf, &dim), 0);
    EXPECT_EQ(std::string(buf, 24), "alpha   beta    xxxxxxxx");
    // The room is blanked first, also when the read is then refused.
    std::memset(buf, 'x', 24);
    EXPECT_EQ(ddparm(&error, ref, "PS", "C8", 6, 24, buf, &dim), dd_code(dd::Parm, 4));
    EXPECT_EQ(std::string(buf, 24), std::string(24, ' '));
    std::memset(buf, 'x', 24);
    // Type 0 counts bytes, so 10 bytes cut the second string after "be".
    EXPECT_EQ(ddparm(&error, ref, "PS", "C8", 0, 10, buf, &dim), 0);
    EXPECT_EQ(std::string(buf, 12), "alpha   bexx");
}

TEST_F(ParmTest, DeviceChannelOfASignal) {
    float f[4] = {};
    // SIG's record is channel 5, so the three floats start at GAIN[5] = 50 and end at GAIN[7] =
    // 70.
    EXPECT_EQ(ddparm(&error, ref, "SIG", "GAIN", 2, 3, f, &dim), 0);
    EXPECT_EQ(f[0], 50.0f);
    EXPECT_EQ(f[2], 70.0f);
    EXPECT_EQ(dim, 46);
    // From channel 5 on, only three values remain; a negative length holds none.
    EXPECT_EQ(ddparm(&error, ref, "SIG", "GAIN", 2, 4, f, &dim), dd_code(dd::Parm, 4));
    EXPECT_EQ(ddparm(&error, ref, "SIG", "GAIN", 2, -1, f, &dim), dd_code(dd::Parm, 4));
    // In bytes, 13 is more than the 12 bytes of three floats, while 12 fits.
    EXPECT_EQ(ddparm(&error, ref, "SIG", "GAIN", 0, 13, f, &dim), dd_code(dd::Parm, 4));
    EXPECT_EQ(ddparm(&error, ref, "SIG", "GAIN", 0, 12, f, &dim), 0);
    EXPECT_EQ(f[0], 50.0f);
    // A channel selects whole strings.
    char s[24] = {};
    // SIGN's channel 1 selects "ch1"; read in bytes with type 0, the same 8 bytes come back.
    EXPECT_EQ(ddparm(&error, ref, "SIGN", "NAMES", 6, 8, s, &dim), 0);
    EXPECT_EQ(std::string(s, 8), "ch1     ");
    std::memset(s, 0, sizeof s);
    EXPECT_EQ(ddparm(&error, ref, "SIGN", "NAMES", 0, 8, s, &dim), 0);
    EXPECT_EQ(std::string(s, 8), "ch1     ");
    // Channel 1 leaves two of the three strings.
    EXPECT_EQ(ddparm(&error, ref, "SIGN", "NAMES", 6, 24, s, &dim), dd_code(dd::Parm, 4));
    EXPECT_EQ(ddparm(&error, ref, "SIGN", "NAMES", 6, 16, s, &dim), 0);
    EXPECT_EQ(std::string(s, 16), "ch1     ch2     ");
    // The device lacks F2: the signal's parameter set holds it, from index 0.
    EXPECT_EQ(ddparm(&error, ref, "SIG", "F2", 2, 2, f, &dim), 0);
    EXPECT_EQ(f[0], 1.5f);
    // A name found in neither the device nor the set is error 6.
    EXPECT_EQ(ddparm(&error, ref, "SIG", "NONE", 2, 1, f, &dim), dd_code(dd::Parm, 6));
}

TEST_F(ParmTest, ChecksInTheirOrder) {
    float f[2];
    struct Case {
        int diaref;
        const char *name, *parm;
        int type, number;
    };
    // Each case passes every check before its own, so its number belongs to the first check that
    // fails. For example, handle 4711 gives error 1 despite its overlong names.
    const Case cases[] = {
        {4711, "TOOLONGNAME", "TOOLONGNAME", 99, 1},
        {ref, "TOOLONGNAME", "TOOLONGNAME", 99, 2},
        {ref, "NOSUCH", "TOOLONGNAME", 99, 5},
        {ref, "NOSUCH", "F2", 99, 3},
        {ref, "PS", "F2", 4, 8},
        {ref, "PS", "F2", 99, 8},
        {ref, "PS", "NONE", 2, 11}, // a set without DIAGNAME
        {ref, "DEV", "NONE", 2, 6},
        {ref, "TB", "F2", 2, 11},
        {ref, "PS", "C8", 2, 7},
        {ref, "NOMAP", "GAIN", 2, 9},
        {ref, "SIGMB", "GAIN", 2, 10},
        {ref, "NOREC", "GAIN", 2, 12},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ddparm(&error, c.diaref, c.name, c.parm, c.type, 1, f, &dim),
                  dd_code(dd::Parm, c.number))
            << c.name << "." << c.parm;
}

TEST_F(ParmTest, Calibration) {
    float data[2] = {2048, 4095};
    char unit[13];
    std::memset(unit, '?', sizeof unit);
    int type = 2, n = 2;
    // ddcalib_ is the Fortran form, with hidden lengths 5 and 12. RAW44 (unit 44, set CAL44) turns
    // 2048 and 4095 into 0 and about 5, and writes a blank unit.
    EXPECT_EQ(ddcalib_(&error, &ref, "RAW44", &type, &n, data, unit, 5, 12), 0);
    EXPECT_EQ(data[0], 0.0f);
    EXPECT_NEAR(data[1], 5.0f, 1e-5);
    EXPECT_EQ(std::string(unit, 12), std::string(12, ' '));
    // No converter: x * CALIB + AMPL, and the signal's own unit when DIM is missing.
    float v[3] = {1, 2, -3};
    n = 3;
    EXPECT_EQ(ddcalib_(&error, &ref, "RAWV", &type, &n, v, unit, 4, 12), 0);
    // With CALIB 2 and AMPL 1: 1 * 2 + 1 = 3 and -3 * 2 + 1 = -5.
    EXPECT_EQ(v[0], 3.0f);
    EXPECT_EQ(v[2], -5.0f);
    EXPECT_EQ(std::string(unit, 12), "V           ");
    float w[1] = {2};
    n = 1;
    EXPECT_EQ(ddcalib_(&error, &ref, "RAWD", &type, &n, w, unit, 4, 12), 0);
    // With CALDIM's CALIB 3 and no AMPL: 2 * 3 = 6; the unit follows its DIM parameter.
    EXPECT_EQ(w[0], 6.0f);
    EXPECT_EQ(std::string(unit, 1), "s");
    // Nothing to calibrate with.
    float keep[1] = {7};
    // NOPAR has no parameter set: a warning, with the data left unchanged.
    EXPECT_EQ(ddcalib_(&error, &ref, "NOPAR", &type, &n, keep, unit, 5, 12),
              dd_code(dd::Calib, 1, Severity::Warning));
    EXPECT_EQ(keep[0], 7.0f);
    // Further failures: TB is no signal (4), an unknown name is 3, and an 11-character name is 2.
    EXPECT_EQ(ddcalib_(&error, &ref, "TB", &type, &n, keep, unit, 2, 12), dd_code(dd::Calib, 4));
    EXPECT_EQ(ddcalib_(&error, &ref, "NOSUCH", &type, &n, keep, unit, 6, 12),
              dd_code(dd::Calib, 3));
    EXPECT_EQ(ddcalib_(&error, &ref, "TOOLONGNAME", &type, &n, keep, unit, 11, 12),
              dd_code(dd::Calib, 2));
}

TEST_F(ParmTest, PhysicalValuesAndTheirRange) {
    float data[2] = {3, 5};
    float lo = -1, hi = -1;
    char unit[12];
    int type = 2, n = 2;
    // The values 3 and 5 become 7 and 11 through CALIB 2 and AMPL 1.
    EXPECT_EQ(ddphys_(&error, &ref, "RAWV", &type, &n, data, &lo, &hi, unit, 4, 12), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(lo, 0.0f); // the range starts at 0
    EXPECT_EQ(hi, 11.0f);
}

TEST(ParmHelpers, ScalingRangeAndAlignment) {
    struct Case {
        float ampl, offset, want;
    };
    // With x = 4 and CALIB 2, each result fits (x - offset) * CALIB + ampl; for example {1, 2}
    // gives (4 - 2) * 2 + 1 = 5.
    const Case cases[] = {{0, 0, 8}, {1, 0, 9}, {0, 2, 4}, {1, 2, 5}};
    for (const Case &c : cases) {
        float x = 4;
        ddscaling(&x, 1, 2.0f, c.ampl, c.offset);
        EXPECT_EQ(x, c.want) << c.ampl << " " << c.offset;
    }
    float v[2] = {3, 5}, lo = 9, hi = 9;
    int n = 2;
    // The range is stretched to include 0: {3, 5} gives 0 to 5, and {-3, -1} gives -3 to 0.
    ddminimax_(v, &n, &lo, &hi);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 5.0f);
    float neg[2] = {-3, -1};
    ddminimax_(neg, &n, &lo, &hi);
    EXPECT_EQ(lo, -3.0f);
    EXPECT_EQ(hi, 0.0f);
    n = 0;
    // An empty input still leaves lo at 0.
    ddminimax_(v, &n, &lo, &hi);
    EXPECT_EQ(lo, 0.0f);
    // ddalignup rounds up to a multiple of 8: 1 becomes 8 and 36 becomes 40, while 0 and 8 stay.
    EXPECT_EQ(ddalignup(0), 0);
    EXPECT_EQ(ddalignup(1), 8);
    EXPECT_EQ(ddalignup(8), 8);
    EXPECT_EQ(ddalignup(36), 40);
}

// ---- qualifiers and timer records ---------------------------------------------------

fx::Shotfile records_file() {
    fx::Shotfile sf;
    // Builds an integer qualifier whose value count is max_sections x index_2 x index_3 x index_4;
    // for Q that is 2 x 1 x 1 x 1 = 4, matching its four data values.
    auto qualifier = [&sf](const char *name, std::int16_t status, std::int64_t sections,
                           std::int64_t i2, fx::Bytes data) -> auto & {
        return sf.add(name, fx::QUALIFIER)
            .format(fx::INTEGER)
            .status(status)
            .set("max_sections", sections)
            .set("index_2", i2)
            .set("index_3", 1)
            .set("index_4", 1)
            .data(std::move(data));
    };
    auto &q = qualifier("Q", 1, 2, 1, fx::be_i32({10, 20, 30, 40}));
    // Q0 has status 0, so ddqget reads nothing from it.
    qualifier("Q0", 0, 2, 1, fx::be_i32({10, 20, 30, 40}));
    qualifier("QBIG", 1, 3, 1, fx::be_i32({10, 20, 30, 40}));
    qualifier("QNEG", 1, -1, 1, fx::be_i32({10, 20, 30, 40}));
    // 2 x 65536 x 65536 values: more than 32 bits can count.
    qualifier("QHUGE", 1, 65536, 65536, fx::be_i32({10, 20, 30, 40}));
    // SIGQ reaches Q through rel 2; SIGNOQ below has no qualifier.
    sf.add("SIGQ", fx::SIGNAL)
        .format(fx::INTEGER)
        .set("index_1", 1)
        .rel(2, q.nr())
        .data(fx::be_i32({0}));
    sf.add("SIGNOQ", fx::SIGNAL).format(fx::INTEGER).set("index_1", 1).data(fx::be_i32({0}));

    // LT holds two records. At resolution 2, their first fields 1000000 and 2500000 read back as
    // times 1.0 and 2.5.
    auto &lt =
        sf.add("LT", fx::LOC_TIMER)
            .set("resolution", 2)
            .records(fx::timer_entries({{1000000, ts10, 5, 0}, {2500000, ts06, 200, 255}}), 2);
    // TB points to LT through rel 3, and SIG reaches TB through rel 0, so dduprmd on SIG finds LT.
    auto &tb = sf.add("TB", fx::TIME_BASE).set("n_steps", 1).rel(3, lt.nr());
    sf.add("SIG", fx::SIGNAL)
        .format(fx::INTEGER)
        .set("index_1", 1)
        .rel(0, tb.nr())
        .data(fx::be_i32({0}));
    // Resolution 4 is refused with error 9. LTSHORT's 10-byte area holds fewer than ten records,
    // and LTBAR has status 2.
    auto &odd = sf.add("LTODD", fx::LOC_TIMER)
                    .set("resolution", 4)
                    .records(fx::timer_entries({{1, ts10, 0, 0}}), 1);
    sf.add("TBODD", fx::TIME_BASE).set("n_steps", 1).rel(0, odd.nr());
    sf.add("LTSHORT", fx::LOC_TIMER).set("size", 10).data(fx::timer_entries({{1, ts10, 0, 0}}));
    sf.add("LTBAR", fx::LOC_TIMER).status(2).records(fx::timer_entries({{1, ts10, 0, 0}}), 1);
    sf.add("TBNOLT", fx::TIME_BASE).set("n_steps", 1);
    sf.add("PS", fx::PARAM_SET);
    return sf;
}

class RecordsTest : public ::testing::Test {
  protected:
    OpenedShotfile file{records_file()};
    int ref = file.diaref();
    int error = -1, status = -9;
};

TEST_F(RecordsTest, QualifierData) {
    int buf[4] = {-1, -1, -1, -1};
    // SIGQ is a signal; the status and all four values of its qualifier come back.
    EXPECT_EQ(ddqget(&error, ref, "SIGQ", &status, 4, buf), 0);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(buf[0], 10);
    EXPECT_EQ(buf[3], 40);
    int nbuf = 4;
    // The qualifier can also be named directly, here through the Fortran form with hidden length
    // 1.
    EXPECT_EQ(ddqget_(&error, &ref, "Q", &status, &nbuf, buf, 1), 0);
    // Status 0: nothing to read.
    int untouched[4] = {-1, -1, -1, -1};
    EXPECT_EQ(ddqget(&error, ref, "Q0", &status, 4, untouched), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(untouched[0], -1);
    // A room of 0 also reads nothing.
    EXPECT_EQ(ddqget(&error, ref, "Q", &status, 0, untouched), 0);
    EXPECT_EQ(untouched[0], -1);
}

TEST_F(RecordsTest, QualifierFailures) {
    int buf[4];
    // A room of three, or a negative one, is less than the four values: error 6.
    EXPECT_EQ(ddqget(&error, ref, "Q", &status, 3, buf), dd_code(dd::Qget, 6));
    EXPECT_EQ(ddqget(&error, ref, "Q", &status, -4, buf), dd_code(dd::Qget, 6));
    // Captures stdout, where the internal-error message is printed.
    Capture out(1);
    // Three sections, a negative count, or a count past 32 bits each give error 7 and one printed
    // line.
    EXPECT_EQ(ddqget(&error, ref, "QBIG", &status, 4, buf), dd_code(dd::Qget, 7));
    EXPECT_EQ(ddqget(&error, ref, "QNEG", &status, 4, buf), dd_code(dd::Qget, 7));
    EXPECT_EQ(ddqget(&error, ref, "QHUGE", &status, 4, buf), dd_code(dd::Qget, 7));
    EXPECT_EQ(out.text(), "HELP ME : internal error in DDQGET \n"
                          "HELP ME : internal error in DDQGET \n"
                          "HELP ME : internal error in DDQGET \n");
    // Remaining failures: no qualifier (5), wrong object type (4), unknown name (3), overlong name
    // (2) and bad handle (1).
    EXPECT_EQ(ddqget(&error, ref, "SIGNOQ", &status, 4, buf), dd_code(dd::Qget, 5));
    EXPECT_EQ(ddqget(&error, ref, "PS", &status, 4, buf), dd_code(dd::Qget, 4));
    EXPECT_EQ(ddqget(&error, ref, "NOSUCH", &status, 4, buf), dd_code(dd::Qget, 3));
    EXPECT_EQ(ddqget(&error, ref, "TOOLONGNAME", &status, 4, buf), dd_code(dd::Qget, 2));
    EXPECT_EQ(ddqget(&error, 4711, "Q", &status, 4, buf), dd_code(dd::Qget, 1));
}

TEST_F(RecordsTest, TimerRecords) {
    float times[3] = {-1, -1, -1};
    int events[3] = {}, flags[3] = {}, modes[3] = {}, vl = -1;
    // The room is 3 but there are only two records, so vl is 2 and times[2] keeps -1. flags come
    // from the fourth field as 0 and -1 (from 255), and modes from the third field.
    EXPECT_EQ(dduprmd(&error, ref, "SIG", 0.f, 3, times, events, flags, modes, &vl), 0);
    EXPECT_EQ(vl, 2);
    EXPECT_FLOAT_EQ(times[0], 1.0f);
    EXPECT_FLOAT_EQ(times[1], 2.5f);
    EXPECT_EQ(times[2], -1.0f);
    EXPECT_EQ(events[1], ts06);
    EXPECT_EQ(flags[0], 0);
    EXPECT_EQ(flags[1], -1);
    EXPECT_EQ(modes[1], 200);
    // The complement of the addr byte: 0 gives -1 and -1 gives 0.
    int l = 2;
    float t2 = 0;
    // Reads LT directly through the Fortran form, with hidden length 2.
    EXPECT_EQ(dduprot_(&error, &ref, "LT", &t2, &l, times, events, flags, &vl, 2), 0);
    EXPECT_EQ(flags[0], -1);
    EXPECT_EQ(flags[1], 0);
    // Read through TB, a room of 1 gives one record.
    EXPECT_EQ(dduprot(&error, ref, "TB", 0.f, 1, times, events, flags, &vl), 0);
    EXPECT_EQ(vl, 1);
    // A negative room delivers nothing.
    flags[0] = 99;
    EXPECT_EQ(dduprot(&error, ref, "TB", 0.f, -5, times, events, flags, &vl), 0);
    EXPECT_EQ(vl, 0);
    EXPECT_EQ(flags[0], 99);
}

TEST_F(RecordsTest, TimerRecordFailures) {
    float times[10];
    int events[10], flags[10], modes[10], vl = 0;
    struct Case {
        const char *name;
        int room, number;
    };
    const Case cases[] = {
        {"TOOLONGNAME", 1, 2}, {"NOSUCH", 1, 3}, {"SIGNOQ", 1, 4}, {"TBNOLT", 1, 5},
        {"PS", 1, 6},          {"LTBAR", 1, 7},  {"TBODD", 1, 9}, // resolution code 4
        {"LTSHORT", 10, 9},                                       // records beyond the area
    };
    // Each name fails with the same number in dduprmd and dduprot.
    for (const Case &c : cases) {
        EXPECT_EQ(dduprmd(&error, ref, c.name, 0.f, c.room, times, events, flags, modes, &vl),
                  dd_code(dd::Uprot, c.number))
            << c.name;
        EXPECT_EQ(dduprot(&error, ref, c.name, 0.f, c.room, times, events, flags, &vl),
                  dd_code(dd::Uprot, c.number))
            << c.name;
    }
    // With a room of 1, LTSHORT's first record lies inside its area.
    EXPECT_EQ(dduprot(&error, ref, "LTSHORT", 0.f, 1, times, events, flags, &vl), 0);
    EXPECT_EQ(dduprot(&error, 4711, "LT", 0.f, 1, times, events, flags, &vl),
              dd_code(dd::Uprot, 1));
}

// ---- external parameter shot --------------------------------------------------------

// The open shotfile TST 12345 refers by "DIAGNAME" to diagnostic CAL, whose
// latest shotfile not after 12345 is 12000.
fx::Shotfile referring_file() {
    fx::Shotfile sf("TST", 12345);
    auto &set = sf.add("CALSET", fx::PARAM_SET)
                    .param(fx::Param::strings("DIAGNAME", fx::CHAR_8, {"CAL"}))
                    .param(floats("LOCAL", {1.0}));
    // OTHER also names CAL, but CAL 12000 has no set named OTHER.
    sf.add("OTHER", fx::PARAM_SET).param(fx::Param::strings("DIAGNAME", fx::CHAR_8, {"CAL"}));
    // "../", the CHAR name "CA" and CQN (which has no shot) are refused with 13; CQB's shot is
    // unreadable and fails with 14.
    sf.add("BADNAME", fx::PARAM_SET).param(fx::Param::strings("DIAGNAME", fx::CHAR_8, {"../"}));
    sf.add("SHORTNM", fx::PARAM_SET).param(fx::Param::strings("DIAGNAME", fx::CHAR, {"CA"}));
    sf.add("NOSHOT", fx::PARAM_SET).param(fx::Param::strings("DIAGNAME", fx::CHAR_8, {"CQN"}));
    sf.add("BROKEN", fx::PARAM_SET).param(fx::Param::strings("DIAGNAME", fx::CHAR_8, {"CQB"}));
    auto &dev = sf.add("DEV", fx::DEVICE).param(floats("GAIN", {1}));
    auto &sig =
        sf.add("SIG", fx::SIGNAL).format(fx::INTEGER).set("index_1", 1).data(fx::be_i32({0}));
    fx::MapRec r;
    r.device = static_cast<std::int16_t>(dev.nr());
    r.sgroup = static_cast<std::int16_t>(sig.nr());
    // One map record, from SIG to DEV at channel 0.
    auto &map = sf.add("MAP", fx::MAP_FUNC).records(fx::map_records({r}), 1);
    sig.rel(0, map.nr()).rel(1, set.nr());
    return sf;
}

fx::Shotfile calibration_file() {
    fx::Shotfile sf("CAL", 12000);
    sf.add("CALSET", fx::PARAM_SET).param(with_dim(floats("FACTOR", {2.5, 3.5}), 2));
    return sf;
}

class ExternalShot : public ::testing::Test {
  protected:
    ReadSite site;
    int ref = 0, error = -1, dim = -1;

    // CAL 12000 and CQB 12001 are archive copies, the latter just 10 bytes of 'x'; the referring
    // shot TST 12345 sits in the cache.
    void SetUp() override {
        site.put_cache("KYRD/TST12345", referring_file().bytes());
        site.put_archive("/u/kyrd/shots/1200/L1/CAL/12000", calibration_file().bytes());
        site.put_archive("/u/kyrd/shots/1200/L1/CQB/12001", fx::Bytes(10, 'x'));
        char time[19] = "..................";
        ASSERT_EQ(ddopen(&error, "KYRD", "TST", 12345, 0, &ref, time), 0);
    }
    void TearDown() override {
        // Tests that close the handle themselves reset ref to 0, so TearDown does not close it a
        // second time.
        if (ref != 0) ddclose(&error, ref);
    }
    // Returns null once the handle no longer resolves.
    diag_descr *slot() const {
        diag_descr *d = nullptr;
        ww_get_sfiddg(ref, &d);
        return d;
    }
};

TEST_F(ExternalShot, MissingParametersComeFromTheCalibrationShot) {
    float f[2] = {};
    // CALSET has no FACTOR, so its DIAGNAME sends the read to CAL's set of the same name in shot
    // 12000.
    EXPECT_EQ(ddparm(&error, ref, "CALSET", "FACTOR", 2, 2, f, &dim), 0);
    EXPECT_EQ(f[0], 2.5f);
    EXPECT_EQ(f[1], 3.5f);
    EXPECT_EQ(dim, 2);
    const diag_descr *d = slot();
    ASSERT_NE(d, nullptr);
    // The external shot the read opened is recorded in the slot's ec fields.
    EXPECT_STREQ(d->ec.exp, "KYRD");
    EXPECT_STREQ(d->ec.diag, "CAL");
    EXPECT_EQ(d->ec.shot, 12000);
    const int ext = d->ec.diaref;
    EXPECT_GE(ww_get_sfid(ext), 0);
    // The set's own parameters stay its own; the external shot is reused.
    EXPECT_EQ(ddparm(&error, ref, "CALSET", "LOCAL", 2, 1, f, &dim), 0);
    EXPECT_EQ(f[0], 1.0f);
    // SIG has rel 1 to CALSET, so its FACTOR read also goes to CAL and reuses the same external
    // handle.
    EXPECT_EQ(ddparm(&error, ref, "SIG", "FACTOR", 2, 1, f, &dim), 0);
    EXPECT_EQ(f[0], 2.5f);
    EXPECT_EQ(d->ec.diaref, ext);
    EXPECT_EQ(ddparm(&error, ref, "CALSET", "NONE", 2, 1, f, &dim), dd_code(dd::Parm, 6));
    // A set that the external shot does not have.
    EXPECT_EQ(ddparm(&error, ref, "OTHER", "FACTOR", 2, 1, f, &dim), dd_code(dd::Parm, 11));
    // The external shot is closed with the handle.
    EXPECT_EQ(ddclose(&error, ref), 0);
    ref = 0;
    EXPECT_EQ(ww_get_sfid(ext), -1);
}

TEST_F(ExternalShot, NoCalibrationShot) {
    float f[1];
    // A name that is no diagnostic never reaches a directory.
    EXPECT_EQ(ddparm(&error, ref, "BADNAME", "FACTOR", 2, 1, f, &dim), dd_code(dd::Parm, 13));
    EXPECT_EQ(ddparm(&error, ref, "SHORTNM", "FACTOR", 2, 1, f, &dim), dd_code(dd::Parm, 13));
    EXPECT_EQ(ddparm(&error, ref, "NOSHOT", "FACTOR", 2, 1, f, &dim), dd_code(dd::Parm, 13));
    EXPECT_EQ(slot()->ec.diaref, 0);
}

TEST_F(ExternalShot, OpenFailure) {
    float f[1];
    // Captures stdout, where the failed open prints its message.
    Capture out(1);
    EXPECT_EQ(ddparm(&error, ref, "BROKEN", "FACTOR", 2, 1, f, &dim), dd_code(dd::Parm, 14));
    const std::string printed = out.text();
    EXPECT_NE(printed.find("Error by DDopen"), std::string::npos) << printed;
    EXPECT_NE(printed.find("ddparm"), std::string::npos) << printed;
    // A failed external open leaves no calibration handle in the slot.
    EXPECT_EQ(slot()->ec.diaref, 0);
}

} // namespace
} // namespace sfkit::test
