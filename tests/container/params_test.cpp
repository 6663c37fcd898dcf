// Parameter records: the walk at both alignments, names, formats, limits and
// values, and the walk's refusal to leave its set or the file.
#include "support.hpp"

#include <cstring>

namespace fx = sfkit::fixtures;
using sfkit::testing::Opened;

namespace {

// Builds the same sets at either version. The version decides the alignment of the records (8
// bytes at 4, 4 bytes at 3).
fx::Shotfile params_file(int version) {
    fx::Shotfile sf("ABC");
    sf.version(static_cast<int16_t>(version));
    // Two 8-character strings whose limits are the characters 'a' and 'z', as MinMax reads back.
    auto str = fx::Param::strings("LABELS", fx::CHAR_8, {"first", "second"}, 'a', 'z');
    str.dimension = 2;
    auto ints = fx::Param::numeric("COUNTS", fx::INTEGER, {10, -20}, -100, 100);
    ints.status = -5;
    // The order of the five records fixes their indices 0 to 4 for sfr_parname.
    sf.add("PARS", fx::PARAM_SET)
        .param(str)
        .param(ints)
        .param(fx::Param::numeric("GAINS", fx::IEEE_FLOAT, {1.5, 2.5, 3.5}, 0, 10))
        .param(fx::Param::numeric("WIDE", fx::LONGLONG, {-1, 1LL << 40}, -2, 1LL << 41))
        .param(fx::Param::strings("TEXT", fx::CHAR, {"hello"}, ' ', '~'));
    // A device can hold parameters too, and RATE is read through it.
    sf.add("DEV", fx::DEVICE).param(fx::Param::numeric("RATE", fx::U_SHORT, {500}, 0, 1000));
    // EMPTY has no records. SIG is not a parameter set and is used for the WRONGTYPE cases.
    sf.add("EMPTY", fx::PARAM_SET);
    sf.add("SIG", fx::SIGNAL);
    return sf;
}

TEST(Params, RecordLengthsFollowTheAlignment) {
    for (int version : {4, 3}) {
        SCOPED_TRACE(version);
        Opened f(params_file(version));
        // Points into the file's memory at the start of PARS's area, where the first record
        // begins.
        auto *set = static_cast<const unsigned char *>(
            to_abs_addr(f.sfid(), static_cast<uint32_t>(sfr_address(nullptr, f.sfid(), "PARS"))));
        ASSERT_NE(set, nullptr);
        // CHAR_8 with 2 items: 16 + 18, rounded to 40 (align 8) or 36 (align 4).
        int first = sfrw_parlen(f.sfid(), set);
        EXPECT_EQ(first, version == 4 ? 40 : 36);
        // INTEGER with 2 items: 16 + 16 = 32 either way.
        EXPECT_EQ(sfrw_parlen(f.sfid(), set + first), 32);
        // IEEE_FLOAT with 3 items: 16 + 20, rounded to 40 or 36.
        EXPECT_EQ(sfrw_parlen(f.sfid(), set + first + 32), version == 4 ? 40 : 36);
        int st = 0;
        char name[9];
        const char *names[] = {"LABELS", "COUNTS", "GAINS", "WIDE", "TEXT"};
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(sfr_parname(&st, f.sfid(), "PARS", k, name), 0);
            EXPECT_STREQ(name, names[k]);
        }
        float gains[3] = {};
        EXPECT_EQ(sfr_par_values(&st, f.sfid(), "PARS", "GAINS", gains, 2, 3, 0), 3);
        EXPECT_FLOAT_EQ(gains[2], 3.5f);
    }
}

// The same bytes walked with the other alignment go wrong after the first
// record whose length is not a multiple of 8.
TEST(Params, WrongAlignmentMisreadsLaterRecords) {
    fx::Bytes bytes = params_file(4).bytes();
    // Bytes 60 and 61 are overwritten; the existing note says they hold the version.
    bytes[60] = 0;
    bytes[61] = 3; // claim version 3 for a file laid out with 8-byte records
    Opened f(bytes);
    int st = 0;
    char name[9] = "";
    // The first record starts at the set's start whatever the alignment, so it still reads
    // correctly. The second is sought 36 bytes in instead of 40.
    EXPECT_EQ(sfr_parname(&st, f.sfid(), "PARS", 0, name), 0);
    EXPECT_STREQ(name, "LABELS");
    // Only the name is checked here; the status of a misread walk is not checked.
    sfr_parname(&st, f.sfid(), "PARS", 1, name);
    EXPECT_STRNE(name, "COUNTS");
}

class ParamsV4 : public ::testing::Test {
  protected:
    Opened f{params_file(4)};
    int sfid() const { return f.sfid(); }
    int st = 12345;
};

TEST_F(ParamsV4, HeaderFieldsOfRecords) {
    EXPECT_EQ(sfr_par_dimension(&st, sfid(), "PARS", "LABELS"), 2);
    EXPECT_EQ(sfr_par_format(&st, sfid(), "PARS", "LABELS"), fx::CHAR_8);
    EXPECT_EQ(sfr_par_items(&st, sfid(), "PARS", "LABELS"), 2);
    EXPECT_EQ(sfr_par_status(&st, sfid(), "PARS", "COUNTS"), -5);
    // For CHAR the item count is the number of characters, 5 for "hello", while LABELS counts
    // whole strings.
    EXPECT_EQ(sfr_par_items(&st, sfid(), "PARS", "TEXT"), 5);
    EXPECT_EQ(sfr_par_format(&st, sfid(), "DEV", "RATE"), fx::U_SHORT);
    EXPECT_EQ(st, 0);
    EXPECT_TRUE(sfrw_parexists(&st, sfid(), "PARS", "WIDE"));
    // A missing parameter is false with status 0. Only a set of the wrong type or a missing set
    // sets the status.
    EXPECT_FALSE(sfrw_parexists(&st, sfid(), "PARS", "NARROW"));
    EXPECT_EQ(st, 0);
    EXPECT_FALSE(sfrw_parexists(&st, sfid(), "SIG", "WIDE"));
    EXPECT_EQ(st, SFRW_WRONGTYPE);
    EXPECT_FALSE(sfrw_parexists(&st, sfid(), "NONE", "WIDE"));
    EXPECT_EQ(st, SFRW_NOTFOUND);
}

TEST_F(ParamsV4, CommonChecksInOrder) {
    struct Case {
        const char *set, *par;
        int status;
        int dim, items, pstatus; // results of the three accessors
    } cases[] = {
        {"NONE", "X", SFRW_NOTFOUND, 0, 0, -1001},
        {"PARS", "NINECHARS", SFRW_OUTRANGE, 0, 0, -2},
        {"SIG", "X", SFRW_WRONGTYPE, 0, 0, -1001},
        {"PARS", "MISSING", SFRW_NOTFOUND, 0, 0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.set) + "/" + c.par);
        EXPECT_EQ(sfr_par_dimension(&st, sfid(), c.set, c.par), c.dim);
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(sfr_par_items(&st, sfid(), c.set, c.par), c.items);
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(sfr_par_status(&st, sfid(), c.set, c.par), c.pstatus);
        EXPECT_EQ(st, c.status);
    }
    EXPECT_EQ(sfr_par_status(&st, 100, "PARS", "X"), -1001);
    EXPECT_EQ(st, SFRW_NOTFOUND);
}

TEST_F(ParamsV4, EmptySet) {
    // The three accessors disagree on an empty set: the dimension reports OUTRANGE, while the item
    // count and the status succeed with 0 and -2.
    EXPECT_EQ(sfr_par_dimension(&st, sfid(), "EMPTY", "X"), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    EXPECT_EQ(sfr_par_items(&st, sfid(), "EMPTY", "X"), 0);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(sfr_par_status(&st, sfid(), "EMPTY", "X"), -2);
    EXPECT_EQ(st, 0);
    char name[9] = "keep";
    // It succeeds but writes nothing, so "keep" survives.
    EXPECT_EQ(sfr_parname(&st, sfid(), "EMPTY", 0, name), 0);
    EXPECT_STREQ(name, "keep");
    EXPECT_EQ(sfr_parname(&st, sfid(), "PARS", 5, name), SFRW_OUTRANGE);
    EXPECT_EQ(sfr_parname(&st, sfid(), "PARS", -1, name), SFRW_OUTRANGE);
    EXPECT_STREQ(name, "keep");
    float v[2];
    EXPECT_EQ(sfr_par_values(&st, sfid(), "EMPTY", "X", v, 2, 1, 0), 0);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(sfr_par_minmax(&st, sfid(), "EMPTY", "X", v, 2), -2);
}

TEST_F(ParamsV4, ValuesSkipTheLimits) {
    float f3[3] = {};
    EXPECT_EQ(sfr_par_values(&st, sfid(), "PARS", "GAINS", f3, 2, 3, 0), 3);
    EXPECT_EQ(st, 0);
    EXPECT_FLOAT_EQ(f3[0], 1.5f);
    EXPECT_FLOAT_EQ(f3[1], 2.5f);
    EXPECT_FLOAT_EQ(f3[2], 3.5f);
    double d[1] = {};
    // The offset counts values: offset 2 with 1 item reads the third gain, 3.5, as a double.
    EXPECT_EQ(sfr_par_values(&st, sfid(), "PARS", "GAINS", d, 3, 1, 2), 1);
    EXPECT_DOUBLE_EQ(d[0], 3.5);
    int64_t w[2] = {};
    EXPECT_EQ(sfr_par_values(&st, sfid(), "PARS", "WIDE", w, 10, 2, 0), 2);
    EXPECT_EQ(w[0], -1);
    EXPECT_EQ(w[1], 1LL << 40);
    // User type 0 counts bytes: the stored values in host order.
    int32_t raw[2] = {};
    EXPECT_EQ(sfr_par_values(&st, sfid(), "PARS", "COUNTS", raw, 0, 8, 0), 8);
    EXPECT_EQ(raw[0], 10);
    EXPECT_EQ(raw[1], -20);
    // Strings: counted in strings of the stored length, offset in bytes.
    char s[16];
    EXPECT_EQ(sfr_par_values(&st, sfid(), "PARS", "LABELS", s, 6, 2, 0), 2);
    EXPECT_EQ(std::string(s, 16), "first   second  ");
    // Offset 8 skips the first blank-padded string, "first   ".
    EXPECT_EQ(sfr_par_values(&st, sfid(), "PARS", "LABELS", s, 6, 1, 8), 1);
    EXPECT_EQ(std::string(s, 8), "second  ");
    char t[5];
    EXPECT_EQ(sfr_par_values(&st, sfid(), "PARS", "TEXT", t, 6, 5, 0), 5);
    EXPECT_EQ(std::string(t, 5), "hello");
    uint16_t rate = 0;
    // Type 12 reads the U_SHORT value stored on the device.
    EXPECT_EQ(sfr_par_values(&st, sfid(), "DEV", "RATE", &rate, 12, 1, 0), 1);
    EXPECT_EQ(rate, 500);
}

TEST_F(ParamsV4, ValuesOutsideTheRecordAreRefused) {
    float keep[4] = {9, 9, 9, 9};
    struct {
        const char *what, *par;
        int type, items, offset;
    } cases[] = {
        {"more than items", "GAINS", 2, 4, 0},       {"offset plus items", "GAINS", 2, 3, 1},
        {"offset past the end", "GAINS", 2, 0, 4},   {"negative offset", "GAINS", 2, 1, -1},
        {"negative items", "GAINS", 2, -1, 0},       {"bytes past the end", "COUNTS", 0, 9, 0},
        {"strings past the end", "LABELS", 6, 2, 1}, {"characters past the end", "TEXT", 6, 5, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sfr_par_values(&st, sfid(), "PARS", c.par, keep, c.type, c.items, c.offset), 0);
        EXPECT_EQ(st, SFRW_OUTRANGE);
        // A refused read leaves the caller's buffer untouched.
        EXPECT_EQ(keep[0], 9);
    }
    EXPECT_EQ(sfr_par_values(&st, sfid(), "PARS", "GAINS", keep, 1, 1, 0),
              0); // float to int refused
    EXPECT_EQ(st, SFRW_WRONGTYPE);
    EXPECT_EQ(keep[0], 9);
}

TEST_F(ParamsV4, MinMax) {
    float mm[2] = {};
    // A successful call returns 2, the minimum and the maximum, converted to the user type.
    EXPECT_EQ(sfr_par_minmax(&st, sfid(), "PARS", "GAINS", mm, 2), 2);
    EXPECT_FLOAT_EQ(mm[0], 0);
    EXPECT_FLOAT_EQ(mm[1], 10);
    int32_t im[2] = {};
    EXPECT_EQ(sfr_par_minmax(&st, sfid(), "PARS", "COUNTS", im, 1), 2);
    EXPECT_EQ(im[0], -100);
    EXPECT_EQ(im[1], 100);
    char cm[2] = {};
    EXPECT_EQ(sfr_par_minmax(&st, sfid(), "PARS", "LABELS", cm, 6), 2);
    EXPECT_EQ(cm[0], 'a');
    EXPECT_EQ(cm[1], 'z');
    EXPECT_EQ(sfr_par_minmax(&st, sfid(), "PARS", "LABELS", im, 1), 0);
    EXPECT_EQ(st, SFRW_WRONGTYPE);
    // A name over eight characters gives -2, matching sfr_par_status.
    EXPECT_EQ(sfr_par_minmax(&st, sfid(), "PARS", "TOOLONGNAME", im, 1), -2);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    EXPECT_EQ(sfr_par_minmax(&st, sfid(), "PARS", "MISSING", im, 1), 0);
    EXPECT_EQ(st, SFRW_NOTFOUND);
}

// A walk that would leave its set or the file stops with ILLADDR before it
// reads the record.
TEST(ParamsMalformed, WalkStaysInsideTheSetAndTheFile) {
    fx::Shotfile sf("ABC");
    // Only 16 bytes back a record that claims 65535 doubles.
    auto big = fx::Param::raw("BIG", fx::IEEE_DOUBLE, 65535, fx::Bytes(16, 0)); // claims 512 KiB
    sf.add("HUGE", fx::PARAM_SET)
        .param(fx::Param::numeric("OK", fx::INTEGER, {1}, 0, 2))
        .param(big);
    sf.add("NEXT", fx::SIGNAL).data(fx::Bytes(64, 0));
    // More records claimed than the set holds.
    sf.add("MANY", fx::PARAM_SET)
        .param(fx::Param::numeric("A", fx::INTEGER, {1}, 0, 2))
        .set("items", 40);
    // A set whose area lies beyond the file, or whose length cuts a record.
    sf.add("AWAY", fx::PARAM_SET)
        .param(fx::Param::numeric("A", fx::INTEGER, {1}, 0, 2))
        .address(1 << 30);
    sf.add("CUT", fx::PARAM_SET)
        .param(fx::Param::numeric("A", fx::INTEGER, {1}, 0, 2))
        .param(fx::Param::numeric("B", fx::INTEGER, {1}, 0, 2))
        .length(30);
    sf.add("TAIL", fx::PARAM_SET).param(fx::Param::raw("T", fx::INTEGER, 1000, fx::Bytes(12, 0)));
    Opened f(sf);
    int st = 0;
    // OK comes before BIG and is read; only a walk that reaches BIG fails.
    EXPECT_EQ(sfr_par_items(&st, f.sfid(), "HUGE", "OK"), 1);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(sfr_par_items(&st, f.sfid(), "HUGE", "BIG"), 0);
    EXPECT_EQ(st, SFRW_ILLADDR);
    // A name that is not found makes the walk go past the one real record toward the claimed 40.
    EXPECT_EQ(sfr_par_items(&st, f.sfid(), "MANY", "ZZ"), 0);
    EXPECT_EQ(st, SFRW_ILLADDR);
    EXPECT_EQ(sfr_par_items(&st, f.sfid(), "MANY", "A"), 1);
    EXPECT_EQ(st, 0);
    char name[9] = "keep";
    // Index 39 is below the claimed count but past the records; the name keeps "keep".
    EXPECT_EQ(sfr_parname(&st, f.sfid(), "MANY", 39, name), SFRW_ILLADDR);
    EXPECT_STREQ(name, "keep");
    // 1 << 30 puts the set's area beyond the file.
    EXPECT_EQ(sfr_par_format(&st, f.sfid(), "AWAY", "A"), 0);
    EXPECT_EQ(st, SFRW_ILLADDR);
    // The set length of 30 lets A be read but ends before B.
    EXPECT_EQ(sfr_par_format(&st, f.sfid(), "CUT", "A"), fx::INTEGER);
    EXPECT_EQ(sfr_par_format(&st, f.sfid(), "CUT", "B"), 0);
    EXPECT_EQ(st, SFRW_ILLADDR);
    // The record claims 1000 items over 12 bytes, so even an existence check fails with ILLADDR
    // instead of returning false with status 0.
    EXPECT_FALSE(sfrw_parexists(&st, f.sfid(), "TAIL", "T"));
    EXPECT_EQ(st, SFRW_ILLADDR);
    double d[2];
    EXPECT_EQ(sfr_par_values(&st, f.sfid(), "HUGE", "BIG", d, 3, 2, 0), 0);
    EXPECT_EQ(st, SFRW_ILLADDR);
    EXPECT_EQ(sfr_par_minmax(&st, f.sfid(), "TAIL", "T", d, 3), 0);
    EXPECT_EQ(st, SFRW_ILLADDR);
}

TEST(ParamsMalformed, UnknownFormatsAreNotConverted) {
    fx::Shotfile sf("ABC");
    // 259 has the class of SHORT_INT but no element length.
    sf.add("PARS", fx::PARAM_SET)
        .param(fx::Param::raw("ODD", 259, 4, fx::Bytes(8, 0)))
        .param(fx::Param::raw("ODDC", 2 + 256, 4, fx::Bytes(8, 0)));
    Opened f(sf);
    int st = 0;
    // v[0] = 7 shows at the end that no refused call wrote into the buffer.
    int16_t v[8] = {7};
    EXPECT_EQ(sfr_par_values(&st, f.sfid(), "PARS", "ODD", v, 11, 4, 0), 0);
    EXPECT_NE(st, 0);
    EXPECT_EQ(sfr_par_values(&st, f.sfid(), "PARS", "ODDC", v, 6, 4, 0), 0);
    EXPECT_NE(st, 0);
    // Unlike sfr_par_values, the limits reader names the refusal WRONGTYPE.
    EXPECT_EQ(sfr_par_minmax(&st, f.sfid(), "PARS", "ODD", v, 11), 0);
    EXPECT_EQ(st, SFRW_WRONGTYPE);
    EXPECT_EQ(v[0], 7);
}

TEST(ParamsMalformed, ParlenOutsideTheSlot) {
    Opened f(params_file(4));
    // A buffer outside the opened file's memory gives length 0, as do a null pointer and an id
    // that is not open (120).
    unsigned char elsewhere[32] = {};
    EXPECT_EQ(sfrw_parlen(f.sfid(), elsewhere), 0);
    EXPECT_EQ(sfrw_parlen(f.sfid(), nullptr), 0);
    EXPECT_EQ(sfrw_parlen(120, elsewhere), 0);
}

} // namespace
