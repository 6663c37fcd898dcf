// sfdump's views through the read routines: an object's header, samples of a
// signal in a range and user type, one channel of a group, and their errors.
#include "read_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace sfkit::test {
namespace {

namespace fx = sfkit::fixtures;

// Stderr is merged into out so that the read routines' error messages can be checked.
ProgramRun sfdump(const std::string &args) {
    return run_program(std::string(SFKIT_SFDUMP) + " " + args + " 2>&1");
}

// Before each test, SetUp caches shot XYZ 30123 with the float signal Ip, the text signal NAMES
// and the short-integer group ADC.
class SfdumpReadTest : public ::testing::Test {
  protected:
    ReadSite site;
    void SetUp() override {
        fx::Shotfile sf("XYZ", 30123);
        sf.add("Ip", fx::SIGNAL)
            .format(fx::IEEE_FLOAT)
            .set("num_dimension", 1)
            .set("index_1", 4)
            .text("plasma current")
            .data(fx::be_f32({1.25f, -2.5f, 3, 4}));
        // Two eight-character strings, read back with -t 6 as quoted text.
        sf.add("NAMES", fx::SIGNAL)
            .format(fx::CHAR_8)
            .set("index_1", 2)
            .data(fx::chars({"one", "two"}, 8));
        // Three samples of two channels; the first three values are channel 1 and -4, -5, -6 are
        // channel 2.
        sf.add("ADC", fx::SIG_GROUP)
            .format(fx::SHORT_INT)
            .set("num_dimension", 2)
            .set("index_1", 3)
            .set("index_2", 2)
            .set("index_3", 1)
            .set("index_4", 1)
            .data(fx::be_i16({1, 2, 3, -4, -5, -6}))
            .status_words({0, 0});
        site.put_cache("KYRD/XYZ30123", sf.bytes());
    }
};

// Length 16 is four single-precision samples of 4 bytes each.
TEST_F(SfdumpReadTest, HeaderOfAnObject) {
    ProgramRun r = sfdump("-H Ip KYRD XYZ 30123");
    EXPECT_EQ(r.rc, 0) << r.out;
    for (const char *line :
         {"header of Ip\n", "  type       7 (SIGNAL)\n",
          "  relations  65535 65535 65535 65535 65535 65535 65535 65535\n", "  length     16\n",
          "  fields     5 0 1 0 0 0 0 4 0 0 0 0\n", "  text       \"plasma current\"\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
}

TEST_F(SfdumpReadTest, SamplesInARangeAndAType) {
    ProgramRun all = sfdump("-s Ip KYRD XYZ 30123");
    EXPECT_EQ(all.rc, 0) << all.out;
    EXPECT_NE(all.out.find("\nIp(1) = 1.25\nIp(2) = -2.5\nIp(3) = 3\nIp(4) = 4\n"),
              std::string::npos)
        << all.out;
    // The upper bound 9 lies past the fourth sample, yet samples 2 to 4 are still printed and
    // sample 1 is left out.
    ProgramRun range = sfdump("-s Ip -k 2:9 -t 3 KYRD XYZ 30123");
    EXPECT_EQ(range.rc, 0) << range.out;
    EXPECT_NE(range.out.find("\nIp(2) = -2.5\nIp(3) = 3\nIp(4) = 4\n"), std::string::npos)
        << range.out;
    EXPECT_EQ(range.out.find("Ip(1)"), std::string::npos);
    ProgramRun raw = sfdump("-s Ip -k 2:2 -t 0 KYRD XYZ 30123");
    // -t 0 prints the raw bits: -2.5 in IEEE single precision is 0xc0200000.
    EXPECT_NE(raw.out.find("\nIp(2) = 0xc0200000\n"), std::string::npos) << raw.out;
    ProgramRun text = sfdump("-s NAMES -t 6 KYRD XYZ 30123");
    EXPECT_NE(text.out.find("\nNAMES(1) = \"one\"\nNAMES(2) = \"two\"\n"), std::string::npos)
        << text.out;
}

TEST_F(SfdumpReadTest, OneChannelOfAGroup) {
    // -c 2,1,1 picks channel 2 of the group, so the three samples are -4, -5 and -6.
    ProgramRun r = sfdump("-s ADC -c 2,1,1 -t 11 KYRD XYZ 30123");
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("\nADC[2,1,1](1) = -4\nADC[2,1,1](2) = -5\nADC[2,1,1](3) = -6\n"),
              std::string::npos)
        << r.out;
}

TEST_F(SfdumpReadTest, SamplesClaimedBeyondTheFileAreRefusedBeforeRoomIsMade) {
    // A header claiming 2^31 - 1 samples in a file of a few hundred bytes.
    fx::Shotfile sf("XYZ", 30124);
    sf.add("HUGE", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("num_dimension", 1)
        .set("index_1", 0x7fffffff)
        .data(fx::be_f32({1, 2}));
    sf.add("HUGETXT", fx::SIGNAL)
        .format(fx::CHAR_8)
        .set("index_1", 0x7fffffff)
        .data(fx::chars({"one"}, 8));
    site.put_cache("KYRD/XYZ30124", sf.bytes());
    // Each view, header or not, must stop with status 1 and name the object along with the
    // inconsistent sample count.
    for (const char *args :
         {"-s HUGE", "-s HUGE -t 3 -T", "-s HUGETXT -t 6", "-s HUGE -C", "-R HUGE"}) {
        SCOPED_TRACE(args);
        ProgramRun r = sfdump(std::string(args) + " KYRD XYZ 30124");
        EXPECT_EQ(r.rc, 1) << r.out;
        EXPECT_NE(r.out.find("HUGE"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(": object header inconsistent: 2147483647 samples of "),
                  std::string::npos)
            << r.out;
    }
}

TEST_F(SfdumpReadTest, ErrorsOfTheReadRoutinesAndBadOptions) {
    // Both bounds lie past the four samples, so the read routine itself refuses the range.
    ProgramRun range = sfdump("-s Ip -k 5:6 KYRD XYZ 30123");
    EXPECT_EQ(range.rc, 1);
    EXPECT_NE(range.out.find("Error by DDsignal (8.1): value of k1 or k2 out of range"),
              std::string::npos)
        << range.out;
    ProgramRun type = sfdump("-s Ip -t 4 KYRD XYZ 30123");
    EXPECT_EQ(type.rc, 1);
    EXPECT_NE(type.out.find("Error by DDsignal (8.1): type conversion error"), std::string::npos)
        << type.out;
    // ADC has only two channels, so index 3 is out of range.
    ProgramRun channel = sfdump("-s ADC -c 3,1,1 KYRD XYZ 30123");
    EXPECT_EQ(channel.rc, 1);
    EXPECT_NE(channel.out.find("Error by DDxtrsignal (8.1): element of indices is out of range"),
              std::string::npos)
        << channel.out;
    ProgramRun missing = sfdump("-H NOPE KYRD XYZ 30123");
    EXPECT_EQ(missing.rc, 1);
    EXPECT_NE(missing.out.find("Error by DDobjhdr (8.1): object not found"), std::string::npos)
        << missing.out;
    // The views need a handle: not with a path.
    EXPECT_EQ(sfdump("-H Ip " + site.cache() + "/KYRD/XYZ30123").rc, 2);
    // -k needs two bounds and -c needs three indices; with fewer, both are usage errors.
    EXPECT_EQ(sfdump("-s Ip -k 2 KYRD XYZ 30123").rc, 2);
    EXPECT_EQ(sfdump("-s ADC -c 1,1 KYRD XYZ 30123").rc, 2);
}

} // namespace
} // namespace sfkit::test
