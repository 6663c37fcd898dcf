// Bulk data reads through the transfer: counts, user type 0 in bytes, and the
// reach and format checks made before anything is copied.
#include "support.hpp"

#include <cstring>

namespace fx = sfkit::fixtures;
using sfkit::testing::Opened;

namespace {

class Data : public ::testing::Test {
  protected:
    fx::Shotfile make() {
        fx::Shotfile sf("ABC");
        std::vector<double> v;
        for (int i = 0; i < 10; ++i) v.push_back(i * 100);
        sf.add("SIG", fx::SIGNAL)
            .format(fx::INTEGER)
            .set("index_1", 10)
            .data(fx::be_values(fx::INTEGER, v));
        sf.add("STR", fx::SIGNAL)
            .format(fx::CHAR_8)
            .set("index_1", 2)
            .data(fx::chars({"ab", "cdefghij"}, 8, '\0'));
        return sf;
    }
    Opened f{make()};
    int sfid() const { return f.sfid(); }
    uint32_t addr(const char *name) {
        return static_cast<uint32_t>(sfr_address(nullptr, sfid(), name));
    }
    int st = 12345;
};

TEST_F(Data, ConvertsIntoTheUserType) {
    float out[10] = {};
    EXPECT_EQ(sfr_data(&st, sfid(), addr("SIG"), out, fx::INTEGER, 2, 10), 10);
    EXPECT_EQ(st, 0);
    EXPECT_FLOAT_EQ(out[9], 900.f);
    int32_t raw[10] = {};
    // User type 0 counts bytes and reports elements.
    EXPECT_EQ(sfr_data(&st, sfid(), addr("SIG"), raw, fx::INTEGER, 0, 40), 10);
    EXPECT_EQ(raw[3], 300);
    char s[16];
    EXPECT_EQ(sfr_data(&st, sfid(), addr("STR"), s, fx::CHAR_8, 6, 2), 2);
    EXPECT_EQ(std::string(s, 16), std::string("ab\0\0\0\0\0\0cdefghij", 16));
}

TEST_F(Data, Failures) {
    int32_t keep[12];
    std::memset(keep, 0x33, sizeof keep);
    int32_t before[12];
    std::memcpy(before, keep, sizeof keep);
    const uint32_t size = static_cast<uint32_t>(make().bytes().size());
    EXPECT_EQ(sfr_data(&st, 77, 0, keep, fx::INTEGER, 1, 1), 0);
    EXPECT_EQ(st, SFRW_OPENERR);
    EXPECT_EQ(sfr_data(&st, sfid(), size + 1, keep, fx::INTEGER, 1, 0), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    // The whole span must be in the file, the end computed without wrapping.
    EXPECT_EQ(
        sfr_data(&st, sfid(), addr("SIG"), keep, fx::INTEGER, 1, 11 + (size - addr("SIG")) / 4), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    EXPECT_EQ(sfr_data(&st, sfid(), addr("SIG"), keep, fx::INTEGER, 1, 0x40000001u), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    EXPECT_EQ(sfr_data(&st, sfid(), 0xFFFFFFF0u, keep, fx::INTEGER, 0, 0x20), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    // Refused conversions.
    EXPECT_EQ(sfr_data(&st, sfid(), addr("SIG"), keep, fx::CONDENSED_TB, 3, 1), 0);
    EXPECT_EQ(st, SFRW_ACCESSERR);
    // A character-class code without an element length, raw: nothing to divide by.
    EXPECT_EQ(sfr_data(&st, sfid(), addr("SIG"), keep, 2 + 2 * 256, 0, 8), 0);
    EXPECT_EQ(st, SFRW_ACCESSERR);
    EXPECT_EQ(sfr_data(&st, sfid(), addr("SIG"), keep, 1 + 256, 0, 8), 0);
    EXPECT_EQ(st, SFRW_ACCESSERR);
    // A numeric class with a code of no length would be read by its class width.
    EXPECT_EQ(sfr_data(&st, sfid(), addr("SIG"), keep, 4 + 256, 1, 1000), 0);
    EXPECT_NE(st, 0);
    EXPECT_EQ(std::memcmp(keep, before, sizeof keep), 0);
}

// IBM_DOUBLE elements are 6 bytes but the 64-bit conversions step by 8; the
// reach check follows the larger step.
TEST(DataIbm, WideStepsAreChecked) {
    fx::Shotfile sf("ABC");
    sf.add("IBM", fx::SIGNAL).format(fx::IBM_DOUBLE).data(fx::Bytes(24, 0));
    Opened f(sf);
    int st = 0;
    const auto a = static_cast<uint32_t>(sfr_address(nullptr, f.sfid(), "IBM"));
    double out[4];
    EXPECT_EQ(sfr_data(&st, f.sfid(), a, out, fx::IBM_DOUBLE, 9, 4), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    EXPECT_EQ(sfr_data(&st, f.sfid(), a, out, fx::IBM_DOUBLE, 9, 3), 3);
    EXPECT_EQ(st, 0);
}

} // namespace
