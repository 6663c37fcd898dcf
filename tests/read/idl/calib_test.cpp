// The calibrated reads through ddgetkyr: a linear calibration of a signal, a
// group and one channel of it, and the count-rate forms, each answering as
// its Fortran form answers, the unit text in an IDL string.
#include "idl_support.hpp"

#include "read_support.hpp"

#include <sfkit/read.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace sfkit::test {
namespace {

namespace fx = sfkit::fixtures;

// The dimension field carries the unit; on SHIFTB00 it becomes the calibrated unit, so CSG's unit
// text is DIMENSION[4].
fx::Param dbl(const char *name, std::vector<double> v, std::int16_t unit = 0) {
    auto p = fx::Param::numeric(name, fx::IEEE_DOUBLE, std::move(v), -1e9, 1e9);
    p.dimension = unit;
    return p;
}

// CSG, integers 1..4, calibrated by 2x + 1 into unit 4; CGR, a group of two
// channels calibrated by 2x and 3x + 1; CNT, counts (unit 23) every 0.1 s.
fx::Shotfile calib_file() {
    fx::Shotfile sf("TST", 12345);
    auto &tb = sf.add("TIME", fx::TIME_BASE)
                   .format(fx::IEEE_FLOAT)
                   .set("n_steps", 4)
                   .set("timebase_type", 2)
                   .data(fx::be_f32({0.0f, 0.1f, 0.2f, 0.3f}));
    // One calibration step of 2x + 1: CSG's 1..4 become 3, 5, 7, 9, and ncal comes back as 1.
    auto &cal = sf.add("CAL", fx::PARAM_SET)
                    .set("calib_type", 1)
                    .param(fx::Param::numeric("NCALSTEP", fx::INTEGER, {1}, 0, 100))
                    .param(dbl("MULTIA00", {2}))
                    .param(dbl("SHIFTB00", {1}, 4));
    // Coefficient arrays hold one value per channel: channel 1 gets 2x + 0, channel 2 gets 3x + 1.
    auto &gcal = sf.add("GCAL", fx::PARAM_SET)
                     .set("calib_type", 1)
                     .param(fx::Param::numeric("NCALSTEP", fx::INTEGER, {1}, 0, 100))
                     .param(dbl("MULTIA00", {2, 3}))
                     .param(dbl("SHIFTB00", {0, 1}, 4));
    sf.add("CSG", fx::SIGNAL)
        .format(fx::INTEGER)
        .set("num_dimension", 1)
        .set("index_1", 4)
        .rel(0, tb.nr())
        .rel(1, cal.nr())
        .data(fx::be_i32({1, 2, 3, 4}));
    // Data lies channel by channel, 4 samples each: 1..4 for channel 1, 5..8 for channel 2; one
    // status word per channel.
    sf.add("CGR", fx::SIG_GROUP)
        .format(fx::INTEGER)
        .set("num_dimension", 2)
        .set("index_1", 4)
        .set("index_2", 2)
        .set("index_3", 1)
        .set("index_4", 1)
        .rel(0, tb.nr())
        .rel(1, gcal.nr())
        .data(fx::be_i32({1, 2, 3, 4, 5, 6, 7, 8}))
        .status_words({0, 0});
    // Unit 23 with no calibration relation gives count rates, reported with the unit text
    // "cnts/s".
    sf.add("CNT", fx::SIGNAL)
        .format(fx::INTEGER)
        .set("phys_unit", 23)
        .set("num_dimension", 1)
        .set("index_1", 4)
        .rel(0, tb.nr())
        .data(fx::be_i32({10, 20, 30, 40}));
    return sf;
}

class IdlCalib : public ::testing::Test {
  protected:
    OpenedShotfile file{calib_file()};
    int ref = file.diaref();
    int error = -1;
};

TEST_F(IdlCalib, SignalGroupAndChannel) {
    // The unit buffer is prefilled with '#' so the test sees that the text is blank-padded over
    // all 12 characters.
    Str csg("CSG"), dim(12, '#');
    // Samples 1 to 4, type 2 (float), room for 4 per channel.
    int k1 = 1, k2 = 4, type = 2, lbuf = 4, rlen = 0, ncal = -1;
    std::array<float, 8> v{};
    EXPECT_EQ(idl("ddcsgnl",
                  {&error, &ref, csg.p(), &k1, &k2, &type, &lbuf, v.data(), &rlen, &ncal, dim.p()}),
              0);
    EXPECT_EQ(rlen, 4);
    EXPECT_EQ(ncal, 1);
    EXPECT_EQ((std::vector<float>(v.begin(), v.begin() + 4)), (std::vector<float>{3, 5, 7, 9}));
    EXPECT_EQ(dim.str(), (std::string(DIMENSION[4]) + std::string(12, ' ')).substr(0, 12));

    // A 3-character unit buffer shows the text is cut to the buffer's width.
    Str cgr("CGR"), gdim(3, '#');
    v.fill(0);
    EXPECT_EQ(idl("ddcsgrp", {&error, &ref, cgr.p(), &k1, &k2, &type, &lbuf, v.data(), &rlen, &ncal,
                              gdim.p()}),
              0);
    // Channel 1: 2·{1,2,3,4} = 2, 4, 6, 8; channel 2: 3·{5,6,7,8} + 1 = 16, 19, 22, 25.
    EXPECT_EQ(v, (std::array<float, 8>{2, 4, 6, 8, 16, 19, 22, 25}));
    // xtr selects the second channel, so only its block of 16..25 comes back.
    std::array<int, 3> xtr{2, 1, 1};
    std::array<float, 4> one{};
    EXPECT_EQ(idl("ddcxsig", {&error, &ref, cgr.p(), &k1, &k2, xtr.data(), &type, &lbuf, one.data(),
                              &rlen, &ncal, gdim.p()}),
              0);
    EXPECT_EQ(one, (std::array<float, 4>{16, 19, 22, 25}));
}

// Channel forms take an extra const int* for the channel indices; both signatures end with the
// name's and unit buffer's hidden lengths.
TEST_F(IdlCalib, EveryFormAnswersAsItsFortranForm) {
    using Plain = int (*)(int *, int *, const char *, int *, int *, int *, int *, void *, int *,
                          int *, char *, int, int);
    using Channel = int (*)(int *, int *, const char *, int *, int *, const int *, int *, int *,
                            void *, int *, int *, char *, int, int);
    const struct {
        const char *routine;
        Plain plain;
        Channel channel;
    } forms[] = {
        {"ddcsgnl", ddcsgnl_, nullptr},   {"ddcsgrp", ddcsgrp_, nullptr},
        {"ddccsgnl", ddccsgnl_, nullptr}, {"ddccsgrp", ddccsgrp_, nullptr},
        {"ddcxsig", nullptr, ddcxsig_},   {"ddccxsig", nullptr, ddccxsig_},
    };
    // Each form on each object, through the dispatcher and directly, from
    // the same starting values.
    for (const auto &f : forms) {
        // CNT and the plain signal under group forms are included so that failures must agree too,
        // not only successes.
        for (const char *object : {"CSG", "CGR", "CNT"}) {
            for (int type : {2, 3}) {
                SCOPED_TRACE(std::string(f.routine) + " " + object + " type " +
                             std::to_string(type));
                const int len = static_cast<int>(std::string(object).size());
                int k1 = 1, k2 = 4, lbuf = 4;
                std::array<int, 3> xtr{1, 1, 1};
                Str name(object), dim(8, '#');
                int rlen = -1, ncal = -1, answer = 0;
                // Buffers start at −1 so that entries a form leaves unwritten still have to match;
                // doubles give room for type 3.
                std::array<double, 8> v;
                v.fill(-1);
                char ddim[8];
                std::fill(std::begin(ddim), std::end(ddim), '#');
                int drlen = -1, dncal = -1, derr = 0;
                std::array<double, 8> dv;
                dv.fill(-1);
                if (f.plain) {
                    answer = idl(f.routine, {&error, &ref, name.p(), &k1, &k2, &type, &lbuf,
                                             v.data(), &rlen, &ncal, dim.p()});
                    // len and 8 are the hidden lengths of the object name and unit buffer that
                    // idl() supplies from the IDL strings.
                    f.plain(&derr, &ref, object, &k1, &k2, &type, &lbuf, dv.data(), &drlen, &dncal,
                            ddim, len, 8);
                } else {
                    answer = idl(f.routine, {&error, &ref, name.p(), &k1, &k2, xtr.data(), &type,
                                             &lbuf, v.data(), &rlen, &ncal, dim.p()});
                    f.channel(&derr, &ref, object, &k1, &k2, xtr.data(), &type, &lbuf, dv.data(),
                              &drlen, &dncal, ddim, len, 8);
                }
                // The dispatcher's return must equal the error it writes and the direct call's
                // error.
                EXPECT_EQ(answer, error);
                EXPECT_EQ(answer, derr);
                EXPECT_EQ(v, dv);
                EXPECT_EQ(rlen, drlen);
                EXPECT_EQ(ncal, dncal);
                EXPECT_EQ(dim.str(), std::string(ddim, 8));
            }
        }
    }
}

// The resampled reads take lists of names and fill one unit text per name:
// IDL string arrays of any widths, flattened for the call and filled after.
TEST_F(IdlCalib, ResampledReadsTakeAndFillStringArrays) {
    Str exp("KYRD"), diag("TST"), tb("TST");
    int shot = 12345, ed = 0, count = 2;
    float tbeg = 0, tend = 0;
    // Two unit fields 9 wide, prefilled with '#' to show how much gets overwritten.
    StrArr names(std::vector<std::string>{"CSG", "CNT"}), units(2, 9, '#');
    int length = 4;
    std::array<float, 4> time{};
    std::array<float, 8> data{};
    const int answer =
        idl("ddgetsig", {&error, exp.p(), diag.p(), &shot, &ed, names.p(), &tbeg, &tend, tb.p(),
                         time.data(), data.data(), &length, &count, units.p()});
    // Directly, with the same names in fields of three.
    int derr = -1, dlength = 4;
    std::array<float, 4> dtime{};
    std::array<float, 8> ddata{};
    char dunits[18];
    std::fill(std::begin(dunits), std::end(dunits), '#');
    // Names go as one flat string of 3-character fields; hidden lengths follow the string
    // arguments' order: experiment 4, diagnostic 3, name field 3, time base 3, unit field 9.
    ddgetsig_(&derr, "KYRD", "TST", &shot, &ed, "CSGCNT", &tbeg, &tend, "TST", dtime.data(),
              ddata.data(), &dlength, &count, dunits, 4, 3, 3, 3, 9);
    EXPECT_EQ(answer, error);
    EXPECT_EQ(error, derr);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(length, dlength);
    EXPECT_EQ(time, dtime);
    EXPECT_EQ(data, ddata);
    // The first block is CSG's calibrated 2x + 1 of 1..4.
    EXPECT_EQ((std::vector<float>(data.begin(), data.begin() + 4)),
              (std::vector<float>{3, 5, 7, 9}));
    EXPECT_EQ(units.str(0), std::string(dunits, 9));
    EXPECT_EQ(units.str(1), "cnts/s   ");

    // A whole group: its sizes come back in the indices, every channel a block.
    StrArr group(std::vector<std::string>{"CGR"}), gunit(1, 5, '#');
    std::array<double, 4> dt{};
    std::array<double, 8> dd{};
    // The group's sizes come back here: 2 channels, then 1 and 1.
    std::array<int, 3> ind{0, 0, 0};
    double dbeg = 0, dend = 0;
    int one = 1;
    length = 4;
    EXPECT_EQ(
        idl("dddgetsgr", {&error, exp.p(), diag.p(), &shot, &ed, group.p(), &dbeg, &dend, tb.p(),
                          dt.data(), dd.data(), &length, ind.data(), &one, gunit.p()}),
        error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(ind, (std::array<int, 3>{2, 1, 1}));
    EXPECT_EQ(dd, (std::array<double, 8>{2, 4, 6, 8, 16, 19, 22, 25}));
    // The 5-wide unit field receives DIMENSION[4] cut or padded to 5 characters.
    EXPECT_EQ(gunit.str(0), (std::string(DIMENSION[4]) + "     ").substr(0, 5));

    // One argument too many is refused before anything is read.
    length = 4;
    // Fifteen arguments where ddgetsig takes fourteen: idl() returns −2 and sets getkyr code 2.
    EXPECT_EQ(idl("ddgetsig", {&error, exp.p(), diag.p(), &shot, &ed, names.p(), &tbeg, &tend,
                               tb.p(), time.data(), data.data(), &length, &count, units.p(), &one}),
              -2);
    EXPECT_EQ(error, getkyr_code(2));
}

} // namespace
} // namespace sfkit::test
