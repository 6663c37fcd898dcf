// Signals, signal groups, one signal of a group and area bases: values, the
// order of the checks, buffer rules, barred signals and damaged files.
#include "read_support.hpp"

#include "errors/logfiles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace sfkit::test {
namespace {

namespace fx = sfkit::fixtures;
namespace dd = sfkit::err::dd;
using err::Severity;

// Every buffer starts filled with this value, so any slot that still holds it after a call was not
// written; tests use that to check the delivered count and that refused calls write nothing.
constexpr float guard = -777.f;

// Sample k (0-based) of signal `flat` of the group: 1000 * flat + k.
float group_value(int flat, int k) {
    // For example, sample 7 of flat signal 2 is 2007, so every value names its own signal and
    // sample, and a column stored at the wrong place shows up as a wrong number.
    return 1000.f * static_cast<float>(flat) + static_cast<float>(k);
}

// Puts the signals one after another, each with all of its samples, so element 10 * j + k is 1000
// * j + k for 10 samples. The result is double because be_values takes doubles.
std::vector<double> group_values(int signals, int samples) {
    std::vector<double> v;
    for (int j = 0; j < signals; ++j)
        for (int k = 0; k < samples; ++k) v.push_back(group_value(j, k));
    return v;
}

// One file with every kind of object these routines read.
fx::Shotfile signals_file() {
    // Each object is looked up by name in the tests below, and each one is built to hit one case:
    // a good read, a barred status, data shorter than its extents, or data lying beyond the file.
    fx::Shotfile sf;
    // This 10-step float time base is linked through rel() to SIGF, GRP, ASIG and ASIGAB, so those
    // objects have a time base.
    auto &tb = sf.add("TB", fx::TIME_BASE)
                   .format(fx::IEEE_FLOAT)
                   .set("n_steps", 10)
                   .data(fx::be_values(fx::IEEE_FLOAT, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Sample k (1-based) holds 0.5 * (k - 1). The tests compare against .5f * k with k counted
    // from 0.
    sf.add("SIGF", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("index_1", 10)
        .set("num_dimension", 1)
        .rel(0, tb.nr())
        .data(fx::be_values(fx::IEEE_FLOAT, {0, .5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5}));
    // 32767 is the largest 16-bit value, so a read that keeps the stored elements must keep it
    // whole.
    sf.add("SIGI", fx::SIGNAL)
        .format(fx::SHORT_INT)
        .set("index_1", 5)
        .data(fx::be_i16({-1, 2, -3, 4, 32767}));
    // Three 8-byte strings, 24 bytes in all: "ab" padded with NULs, then "cdefghij", then "k". The
    // string test expects "k" to be followed by seven blanks.
    sf.add("SIGC", fx::SIGNAL)
        .format(fx::CHAR_8)
        .set("index_1", 3)
        .data(fx::concat({fx::chars({"ab"}, 8, '\0'), fx::chars({"cdefghij", "k"}, 8)}));
    // status(1) bars this signal. ddsignal answers it with code 7 before it checks the type, and
    // ddainfo answers it with code 4.
    sf.add("SIGBAR", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("index_1", 2)
        .status(1)
        .data(fx::be_f32({1, 2}));
    // Its header claims ten samples; its data area holds four.
    sf.add("SIGSHORT", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("index_1", 10)
        .data(fx::be_f32({1, 2, 3, 4}));
    // The address lies near 2^31 while the object is only 16 bytes long, so its data starts far
    // beyond the end of the file and reading it is refused with code 9.
    sf.add("SIGOUT", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("index_1", 4)
        .address(0x7ffffff0)
        .length(16);
    // The 0x0103 that poke16 writes is what the later test treats as this signal's format, in
    // place of a format() call. Reading it is refused with code 9.
    sf.add("SIGODD", fx::SIGNAL).poke16(40, 0x0103).set("index_1", 2).data(fx::be_i16({1, 2}));
    // 2 x 3 signals of 10 samples; signal [1,0,0] (flat 1) is barred.
    sf.add("GRP", fx::SIG_GROUP)
        .format(fx::IEEE_FLOAT)
        .set("num_dimension", 3)
        .set("index_1", 10)
        .set("index_2", 2)
        .set("index_3", 3)
        .set("index_4", 1)
        .rel(0, tb.nr())
        .data(fx::be_values(fx::IEEE_FLOAT, group_values(6, 10)))
        .status_words({0, 5, 0, 0, 0, 0});
    // One status word, and it is 0, so ddsgroup returns 0 here and writes nothing to the error
    // log. Being one-dimensional, it also makes ddxtrsignal ignore its indices.
    sf.add("GRP1", fx::SIG_GROUP)
        .format(fx::INTEGER)
        .set("num_dimension", 1)
        .set("index_1", 3)
        .set("index_2", 1)
        .set("index_3", 1)
        .set("index_4", 1)
        .data(fx::be_i32({7, 8, 9}))
        .status_words({0});
    // status(3) bars the whole group. ddsgroup checks the type before this status, and ddxtrsignal
    // checks this status before the type, so each reports code 7 only once its earlier checks
    // pass.
    sf.add("GRPBAR", fx::SIG_GROUP)
        .format(fx::IEEE_FLOAT)
        .set("index_1", 1)
        .set("index_2", 1)
        .set("index_3", 1)
        .set("index_4", 1)
        .status(3)
        .data(fx::be_f32({1}))
        .status_words({0});
    // Extents that the data area does not hold.
    sf.add("GRPBIG", fx::SIG_GROUP)
        .format(fx::IEEE_FLOAT)
        .set("num_dimension", 2)
        .set("index_1", 4)
        .set("index_2", 100000)
        .set("index_3", 1)
        .set("index_4", 1)
        .data(fx::be_f32({1, 2, 3, 4}))
        .status_words({0});
    // Status words for three signals, data for one.
    sf.add("GRPSHORT", fx::SIG_GROUP)
        .format(fx::IEEE_FLOAT)
        .set("num_dimension", 2)
        .set("index_1", 4)
        .set("index_2", 3)
        .set("index_3", 1)
        .set("index_4", 1)
        .data(fx::be_f32({1, 2, 3, 4}))
        .status_words({0, 0, 0});
    // An area base: x, y coordinates (size 2 + 1 + 0) for 4 steps, step 2 barred.
    auto &ab =
        sf.add("AB", fx::AREA_BASE)
            .format(fx::IEEE_FLOAT)
            .set("size_x", 2)
            .set("size_y", 1)
            .set("size_z", 0)
            .set("n_steps", 4)
            .set("phys_unit_x", 2)
            .set("phys_unit_y", 19)
            .set("phys_unit_z", 0)
            .data(fx::be_values(fx::IEEE_FLOAT, {1, 2, 3, 11, 12, 13, 21, 22, 23, 31, 32, 33}))
            .status_words({0, -1, 0, 0});
    // Two 8-byte strings for a single step, so a type-6 read of one step needs 16 bytes of buffer.
    // ASIGAB lists it first, which is why ddainfo2 names it.
    auto &ab8 = sf.add("ABC", fx::AREA_BASE)
                    .format(fx::CHAR_8)
                    .set("size_x", 2)
                    .set("n_steps", 1)
                    .data(fx::chars({"left", "right"}, 8))
                    .status_words({0});
    // status(2) bars this area base. ddagroup answers with code 7, both when it is named directly
    // and when it is reached through ASIGBAR, and ddainfo2 answers with code 4.
    auto &abbar = sf.add("ABBAR", fx::AREA_BASE)
                      .format(fx::IEEE_FLOAT)
                      .set("size_x", 1)
                      .set("n_steps", 1)
                      .status(2)
                      .data(fx::be_f32({1}))
                      .status_words({0});
    // Status words for 100000 steps would lie far behind the end of the file.
    sf.add("ABHUGE", fx::AREA_BASE)
        .format(fx::IEEE_FLOAT)
        .set("size_x", 1)
        .set("n_steps", 100000)
        .data(fx::be_f32({1}))
        .status_words({0});
    // Time base at relation 0, area base at relation 1. ddainfo reports dimindex 1 for it and
    // ddagroup reads AB through it.
    sf.add("ASIG", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("num_dimension", 2)
        .set("index_1", 4)
        .rel(0, tb.nr())
        .rel(1, ab.nr())
        .data(fx::be_f32({0, 0, 0, 0}));
    // ABC at relation 0, AB at 2, time base at 3. ddagroup and ddainfo follow the last related
    // area base (AB), while ddainfo2 names the first one (ABC).
    sf.add("ASIGAB", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("num_dimension", 2)
        .set("index_1", 4)
        .rel(0, ab8.nr())
        .rel(2, ab.nr())
        .rel(3, tb.nr())
        .data(fx::be_f32({0, 0, 0, 0}));
    // The last related area base is the barred ABBAR, so ddagroup refuses this signal with code 7
    // even though AB comes before it.
    sf.add("ASIGBAR", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("index_1", 1)
        .rel(0, ab.nr())
        .rel(1, abbar.nr())
        .data(fx::be_f32({0}));
    // Its only relation is an area base, with no time base, and ddainfo reports dimindex 0 for it.
    sf.add("ABONLY", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("index_1", 1)
        .rel(0, ab.nr())
        .data(fx::be_f32({0}));
    // No relations at all. ddagroup gives code 3, the same as for a missing name, and ddainfo
    // warns but leaves dimindex unchanged.
    sf.add("NOBASE", fx::SIGNAL).format(fx::IEEE_FLOAT).set("index_1", 1).data(fx::be_f32({0}));
    // Last object of the file: its status words would lie behind the end.
    sf.add("GRPEND", fx::SIG_GROUP)
        .format(fx::IEEE_FLOAT)
        .set("num_dimension", 2)
        .set("index_1", 2)
        .set("index_2", 2)
        .set("index_3", 1)
        .set("index_4", 1)
        .data(fx::be_f32({1, 2, 3, 4}));
    return sf;
}

// Each test gets a freshly opened file. error and leng start at -1 so that a call which does not
// set them cannot pass as 0.
class SignalsTest : public ::testing::Test {
  protected:
    // Members are initialised in the order they are declared, so `file` is open before `ref` reads
    // its handle. Swapping these two lines would read from an unopened file.
    OpenedShotfile file{signals_file()};
    int ref = file.diaref();
    int error = -1;
    int leng = -1;

    // Returns the whole error log. If the log does not exist, no characters are inserted and the
    // result is the empty string, which is what the tests without log entries expect.
    static std::string error_file() {
        std::ifstream in(err::logfiles::path(err::logfiles::File::Error));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Removing the log after every test makes error_file() see only what the current test wrote.
    void TearDown() override { ::unlink(err::logfiles::path(err::logfiles::File::Error).c_str()); }
};

// ---- ddsignal -----------------------------------------------------------------------------

TEST_F(SignalsTest, SignalWholeAndRangeInBothForms) {
    // There are 12 slots but only 10 samples, so slots 10 and 11 must keep the guard.
    std::vector<float> buf(12, guard);
    EXPECT_EQ(ddsignal(&error, ref, "SIGF", 1, 10, 2, 12, buf.data(), &leng), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(leng, 10);
    for (int k = 0; k < 10; ++k) EXPECT_FLOAT_EQ(buf[k], .5f * k);
    EXPECT_EQ(buf[10], guard);

    std::vector<double> d(3, 0);
    // Fortran form: every argument is passed by pointer and the name's length follows at the end.
    // Samples 4..6 are 1.5, 2 and 2.5, read as doubles (type 3).
    int k1 = 4, k2 = 6, type = 3, lbuf = 3;
    EXPECT_EQ(ddsignal_(&error, &ref, "SIGF    ", &k1, &k2, &type, &lbuf, d.data(), &leng, 8), 0);
    EXPECT_EQ(leng, 3);
    EXPECT_EQ(d, (std::vector<double>{1.5, 2, 2.5}));
}

// Large reads of a file too large to be held whole (they go through the
// file's descriptor in pieces, the rest through its mapping): every value of
// float and double signals, read whole and from ranges that start and end
// between the pieces, as floats and as doubles, equals the stored one.
TEST(LargeSignals, ReadsOfEveryRangeDeliverTheStoredValues) {
    constexpr int n = 1'700'000; // 6.8 MiB of floats, 13.6 MiB of doubles
    std::vector<double> v(n);
    // Every value is a multiple of 0.25 below 25000, so float and double both hold it exactly.
    // That allows exact comparisons for both types, and the repeat every 100003 samples keeps the
    // ranges' values varied.
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = (i % 100'003) * 0.25 - 7.5;
    fx::Shotfile sf("TST", 12345);
    sf.add("F", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("index_1", n)
        .data(fx::be_values(fx::IEEE_FLOAT, v));
    sf.add("D", fx::SIGNAL)
        .format(fx::IEEE_DOUBLE)
        .set("index_1", n)
        .data(fx::be_values(fx::IEEE_DOUBLE, v));
    OpenedShotfile file(sf);
    struct Range {
        int k1, k2;
    };
    // Two formats, three ranges (the whole signal, 1,000,001 samples from 12,345, and 65,537 to n
    // - 3) and two output types: twelve reads in all.
    for (const char *name : {"F", "D"})
        for (const Range r : {Range{1, n}, Range{12'345, 1'012'345}, Range{65'537, n - 3}})
            for (const int type : {2, 3}) {
                SCOPED_TRACE(std::string(name) + " " + std::to_string(r.k1) + ".." +
                             std::to_string(r.k2) + " type " + std::to_string(type));
                const int count = r.k2 - r.k1 + 1;
                // One element more than requested, filled with 0xAB, so the byte right after the
                // last delivered value shows whether anything was written past it, for both
                // widths.
                std::vector<unsigned char> out(static_cast<std::size_t>(count + 1) * 8, 0xAB);
                int error = -1, leng = -1;
                ASSERT_EQ(ddsignal(&error, file.diaref(), name, r.k1, r.k2, type, count, out.data(),
                                   &leng),
                          0)
                    << error;
                ASSERT_EQ(leng, count);
                int wrong = -1;
                // Stops at the first mismatch so that a bad range reports one index, not a million
                // failures.
                for (int i = 0; i < count && wrong < 0; ++i) {
                    const double want = v[static_cast<std::size_t>(r.k1 - 1 + i)];
                    double got = 0;
                    if (type == 2) {
                        float x;
                        std::memcpy(&x, &out[4 * static_cast<std::size_t>(i)], 4);
                        got = x;
                    } else {
                        std::memcpy(&got, &out[8 * static_cast<std::size_t>(i)], 8);
                    }
                    if (got != want) wrong = i;
                }
                EXPECT_EQ(wrong, -1);
                const std::size_t width = type == 3 ? 8 : 4;
                // width is 4 bytes for floats and 8 for doubles. The check is whether the first
                // byte after `count` values still holds the fill.
                EXPECT_EQ(out[width * static_cast<std::size_t>(count)], 0xAB) << "written past";
            }
}

TEST_F(SignalsTest, SignalK2BeyondTheEndIsLoweredAndLbufCountsWhatIsDelivered) {
    // K2 = 1000 is lowered to the 10 samples that exist, so an LBUF of 10 is enough, and slot 10
    // stays untouched.
    std::vector<float> buf(11, guard);
    EXPECT_EQ(ddsignal(&error, ref, "SIGF", 1, 1000, 2, 10, buf.data(), &leng), 0);
    EXPECT_EQ(leng, 10);
    EXPECT_FLOAT_EQ(buf[9], 4.5f);
    EXPECT_EQ(buf[10], guard);
}

TEST_F(SignalsTest, SignalShortBufferIsRefusedForEveryType) {
    // Every type is refused with code 6 for a too-short or negative LBUF, and all ten guard values
    // must survive every attempt.
    std::vector<float> buf(10, guard);
    for (int type : {0, 1, 2, 3, 10}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(ddsignal(&error, ref, "SIGF", 1, 10, type, 9, buf.data(), &leng),
                  dd_code(dd::Signal, 6));
        EXPECT_EQ(ddsignal(&error, ref, "SIGF", 1, 10, type, -1, buf.data(), &leng),
                  dd_code(dd::Signal, 6));
    }
    EXPECT_EQ(buf, std::vector<float>(10, guard));
}

TEST_F(SignalsTest, SignalErrorsInTheirOrder) {
    // Each row breaks several rules at once. The code it expects shows which check runs first:
    // handle, then name, object, status, type, range and finally buffer.
    float buf[16];
    struct Case {
        const char *what;
        int diaref;
        const char *name;
        int k1, k2, type, lbuf, number;
    } cases[] = {
        {"handle", 999, "XXXXXXXXX", 0, 0, 4, 0, 1},
        {"name too long before the object", ref, "SIGFSIGFS", 0, 0, 4, 0, 2},
        {"empty name", ref, "", 1, 1, 2, 10, 2},
        {"missing", ref, "NOPE", 0, 0, 4, 0, 3},
        {"not a signal", ref, "TB", 1, 1, 2, 10, 3},
        {"barred before type", ref, "SIGBAR", 0, 0, 4, 0, 7},
        {"type before range", ref, "SIGF", 0, 0, 4, 0, 9},
        {"type 15", ref, "SIGF", 1, 1, 15, 10, 9},
        {"k1 0 before buffer", ref, "SIGF", 0, 3, 2, 0, 4},
        {"k1 negative", ref, "SIGF", -5, 3, 2, 16, 4},
        {"k2 negative", ref, "SIGF", 1, -1, 2, 16, 4},
        {"k2 0", ref, "SIGF", 1, 0, 2, 16, 4},
        {"k1 > k2", ref, "SIGF", 3, 2, 2, 16, 4},
        {"k1 beyond", ref, "SIGF", 11, 12, 2, 16, 4},
        {"buffer", ref, "SIGF", 1, 10, 2, 9, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ddsignal(&error, c.diaref, c.name, c.k1, c.k2, c.type, c.lbuf, buf, &leng),
                  dd_code(dd::Signal, c.number));
        EXPECT_EQ(error, dd_code(dd::Signal, c.number));
    }
    // A Fortran name of length 9 is refused with code 2 even though its last five characters are
    // blanks, and so is a length of 0.
    int k1 = 1, k2 = 1, type = 2, lbuf = 1;
    EXPECT_EQ(ddsignal_(&error, &ref, "SIGF     ", &k1, &k2, &type, &lbuf, buf, &leng, 9),
              dd_code(dd::Signal, 2));
    EXPECT_EQ(ddsignal_(&error, &ref, "SIGF", &k1, &k2, &type, &lbuf, buf, &leng, 0),
              dd_code(dd::Signal, 2));
}

TEST_F(SignalsTest, SignalOfStringsCountsBytes) {
    // For type 6, LBUF counts bytes: three 8-byte strings need 24, so 23 is refused and the 25th
    // byte must stay '#'.
    char buf[25];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(ddsignal(&error, ref, "SIGC", 1, 3, 6, 23, buf, &leng), dd_code(dd::Signal, 6));
    EXPECT_EQ(ddsignal(&error, ref, "SIGC", 1, 3, 6, 24, buf, &leng), 0);
    EXPECT_EQ(leng, 24);
    // The stored bytes come back unchanged, NUL padding included.
    EXPECT_EQ(std::string(buf, 24), std::string("ab\0\0\0\0\0\0cdefghijk       ", 24));
    EXPECT_EQ(buf[24], '#');
    // A lowered K2 needs room for what is delivered only.
    EXPECT_EQ(ddsignal(&error, ref, "SIGC", 2, 9, 6, 16, buf, &leng), 0);
    // K2 = 9 is lowered to 3, which leaves samples 2..3: two strings, 16 bytes.
    EXPECT_EQ(leng, 16);
}

TEST_F(SignalsTest, SignalStoredElementsInHostOrder) {
    // Type 0 delivers the stored 16-bit elements in host order. Type 12 is refused with code 9,
    // and type 10 widens samples 2..3 to 64-bit integers.
    std::int16_t raw[5] = {};
    EXPECT_EQ(ddsignal(&error, ref, "SIGI", 1, 5, 0, 5, raw, &leng), 0);
    EXPECT_EQ(leng, 5);
    EXPECT_EQ(raw[0], -1);
    EXPECT_EQ(raw[4], 32767);
    std::uint16_t u[5] = {};
    EXPECT_EQ(ddsignal(&error, ref, "SIGI", 1, 5, 12, 5, u, &leng), dd_code(dd::Signal, 9));
    std::int64_t wide[2] = {};
    EXPECT_EQ(ddsignal(&error, ref, "SIGI", 2, 3, 10, 2, wide, &leng), 0);
    EXPECT_EQ(wide[0], 2);
    EXPECT_EQ(wide[1], -3);
}

TEST_F(SignalsTest, SignalDataShorterThanItsExtentIsReportedAndNotReadPast) {
    // The header claims 10 samples but only four are stored. Reading 1..4 stays inside those four,
    // so it succeeds and prints nothing.
    std::vector<float> buf(10, guard);
    {
        Capture out(1);
        EXPECT_EQ(ddsignal(&error, ref, "SIGSHORT", 1, 4, 2, 10, buf.data(), &leng), 0);
        EXPECT_EQ(out.text(), "");
    }
    EXPECT_EQ(buf[3], 4.f);
    std::fill(buf.begin(), buf.end(), guard);
    {
        Capture out(1);
        // The full range 1..10 runs past the four stored values. It is refused with code 9 and
        // prints the line checked below.
        EXPECT_EQ(ddsignal(&error, ref, "SIGSHORT", 1, 10, 2, 10, buf.data(), &leng),
                  dd_code(dd::Signal, 9));
        EXPECT_EQ(out.text(), "HELP ME : internal error in DDSIGNAL \n");
    }
    {
        // Four samples fit the length, but not from sample 3 on.
        Capture out(1);
        EXPECT_EQ(ddsignal(&error, ref, "SIGSHORT", 3, 6, 2, 10, buf.data(), &leng),
                  dd_code(dd::Signal, 9));
        EXPECT_EQ(out.text(), "");
    }
    // The buffer was refilled after the successful read, so both refusals must have left every
    // slot untouched.
    EXPECT_EQ(buf, std::vector<float>(10, guard));
}

TEST_F(SignalsTest, SignalOutsideTheFileOrOfUnknownFormatIsRefused) {
    std::vector<float> buf(4, guard);
    // SIGOUT's data lies beyond the end of the file, so it is refused with code 9 without being
    // read.
    EXPECT_EQ(ddsignal(&error, ref, "SIGOUT", 1, 4, 2, 4, buf.data(), &leng),
              dd_code(dd::Signal, 9));
    // 0x0103: the class of SHORT_INT, but no format with a stored size.
    EXPECT_EQ(ddsignal(&error, ref, "SIGODD", 1, 2, 1, 4, buf.data(), &leng),
              dd_code(dd::Signal, 9));
    EXPECT_EQ(buf, std::vector<float>(4, guard));
}

TEST_F(SignalsTest, ClosedHandleIsRefused) {
    // `second` is destroyed at the end of this block, and the test expects its saved handle to be
    // refused with code 1 from then on.
    int other = 0;
    {
        // A second shot number is used, so this file is opened alongside the fixture's `file`.
        OpenedShotfile second(signals_file(), "TST", 12346);
        other = second.diaref();
    }
    float buf[10];
    EXPECT_EQ(ddsignal(&error, other, "SIGF", 1, 10, 2, 10, buf, &leng), dd_code(dd::Signal, 1));
}

// ---- ddsgroup -------------------------------------------------------------------------------

TEST_F(SignalsTest, GroupColumnsAtLbufWithBarredSignalDelivered) {
    // Six signals with LBUF = 100: signal j starts at slot 100 * j, and only its first 10 slots
    // are written. The barred signal (flat 1) is still delivered, and the call returns warning 1.
    std::vector<float> buf(600, guard);
    EXPECT_EQ(ddsgroup(&error, ref, "GRP", 1, 10, 2, 100, buf.data(), &leng),
              dd_code(dd::Sgroup, 1, Severity::Warning));
    EXPECT_EQ(leng, 10);
    for (int j = 0; j < 6; ++j)
        for (int k = 0; k < 100; ++k)
            EXPECT_EQ(buf[100 * j + k], k < 10 ? group_value(j, k) : guard) << j << "," << k;
    // Flat 1 is written here as [1,0,0]: indices counted from 0, with the first index running
    // fastest over an extent of 2.
    EXPECT_EQ(error_file(), "GRP: status of signal[1,0,0] does not permit access.\n");
}

TEST_F(SignalsTest, GroupColumnsOfDoublesAndOfARange) {
    std::vector<double> buf(6 * 4, -1);
    // 8..50 is 43 samples. An LBUF of 4 is refused because it is compared with K2 as given, before
    // K2 is lowered. With LBUF = 43, K2 drops to 10 and samples 8..10 (group_value(j, 7..9)) fill
    // each 43-slot column.
    int k1 = 8, k2 = 50, type = 3, lbuf = 4;
    EXPECT_EQ(ddsgroup_(&error, &ref, "GRP", &k1, &k2, &type, &lbuf, buf.data(), &leng, 3),
              dd_code(dd::Sgroup, 6)); // LBUF is held against K2 as given
    lbuf = 43;
    buf.assign(6 * 43, -1);
    EXPECT_EQ(ddsgroup_(&error, &ref, "GRP", &k1, &k2, &type, &lbuf, buf.data(), &leng, 3),
              dd_code(dd::Sgroup, 1, Severity::Warning));
    EXPECT_EQ(leng, 3);
    for (int j = 0; j < 6; ++j) {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(buf[43 * j + k], group_value(j, 7 + k));
        EXPECT_EQ(buf[43 * j + 3], -1);
    }
}

// Rows are in the order ddsgroup checks them. Here the object check comes before the range check,
// and the buffer check comes before the type check, unlike ddsignal.
TEST_F(SignalsTest, GroupErrorsInTheirOrder) {
    float buf[64];
    struct Case {
        const char *what;
        const char *name;
        int k1, k2, type, lbuf, number;
    } cases[] = {
        {"name of nine", "GRPGRPGRP", 1, 1, 2, 10, 2},
        {"missing", "NOPE", 1, 1, 2, 10, 3},
        {"not a group before range", "SIGF", 0, 0, 2, 10, 10},
        {"range before buffer", "GRP", 0, 1, 4, 0, 4},
        {"buffer before type", "GRP", 1, 10, 4, 9, 6},
        {"type before status", "GRPBAR", 1, 1, 4, 1, 14},
        {"status", "GRPBAR", 1, 1, 2, 1, 7},
        {"characters need bytes", "GRP", 1, 2, 6, 7, 6},
        {"not convertible", "GRP", 1, 2, 6, 8, 9},
        {"extents beyond the data", "GRPSHORT", 1, 4, 2, 4, 9},
        {"extents beyond the file", "GRPBIG", 1, 4, 2, 4, 9},
        {"status words beyond the file", "GRPEND", 1, 2, 2, 2, 9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::fill(std::begin(buf), std::end(buf), guard);
        EXPECT_EQ(ddsgroup(&error, ref, c.name, c.k1, c.k2, c.type, c.lbuf, buf, &leng),
                  dd_code(dd::Sgroup, c.number));
        // The rows with code 9 for damaged groups must deliver nothing. The GRP row with code 9 is
        // excluded because it fails for another reason: its samples cannot be converted to
        // characters.
        if (c.number == 9 && std::string(c.name) != "GRP") {
            EXPECT_EQ(buf[0], guard) << "nothing is delivered from a damaged group";
        }
    }
    // Handle 0 is refused with code 1.
    EXPECT_EQ(ddsgroup(&error, 0, "GRP", 1, 1, 2, 10, buf, &leng), dd_code(dd::Sgroup, 1));
}

TEST_F(SignalsTest, GroupWithoutBarredSignalsIsNoWarning) {
    std::int32_t buf[3] = {};
    // GRP1 has no barred signal, so the call returns 0 and the log stays empty.
    EXPECT_EQ(ddsgroup(&error, ref, "GRP1", 1, 3, 1, 3, buf, &leng), 0);
    EXPECT_EQ(buf[2], 9);
    EXPECT_EQ(error_file(), "");
}

// ---- ddxtrsignal ------------------------------------------------------------------------------

TEST_F(SignalsTest, OneSignalOfAGroup) {
    std::vector<float> buf(10, guard);
    // The indices count from 1: 2 within the first extent of 2, and 3 within the second extent of
    // 3. So the flat signal is (3 - 1) * 2 + (2 - 1) = 5, and samples 2..4 are group_value(5,
    // 1..3).
    int ind[3] = {2, 3, 7}; // a 3-dimensional group ignores the third index
    EXPECT_EQ(ddxtrsignal(&error, ref, "GRP", 2, 4, ind, 2, 3, buf.data(), &leng), 0);
    EXPECT_EQ(leng, 3);
    const int flat = (3 - 1) * 2 + (2 - 1);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(buf[k], group_value(flat, 1 + k));
    EXPECT_EQ(buf[3], guard);

    // K2 = 99 is lowered to 10, so samples 9..10 fit an LBUF of 2, and d[1] is sample 10 of flat
    // signal 0.
    int k1 = 9, k2 = 99, type = 3, lbuf = 2;
    double d[2] = {};
    int first[3] = {1, 1, 1};
    EXPECT_EQ(ddxtrsignal_(&error, &ref, "GRP", &k1, &k2, first, &type, &lbuf, d, &leng, 3), 0);
    EXPECT_EQ(leng, 2);
    EXPECT_EQ(d[1], group_value(0, 9));
}

TEST_F(SignalsTest, OneSignalOfAOneDimensionalGroupIgnoresIndices) {
    std::int32_t buf[3] = {};
    // For a one-dimensional group, indices that would be out of range, or a null pointer, are not
    // checked.
    int ind[3] = {0, -4, 99};
    EXPECT_EQ(ddxtrsignal(&error, ref, "GRP1", 1, 3, ind, 1, 3, buf, &leng), 0);
    EXPECT_EQ(buf[0], 7);
    EXPECT_EQ(ddxtrsignal(&error, ref, "GRP1", 1, 3, nullptr, 1, 3, buf, &leng), 0);
}

// ddxtrsignal checks the name before the handle, unlike ddsignal. It compares LBUF only after
// lowering K2 (5..99 becomes 6 samples, more than 5), unlike ddsgroup. It also checks the buffer
// before the indices.
TEST_F(SignalsTest, OneSignalErrorsInTheirOrder) {
    float buf[16];
    struct Case {
        const char *what;
        int diaref;
        const char *name;
        int k1, k2;
        int ind[3];
        int type, lbuf, number;
    } cases[] = {
        {"name before handle", 0, "GRPGRPGRP", 1, 1, {1, 1, 1}, 2, 1, 2},
        {"handle", 0, "GRP", 1, 1, {1, 1, 1}, 2, 1, 1},
        {"missing", ref, "NOPE", 1, 1, {1, 1, 1}, 2, 1, 3},
        {"not a group", ref, "SIGF", 1, 1, {1, 1, 1}, 2, 1, 10},
        {"group status before type", ref, "GRPBAR", 1, 1, {1, 1, 1}, 4, 1, 7},
        {"type before range", ref, "GRP", 0, 0, {1, 1, 1}, 4, 1, 8},
        {"range before buffer", ref, "GRP", 0, 1, {1, 1, 1}, 2, 0, 4},
        {"buffer after lowering", ref, "GRP", 5, 99, {1, 1, 1}, 2, 5, 6},
        {"buffer before indices", ref, "GRP", 1, 2, {0, 1, 1}, 2, 1, 6},
        {"first index 0", ref, "GRP", 1, 2, {0, 1, 1}, 2, 2, 5},
        {"first index beyond", ref, "GRP", 1, 2, {3, 1, 1}, 2, 2, 5},
        {"second index beyond", ref, "GRP", 1, 2, {1, 4, 1}, 2, 2, 5},
        {"barred signal", ref, "GRP", 1, 2, {2, 1, 1}, 2, 2, 7},
        {"status word beyond the file", ref, "GRPEND", 1, 2, {2, 1, 1}, 2, 2, 9},
        {"signal beyond the data", ref, "GRPSHORT", 1, 4, {2, 1, 1}, 2, 4, 9},
        {"characters", ref, "GRP", 1, 2, {1, 1, 1}, 6, 8, 9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::fill(std::begin(buf), std::end(buf), guard);
        EXPECT_EQ(
            ddxtrsignal(&error, c.diaref, c.name, c.k1, c.k2, c.ind, c.type, c.lbuf, buf, &leng),
            dd_code(dd::Xtrsignal, c.number));
        // Every refusal must leave the buffer untouched.
        EXPECT_EQ(buf[0], guard);
    }
}

// ---- ddagroup --------------------------------------------------------------------------------

TEST_F(SignalsTest, AreaBaseStepsAsColumns) {
    // Each step of AB holds 2 + 1 + 0 = 3 values. Steps 3..4 fill columns of LBUF = 4, so the
    // fourth slot of each column keeps the guard, and leng counts steps, here 2.
    std::vector<float> buf(8, guard);
    EXPECT_EQ(ddagroup(&error, ref, "AB", 3, 4, 2, 4, buf.data(), &leng), 0);
    EXPECT_EQ(leng, 2);
    EXPECT_EQ(buf, (std::vector<float>{21, 22, 23, guard, 31, 32, 33, guard}));
    // Through a signal: its (last) related area base.
    std::vector<double> d(3, 0);
    // Through ASIG, step 1 of AB gives 1, 2, 3. The trailing 4 is the length of "ASIG".
    int k1 = 1, k2 = 1, type = 3, lbuf = 3;
    EXPECT_EQ(ddagroup_(&error, &ref, "ASIG", &k1, &k2, &type, &lbuf, d.data(), &leng, 4), 0);
    EXPECT_EQ(d, (std::vector<double>{1, 2, 3}));
    // Step 4 of AB, reached as the last area base related to ASIGAB.
    EXPECT_EQ(ddagroup(&error, ref, "ASIGAB", 4, 4, 3, 3, d.data(), &leng), 0);
    EXPECT_EQ(d[0], 31);
}

TEST_F(SignalsTest, AreaBaseBarredStepCountsOnlyInsideTheRange) {
    float buf[12];
    // Step 2 is barred (status word -1), so a range that includes it gives code 7, and ranges that
    // skip it read normally.
    EXPECT_EQ(ddagroup(&error, ref, "AB", 1, 3, 2, 3, buf, &leng), dd_code(dd::Agroup, 7));
    EXPECT_EQ(ddagroup(&error, ref, "AB", 1, 1, 2, 3, buf, &leng), 0);
    EXPECT_EQ(ddagroup(&error, ref, "AB", 3, 4, 2, 3, buf, &leng), 0);
}

TEST_F(SignalsTest, AreaBaseOfStringsNeedsTheirBytesPerColumn) {
    // Two 8-byte strings per step, so LBUF counts bytes: 2 is refused and 16 accepted. The padding
    // comes back as blanks and the 17th byte stays '#'.
    char buf[17];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(ddagroup(&error, ref, "ABC", 1, 1, 6, 2, buf, &leng), dd_code(dd::Agroup, 6));
    EXPECT_EQ(ddagroup(&error, ref, "ABC", 1, 1, 6, 16, buf, &leng), 0);
    EXPECT_EQ(std::string(buf, 16), "left    right   ");
    EXPECT_EQ(buf[16], '#');
}

// Unlike ddsignal, a K2 beyond the last step is refused with code 4 rather than lowered. A signal
// with no area base gives code 3, the same as a missing name.
TEST_F(SignalsTest, AreaBaseErrorsInTheirOrder) {
    float buf[16];
    struct Case {
        const char *what;
        const char *name;
        int k1, k2, type, lbuf, number;
    } cases[] = {
        {"name", "ABABABABA", 1, 1, 2, 3, 2},
        {"missing", "NOPE", 1, 1, 2, 3, 3},
        {"wrong object", "TB", 1, 1, 2, 3, 10},
        {"barred area base", "ABBAR", 1, 1, 2, 3, 7},
        {"barred related area base", "ASIGBAR", 1, 1, 2, 3, 7},
        {"no area base", "NOBASE", 1, 1, 2, 3, 3},
        {"type before range", "AB", 0, 0, 4, 3, 8},
        {"k2 beyond is not lowered", "AB", 3, 5, 2, 3, 4},
        {"k1 0", "AB", 0, 1, 2, 3, 4},
        {"k1 negative", "AB", -1, 1, 2, 3, 4},
        {"buffer", "AB", 1, 1, 2, 2, 6},
        {"not convertible", "ABC", 1, 1, 2, 3, 9},
        {"status words beyond the file", "ABHUGE", 1, 1, 2, 1, 9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ddagroup(&error, ref, c.name, c.k1, c.k2, c.type, c.lbuf, buf, &leng),
                  dd_code(dd::Agroup, c.number));
    }
    // Handle 1 is expected to be refused with code 1.
    EXPECT_EQ(ddagroup(&error, 1, "AB", 1, 1, 2, 3, buf, &leng), dd_code(dd::Agroup, 1));
}

// ---- ddainfo, ddainfo2 ----------------------------------------------------------------------

TEST_F(SignalsTest, AreaInfoOfSignals) {
    // Every output starts at -1 so that the call must write it. The sizes and units come from AB's
    // size_x/y/z and phys_unit_x/y/z.
    int sizes[3] = {-1, -1, -1}, units[3] = {-1, -1, -1}, dimindex = -5;
    EXPECT_EQ(ddainfo(&error, ref, "ASIG", sizes, units, &dimindex), 0);
    EXPECT_EQ((std::vector<int>(sizes, sizes + 3)), (std::vector<int>{2, 1, 0}));
    EXPECT_EQ((std::vector<int>(units, units + 3)), (std::vector<int>{2, 19, 0}));
    EXPECT_EQ(dimindex, 1); // time base first
    EXPECT_EQ(ddainfo(&error, ref, "ASIGAB", sizes, units, &dimindex), 0);
    EXPECT_EQ(dimindex, 2); // area base first: the number of dimensions
    EXPECT_EQ(sizes[1], 1); // the last related area base (AB, not ABC) wins
    EXPECT_EQ(ddainfo(&error, ref, "ABONLY", sizes, units, &dimindex), 0);
    EXPECT_EQ(dimindex, 0);
    dimindex = -5;
    // SIGF has a time base but no area base. It gives a warning, and dimindex is still set, to 1.
    EXPECT_EQ(ddainfo(&error, ref, "SIGF", sizes, units, &dimindex),
              dd_code(dd::Ainfo, 1, Severity::Warning));
    EXPECT_EQ(dimindex, 1);
    dimindex = -5;
    int name_l = 6;
    // NOBASE has no relations at all. It gives the same warning but leaves dimindex at its old -5.
    EXPECT_EQ(ddainfo_(&error, &ref, "NOBASE", sizes, units, &dimindex, name_l),
              dd_code(dd::Ainfo, 1, Severity::Warning));
    EXPECT_EQ(dimindex, -5);
    // An area base itself gives code 3, a barred signal code 4, and a nine-character name code 2.
    EXPECT_EQ(ddainfo(&error, ref, "AB", sizes, units, &dimindex), dd_code(dd::Ainfo, 3));
    EXPECT_EQ(ddainfo(&error, ref, "SIGBAR", sizes, units, &dimindex), dd_code(dd::Ainfo, 4));
    EXPECT_EQ(ddainfo(&error, ref, "SIGBARSIG", sizes, units, &dimindex), dd_code(dd::Ainfo, 2));
}

TEST_F(SignalsTest, AreaInfo2NamesTheAreaBase) {
    // ddainfo2 reports the area base's step count and its name padded to 8 with blanks. The C form
    // adds a NUL as the ninth byte, so only name[9] keeps '#'.
    int nsteps = -1, sizes[3] = {}, units[3] = {}, count = -1;
    char name[10];
    std::memset(name, '#', sizeof name);
    EXPECT_EQ(ddainfo2(&error, ref, "AB", &nsteps, sizes, units, name, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(nsteps, 4);
    EXPECT_EQ(std::string(name, 9), std::string("AB      \0", 9));
    EXPECT_EQ(name[9], '#');

    std::memset(name, '#', sizeof name);
    // The trailing 6 and 8 are the lengths of the object name and the name buffer. The Fortran
    // form writes exactly 8 bytes with no NUL, and count is the number of related area bases.
    EXPECT_EQ(ddainfo2_(&error, &ref, "ASIGAB", &nsteps, sizes, units, name, &count, 6, 8), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(nsteps, 1); // the first related one: ABC
    EXPECT_EQ(std::string(name, 9), "ABC     #");

    count = -1;
    // With no area base, the call warns and count is set to 0.
    EXPECT_EQ(ddainfo2(&error, ref, "SIGF", &nsteps, sizes, units, name, &count),
              dd_code(dd::Ainfo2, 1, Severity::Warning));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ddainfo2(&error, ref, "TB", &nsteps, sizes, units, name, &count),
              dd_code(dd::Ainfo2, 3));
    EXPECT_EQ(ddainfo2(&error, ref, "ABBAR", &nsteps, sizes, units, name, &count),
              dd_code(dd::Ainfo2, 4));
}

// ---- case of names ------------------------------------------------------------------------------

TEST(CaseChange, ChangesLettersOnlyAndOnlyTheGivenLength) {
    // Only the first n characters change, and only letters, so '_' and '9' stay. In the Fortran
    // forms the count is the smaller of *n and the hidden length: 20 against 4 gives 4, and 3
    // against 9 gives 3.
    char s[] = "kyrd_x9Ab";
    dd_UpperCase(s, 5);
    EXPECT_STREQ(s, "KYRD_x9Ab");
    dd_LowerCase(s, 9);
    EXPECT_STREQ(s, "kyrd_x9ab");
    int n = 20;
    dd_UpperCase_(s, &n, 4); // never beyond the Fortran length
    EXPECT_STREQ(s, "KYRD_x9ab");
    n = 3;
    dd_LowerCase_(s, &n, 9);
    EXPECT_STREQ(s, "kyrD_x9ab");
}

} // namespace
} // namespace sfkit::test
