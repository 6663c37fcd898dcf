// Object queries: header images and fields, names by number, raw data, the
// shape of signals, parameter records, qualifiers, lists, the file list,
// device channels, unit texts and the time-out.
#include "read_support.hpp"

#include <sfkit/container.h>
#include <sfkit/shotnr.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace sfkit::test {
namespace {

namespace fx = sfkit::fixtures;
namespace dd = sfkit::err::dd;
using err::Severity;

// Creation time of the test shotfile; it comes back as a word of the TST header image and as the
// time in a level-two file list record.
constexpr std::int32_t created = 1234567;

// Builds diagnostic TST, shot 12345, with one object of each kind the queries read. Objects are
// numbered in the order added, after the diagnostic at 0: TB 1, QUAL 2, SIG 3, DEV 10 and on to
// SFL 17, 18 in all.
fx::Shotfile queries_file() {
    fx::Shotfile sf("TST", 12345);
    sf.level(1).c_time(created).edition(3).diag_type(7);
    // Time base of three big-endian floats 0, 1, 2.
    auto &tb = sf.add("TB", fx::TIME_BASE)
                   .format(fx::IEEE_FLOAT)
                   .set("n_steps", 3)
                   .set("timebase_type", 2)
                   .set("event", 8074)
                   .set("s_rate", 1000)
                   .set("n_pre", 2)
                   .data(fx::be_f32({0, 1, 2}));
    // Qualifier without data; SIG names it in relation 1, so its indices and max_sections 9 show
    // up in ddqinfo for SIG.
    auto &qual = sf.add("QUAL", fx::QUALIFIER)
                     .format(fx::SHORT_INT)
                     .set("num_dimension", 2)
                     .set("qsub_typ", 1)
                     .set("index_4", 1)
                     .set("index_3", 2)
                     .set("index_2", 4)
                     .set("max_sections", 9);
    // The signal most tests read: three floats, QUAL in relation 1 and TB in relation 2, level 2,
    // error code -7 and a text.
    sf.add("SIG", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("phys_unit", 4)
        .set("num_dimension", 1)
        .set("stat_extension", -2)
        .set("index_1", 3)
        .set("index_2", 1)
        .set("index_3", 1)
        .set("index_4", 1)
        .rel(1, qual.nr())
        .rel(2, tb.nr())
        .level(2)
        .errcode(-7)
        .text("plasma current")
        .data(fx::be_f32({1.5f, -2.5f, 3.f}));
    // A 2 by 3 by 2 group of twelve 16-bit values with no relations, so ddsinfo finds no time base
    // for it.
    sf.add("GRP", fx::SIG_GROUP)
        .format(fx::SHORT_INT)
        .set("num_dimension", 3)
        .set("index_1", 2)
        .set("index_2", 3)
        .set("index_3", 2)
        .set("index_4", 1)
        .data(fx::be_i16({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}))
        .status_words({0, 0, 0, 0, 0, 0});
    // SIGC, SIGBAR, SIGOUT and TBPPG each draw one ddobjdata error: character data, status -1, a
    // hand-set address and length, and a type 1 time base without data.
    sf.add("SIGC", fx::SIGNAL).format(fx::CHAR_8).set("index_1", 1).data(fx::chars({"abc"}, 8));
    sf.add("SIGBAR", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("index_1", 1)
        .status(-1)
        .data(fx::be_f32({1}));
    sf.add("SIGOUT", fx::SIGNAL)
        .format(fx::INTEGER)
        .set("index_1", 4)
        .address(0x10000000)
        .length(16);
    sf.add("TBPPG", fx::TIME_BASE).format(fx::IEEE_FLOAT).set("timebase_type", 1).set("n_steps", 1);
    // Five parameters; the 8-character LONGNAME fills a whole name slot.
    sf.add("PS", fx::PARAM_SET)
        .set("calib_type", 1)
        .param(fx::Param::numeric("P1", fx::INTEGER, {1, 2}, 0, 9))
        .param(fx::Param::numeric("P2", fx::IEEE_FLOAT, {1, 2, 3}, 0, 9))
        .param(fx::Param::strings("NAME", fx::CHAR_8, {"x"}))
        .param(fx::Param::numeric("P4", fx::SHORT_INT, {5}, 0, 9))
        .param(fx::Param::numeric("LONGNAME", fx::IEEE_DOUBLE, {7}, 0, 9));
    auto &dev = sf.add("DEV", fx::DEVICE)
                    .set("dev_type", 3)
                    .set("n_chan", 16)
                    .set("n_steps", 100)
                    .param(fx::Param::numeric("GAIN", fx::INTEGER, {4}, 0, 9));
    // DEV's number, 10, is what the MAP records name as their device.
    const auto devnr = static_cast<std::int16_t>(dev.nr());
    // Two 16-bit object numbers, 3 and 1, which ddlnames gives back as SIG and TB.
    sf.add("LST", fx::LIST).records(fx::be_i16({3, 1}), 2).format(fx::SHORT_INT);
    sf.add("MAP", fx::MAP_FUNC)
        .records(fx::map_records({{devnr, 5, 0, 3, {3, 2, 1}}, {devnr, 6, 0, 3, {1, 1, 1}}}), 2);
    sf.add("DEV2", fx::DEVICE).set("n_steps", 1);
    // Names object 13, DEV2, and signal 4, GRP, so it never matches SIG.
    sf.add("MAP2", fx::MAP_FUNC).records(fx::map_records({{13, 9, 0, 4, {3, 2, 1}}}), 1);
    sf.add("MOD", fx::MODOBJ).records(fx::modpar_records({{}}), 1);
    sf.add("ALG", fx::ALGORITHM).set_chars("hostname", "host0042").set_chars("date", "20120305");
    // Two stored file list records, read back in FileListOfStoredRecords.
    sf.add("SFL", fx::SF_LIST)
        .errcode(2)
        .records(fx::sf_list_records({{1, "kyrd", "MAG30123", "MAG", 4, "SHOT", 99, 1},
                                      {2, "kyrd", "XYZ30123", "XYZ", 1, "SHOT", 98, 1}}),
                 2);
    return sf;
}

class QueriesTest : public ::testing::Test {
  protected:
    // Each test opens its own copy; ref is the diaref every call takes and error an output the
    // calls may set.
    OpenedShotfile file{queries_file()};
    int ref = file.diaref();
    int error = -1;
};

// ---- ddobjhdr ------------------------------------------------------------------------------

TEST_F(QueriesTest, HeaderImageOfASignal) {
    // Filled with -99 so words the call leaves alone would show.
    int buf[26];
    std::fill(std::begin(buf), std::end(buf), -99);
    char text[70];
    std::memset(text, '#', sizeof text);
    // The trailing 3 and 70 are the lengths of the name and of text.
    EXPECT_EQ(ddobjhdr_(&error, &ref, "SIG", buf, text, 3, 70), 0);
    // Words 0 to 11: type 7, level 2, status 0, error -7, then eight relation slots, 65535 marking
    // an empty one, with QUAL (2) and TB (1) in slots 1 and 2.
    const std::vector<int> expect = {7, 2, 0, -7, 65535, 2, 1, 65535, 65535, 65535, 65535, 65535};
    EXPECT_EQ(std::vector<int>(buf, buf + 12), expect);
    // Word 12 is the data address, word 13 the data length in bytes, 12 for three floats.
    EXPECT_GT(buf[12], 0);
    EXPECT_EQ(buf[13], 12);
    // From word 14: format 5, phys_unit 4, num_dimension 1, stat_extension -2, then index_4 down
    // to index_1 as 1, 1, 1, 3, and zeros.
    EXPECT_EQ(std::vector<int>(buf + 14, buf + 26),
              (std::vector<int>{5, 4, 1, -2, 1, 1, 1, 3, 0, 0, 0, 0}));
    // The 64-character text is blank padded and followed by a NUL, then a blank.
    EXPECT_EQ(std::string(text, 64), "plasma current" + std::string(50, ' '));
    EXPECT_EQ(text[64], '\0');
    EXPECT_EQ(text[65], ' ');
}

TEST_F(QueriesTest, HeaderImageByObjectType) {
    int buf[26];
    char text[4];
    EXPECT_EQ(ddobjhdr_(&error, &ref, "TB", buf, text, 2, 4), 0);
    // The set values appear in the image: event 8074, timebase_type 2, s_rate 1000, n_pre 2 and
    // n_steps 3.
    EXPECT_EQ(std::vector<int>(buf + 14, buf + 26),
              (std::vector<int>{5, 0, 8074, 2, 1000, 0, 2, 3, 3, 0, 0, 0}));
    // No text, so all four bytes of room are blank.
    EXPECT_EQ(std::string(text, 4), "    ");

    std::fill(std::begin(buf), std::end(buf), -99);
    // A modobj image has type 15 and zero in every word from 14.
    EXPECT_EQ(ddobjhdr_(&error, &ref, "MOD", buf, text, 3, 4), 0);
    EXPECT_EQ(buf[0], 15);
    EXPECT_EQ(std::vector<int>(buf + 14, buf + 26), std::vector<int>(12, 0));

    // The diagnostic's image holds its own fields: level 1, edition 3, its blank-padded name at
    // word 14, 18 objects, diag_type 7, shot 12345 and the creation time.
    EXPECT_EQ(ddobjhdr_(&error, &ref, "TST", buf, text, 3, 4), 0);
    EXPECT_EQ(buf[1], 1);
    EXPECT_EQ(buf[3], 3); // the edition
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&buf[14]), 4), "TST ");
    EXPECT_EQ(buf[15], 18);
    EXPECT_EQ(buf[16], 7);
    EXPECT_EQ(buf[17], 12345);
    EXPECT_EQ(buf[18], created);
    EXPECT_EQ(buf[21], 4);

    EXPECT_EQ(ddobjhdr_(&error, &ref, "ALG", buf, text, 3, 4), 0);
    // An algorithm's hostname and date fill the 16 bytes from word 18 unpadded.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&buf[18]), 16), "host004220120305");
    EXPECT_EQ(ddobjhdr_(&error, &ref, "DEV", buf, text, 3, 4), 0);
    // dev_type 3, n_chan 16 and n_steps 100 sit at words 17, 19 and 22.
    EXPECT_EQ(std::vector<int>(buf + 14, buf + 23),
              (std::vector<int>{0, 0, 1, 3, 0, 16, 0, 0, 100}));
    EXPECT_EQ(ddobjhdr_(&error, &ref, "QUAL", buf, text, 4, 4), 0);
    // After QUAL's format come num_dimension 2, qsub_typ 1, index_4 to index_2 as 1, 2, 4 and
    // max_sections 9.
    EXPECT_EQ(std::vector<int>(buf + 14, buf + 22), (std::vector<int>{3, 0, 2, 1, 1, 2, 4, 9}));
}

TEST_F(QueriesTest, HeaderErrorsClearTheImage) {
    int buf[26];
    char text[] = "keep me";
    // Diaref 0 gives 1, a name over eight characters or an empty one 2, an unknown name 3.
    struct Case {
        int diaref;
        const char *name;
        int number;
    } cases[] = {{0, "SIG", 1}, {ref, "SIGSIGSIG", 2}, {ref, "", 2}, {ref, "NOPE", 3}};
    for (const auto &c : cases) {
        std::fill(std::begin(buf), std::end(buf), -1);
        EXPECT_EQ(ddobjhdr(&error, c.diaref, c.name, buf, text), dd_code(dd::Objhdr, c.number));
        // Each error zeroes all 26 words and leaves text untouched.
        EXPECT_EQ(std::vector<int>(buf, buf + 26), std::vector<int>(26, 0));
        EXPECT_STREQ(text, "keep me");
    }
    // The plain form's room is the string the buffer holds.
    EXPECT_EQ(ddobjhdr(&error, ref, "SIG", buf, text), 0);
    // "keep me" holds seven characters, so the text is cut to seven.
    EXPECT_STREQ(text, "plasma ");
}

// Header words with the top bit set: level, num_objs and the diagnostic's
// other 16-bit words are widened without their sign, status, error code and
// status extension with it.
TEST(HighBitHeaderWords, KeepTheirSignInTheImageAndByKeyword) {
    fx::Shotfile sf("HBT", 1);
    // Gives each 16-bit diagnostic field a value with its top bit set.
    sf.level(-32768).diag_type(-32767).up_limit(-32766).experiment(-32765).s_type(-2).edition(-3);
    sf.add("SIG", fx::SIGNAL)
        .format(fx::SHORT_INT)
        .set("index_1", 1)
        .level(-32767)
        .status(-32766)
        .errcode(-2)
        .data(fx::be_i16({1}))
        .set("phys_unit", 0x8001)
        .set("num_dimension", 0x8002)
        .set("stat_extension", 0x8003);
    // Adds lists until one gets number 0x8000, so the object count, 0x8001 or 32769, has its top
    // bit set too.
    while (sf.add("FILL", fx::LIST).nr() < 0x8000) {
    }
    OpenedShotfile file{sf, "HBT", 1};
    int ref = file.diaref();
    int error = -1;
    int img[26];
    char text[4];
    ASSERT_EQ(ddobjhdr_(&error, &ref, "HBT", img, text, 3, 4), 0);
    // Level -32768 reads 32768, while the edition word -3 keeps its sign.
    EXPECT_EQ(std::vector<int>(img, img + 4), (std::vector<int>{1, 32768, 0, -3}));
    // Object count and diag_type -32767 both read 32769.
    EXPECT_EQ(std::vector<int>(img + 15, img + 17), (std::vector<int>{32769, 32769}));
    // up_limit and experiment read 32770 and 32771, s_type -2 reads 65534.
    EXPECT_EQ(std::vector<int>(img + 19, img + 23), (std::vector<int>{32770, 32771, 4, 65534}));
    ASSERT_EQ(ddobjhdr_(&error, &ref, "SIG", img, text, 3, 4), 0);
    // Level -32767 reads 32769; status and error keep their signs.
    EXPECT_EQ(std::vector<int>(img, img + 4), (std::vector<int>{7, 32769, -32766, -2}));
    // phys_unit and num_dimension read unsigned, stat_extension signed: 0x8003 becomes -32765.
    EXPECT_EQ(std::vector<int>(img + 14, img + 18),
              (std::vector<int>{fx::SHORT_INT, 0x8001, 0x8002, 0x8003 - 0x10000}));
    // ddobjval widens like the image does; ERROR on the diagnostic reads its edition word, -3.
    struct Case {
        const char *name, *field;
        int value;
    } cases[] = {
        {"HBT", "LEVEL", 32768}, {"HBT", "NUMOBJS", 32769}, {"HBT", "ERROR", -3},
        {"SIG", "LEVEL", 32769}, {"SIG", "STATUS", -32766}, {"SIG", "ERROR", -2},
        {"SIG", "OBJTYPE", 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.field);
        int v = -99;
        EXPECT_EQ(ddobjval(&error, ref, c.name, c.field, &v), 0);
        EXPECT_EQ(v, c.value);
    }
}

// ---- ddobjval ---------------------------------------------------------------------------------

TEST_F(QueriesTest, FieldsByKeyword) {
    // Case is ignored and four letters suffice: Statute reads STATUS and INDI reads INDICES. SIZE
    // is index_1 for a signal, n_steps for a time base or device and max_sections for a qualifier;
    // INDICES gives index_2 to index_4; ITEMS counts list records or parameters.
    struct Case {
        const char *name, *field;
        std::vector<int> value;
    } cases[] = {
        {"SIG", "STATUS", {0}},
        {"SIGBAR", "status", {-1}},
        {"SIGBAR", "Statute", {-1}},
        {"SIG", "LEVEL", {2}},
        {"SIG", "ERROR", {-7}},
        {"SIG", "RELATIONS", {65535, 2, 1, 65535, 65535, 65535, 65535, 65535}},
        {"SIG", "LENGTH", {12}},
        {"SIG", "FORMAT", {5, 0, 18}},
        {"PS", "FORMAT", {0, 5, 18}},
        {"SIG", "DATAFORMAT", {5}},
        {"PS", "DATAFORMAT", {0}},
        {"SIG", "OBJTYPE", {7}},
        {"SIG", "SIZE", {3}},
        {"TB", "SIZE", {3}},
        {"DEV", "size", {100}},
        {"QUAL", "SIZE", {9}},
        {"GRP", "INDICES", {3, 2, 1}},
        {"QUAL", "INDI", {4, 2, 1}},
        {"LST", "ITEMS", {2}},
        {"PS", "ITEMS", {5}},
        {"TST", "VERSION", {4}},
        {"TST", "NUMOBJS", {18}},
        {"TST", "OBJNR", {18}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.field);
        // One spare -99 word shows the call wrote no more than expected.
        std::vector<int> v(c.value.size() + 1, -99);
        EXPECT_EQ(ddobjval(&error, ref, c.name, c.field, v.data()), 0);
        EXPECT_EQ(std::vector<int>(v.begin(), v.end() - 1), c.value);
        EXPECT_EQ(v.back(), -99);
    }
    char text[80];
    std::memset(text, '#', sizeof text);
    // The text comes back NUL terminated within the 80-byte buffer.
    EXPECT_EQ(ddobjval_(&error, &ref, "SIG", "text", text, 3, 4), 0);
    EXPECT_STREQ(text, "plasma current");
    int addr = 0;
    EXPECT_EQ(ddobjval(&error, ref, "SIG", "ADDRESS", &addr), 0);
    int image[26];
    char t[1];
    ddobjhdr_(&error, &ref, "SIG", image, t, 3, 0);
    // ADDRESS matches word 12 of the header image; that call gets no text room.
    EXPECT_EQ(addr, image[12]);
}

TEST_F(QueriesTest, FieldErrors) {
    int v[8];
    // 3 for an unknown object, 4 for an unknown or too short keyword, 5 for one the object's type
    // lacks, 2 for a name over eight characters.
    struct Case {
        const char *name, *field;
        int number;
    } cases[] = {
        {"NOPE", "STA", 3},         {"SIG", "STA", 4},     {"SIG", "", 4},
        {"SIG", "WHATEVER", 4},     {"SIG", "INDICES", 5}, {"SIG", "VERSION", 5},
        {"SIG", "NUMOBJS", 5},      {"SIG", "ITEMS", 5},   {"PS", "SIZE", 5},
        {"SIGSIGSIG", "STATUS", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.field);
        EXPECT_EQ(ddobjval(&error, ref, c.name, c.field, v), dd_code(dd::Objval, c.number));
    }
    // Diaref 7 opens nothing, giving 1.
    EXPECT_EQ(ddobjval(&error, 7, "SIG", "STATUS", v), dd_code(dd::Objval, 1));
}

// ---- ddobjname --------------------------------------------------------------------------------

TEST_F(QueriesTest, NamesByNumber) {
    char name[12];
    std::memset(name, '#', sizeof name);
    int nr = 0;
    // Room 10: the name padded to eight, a NUL, a blank, and byte 10 untouched.
    EXPECT_EQ(ddobjname_(&error, &ref, &nr, name, 10), 0);
    EXPECT_EQ(std::string(name, 11), std::string("TST     \0 #", 11));
    nr = 65536 + 3; // taken as a 16-bit number: object 3
    std::memset(name, '#', sizeof name);
    // With room exactly eight the name gets no NUL.
    EXPECT_EQ(ddobjname_(&error, &ref, &nr, name, 8), 0);
    EXPECT_EQ(std::string(name, 9), "SIG     #");
    nr = 18;
    // 18 is one past SFL, the last object; -1 is refused too.
    EXPECT_EQ(ddobjname_(&error, &ref, &nr, name, 8), dd_code(dd::Objname, 2));
    nr = -1;
    EXPECT_EQ(ddobjname_(&error, &ref, &nr, name, 8), dd_code(dd::Objname, 2));
    nr = 1;
    // Room 7 is shorter than a name.
    EXPECT_EQ(ddobjname_(&error, &ref, &nr, name, 7), dd_code(dd::Objname, 3));
    // nr, now 1, passed as the diaref gives error 1.
    EXPECT_EQ(ddobjname_(&error, &nr, &nr, name, 8), dd_code(dd::Objname, 1));
    char plain[] = "........";
    // The plain form's room is the eight-dot string it gets.
    EXPECT_EQ(ddobjname(&error, ref, 17, plain), 0);
    EXPECT_STREQ(plain, "SFL     ");
    char short_room[] = ".......";
    EXPECT_EQ(ddobjname(&error, ref, 1, short_room), dd_code(dd::Objname, 3));
}

// ---- ddobjdata --------------------------------------------------------------------------------

TEST_F(QueriesTest, RawDataInHostOrder) {
    float f[4] = {0, 0, 0, -1};
    int leng = -1;
    // Length 4 words allows 16 bytes, yet only the 12 data bytes arrive and leng counts them; f[3]
    // is untouched. Values come in host order.
    EXPECT_EQ(ddobjdata(&error, ref, "SIG", 4, f, &leng), 0);
    EXPECT_EQ(leng, 12);
    EXPECT_EQ(f[1], -2.5f);
    EXPECT_EQ(f[3], -1);
    // LENGTH (32-bit words) lowers what is delivered.
    std::int16_t s[8];
    std::fill(std::begin(s), std::end(s), -1);
    int length = 2;
    // Two words are eight bytes, four shorts; the fifth keeps -1.
    EXPECT_EQ(ddobjdata_(&error, &ref, "GRP", &length, s, &leng, 3), 0);
    EXPECT_EQ(leng, 8);
    EXPECT_EQ((std::vector<std::int16_t>(s, s + 5)), (std::vector<std::int16_t>{1, 2, 3, 4, -1}));
    float t[3];
    EXPECT_EQ(ddobjdata(&error, ref, "TB", 3, t, &leng), 0);
    EXPECT_EQ(t[2], 2.f);
}

// Name length is judged before the lookup; SIGBAR with length -1 gives 5, not 4, so status goes
// before length. leng stays -1 on every error.
TEST_F(QueriesTest, RawDataErrorsInTheirOrder) {
    char buf[64];
    int leng = -1;
    struct Case {
        const char *name;
        int length, number;
    } cases[] = {
        {"SIGSIGSIG", 4, 2}, {"NOPE", 4, 3},  {"SIGBAR", -1, 5}, {"SIG", -1, 4},   {"PS", 4, 7},
        {"SFL", 4, 7},       {"TBPPG", 4, 8}, {"SIGC", 4, 8},    {"SIGOUT", 4, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ddobjdata(&error, ref, c.name, c.length, buf, &leng),
                  dd_code(dd::Objdata, c.number));
        EXPECT_EQ(leng, -1);
    }
    // Diaref -1 gives 1.
    EXPECT_EQ(ddobjdata(&error, -1, "SIG", 4, buf, &leng), dd_code(dd::Objdata, 1));
}

// ---- ddsinfo ----------------------------------------------------------------------------------

TEST_F(QueriesTest, SignalInfo) {
    int type = -1, dims[4] = {-1, -1, -1, -1};
    char tname[10];
    std::memset(tname, '#', sizeof tname);
    EXPECT_EQ(ddsinfo(&error, ref, "SIG", &type, tname, dims), 0);
    // num_dimension is 1, so only dims[0] is written; tname gets the related time base's name
    // padded to eight plus a NUL.
    EXPECT_EQ(type, 7);
    EXPECT_EQ(dims[0], 3);
    EXPECT_EQ(dims[1], -1);
    EXPECT_EQ(std::string(tname, 10), std::string("TB      \0#", 10));

    std::memset(tname, '#', sizeof tname);
    // The trailing 3 and 8 are the room for name and time base name.
    EXPECT_EQ(ddsinfo_(&error, &ref, "GRP", &type, tname, dims, 3, 8), 0);
    EXPECT_EQ(type, 6);
    // All four extents, index_1 to index_4.
    EXPECT_EQ((std::vector<int>(dims, dims + 4)), (std::vector<int>{2, 3, 2, 1}));
    EXPECT_EQ(std::string(tname, 9), "########"
                                     "#"); // no related time base

    EXPECT_EQ(ddsinfo(&error, ref, "TB", &type, tname, dims), 0);
    EXPECT_EQ(type, 8);
    EXPECT_EQ(dims[0], 3);

    // Room 7 cannot hold the time base name.
    EXPECT_EQ(ddsinfo_(&error, &ref, "SIG", &type, tname, dims, 3, 7), dd_code(dd::Sinfo, 2));
    // PS is neither signal nor time base and gets 3 like an unknown name; SIGBAR, with status -1,
    // gets 4.
    EXPECT_EQ(ddsinfo(&error, ref, "PS", &type, tname, dims), dd_code(dd::Sinfo, 3));
    EXPECT_EQ(ddsinfo(&error, ref, "NOPE", &type, tname, dims), dd_code(dd::Sinfo, 3));
    EXPECT_EQ(ddsinfo(&error, ref, "SIGBAR", &type, tname, dims), dd_code(dd::Sinfo, 4));
}

// ---- ddprinfo, dd_prinfo ----------------------------------------------------------------------

TEST_F(QueriesTest, ParameterRecords) {
    int npar = 3, items[6], status[6];
    std::int16_t format[6];
    char names[6 * 8 + 1];
    std::memset(names, '#', sizeof names);
    // Room for three of five parameters: a warning, three records written, npar left at 3.
    EXPECT_EQ(ddprinfo(&error, ref, "PS", &npar, names, items, format, status),
              dd_code(dd::Prinfo, 1, Severity::Warning));
    EXPECT_EQ(npar, 3);
    // Names go into 8-byte NUL-padded slots; the byte after the third slot is untouched.
    EXPECT_EQ(std::string(names, 25), std::string("P1\0\0\0\0\0\0P2\0\0\0\0\0\0NAME\0\0\0\0#", 25));
    EXPECT_EQ((std::vector<int>(items, items + 3)), (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(format[2], 1794);

    npar = 6;
    // Room for six: no warning, and npar drops to 5.
    EXPECT_EQ(ddprinfo_(&error, &ref, "PS", &npar, names, items, format, status, 2, 8), 0);
    EXPECT_EQ(npar, 5);
    EXPECT_EQ(std::string(names + 32, 8), "LONGNAME");
    EXPECT_EQ(format[4], 6);
    EXPECT_EQ(status[4], 0);

    npar = 1;
    // DEV has one parameter; SIG has none and gets 4, NOPE 3.
    EXPECT_EQ(ddprinfo(&error, ref, "DEV", &npar, names, items, format, status), 0);
    EXPECT_EQ(items[0], 1);
    EXPECT_EQ(ddprinfo(&error, ref, "SIG", &npar, names, items, format, status),
              dd_code(dd::Prinfo, 4));
    EXPECT_EQ(ddprinfo(&error, ref, "NOPE", &npar, names, items, format, status),
              dd_code(dd::Prinfo, 3));
}

TEST_F(QueriesTest, OneParameterRecord) {
    int items = -1;
    std::int16_t format = -1;
    // P2's three floats report format 5, as SIG's data format does.
    EXPECT_EQ(dd_prinfo(&error, ref, "PS", "P2", &items, &format), 0);
    EXPECT_EQ(items, 3);
    EXPECT_EQ(format, 5);
    EXPECT_EQ(dd_prinfo_(&error, &ref, "PS", "LONGNAME", &items, &format, 2, 8), 0);
    EXPECT_EQ(format, 6);
    EXPECT_EQ(dd_prinfo(&error, ref, "PS", "NOPE", &items, &format), dd_code(dd::Prinfo, 5));
    // A parameter name over eight characters gives 2 even for an unknown object, so its length is
    // checked before the lookup.
    EXPECT_EQ(dd_prinfo(&error, ref, "PS", "LONGNAMES", &items, &format), dd_code(dd::Prinfo, 2));
    EXPECT_EQ(dd_prinfo(&error, ref, "NOPE", "LONGNAMES", &items, &format), dd_code(dd::Prinfo, 2));
    // SIG has no parameters.
    EXPECT_EQ(dd_prinfo(&error, ref, "SIG", "P2", &items, &format), dd_code(dd::Prinfo, 4));
}

// ---- ddqinfo ----------------------------------------------------------------------------------

TEST_F(QueriesTest, QualifierInfo) {
    int exist = 0, ind[3] = {}, maxsect = 0;
    // SIG's qualifier gives exist 1, max_sections 9 and QUAL's index_2 to index_4.
    EXPECT_EQ(ddqinfo(&error, ref, "SIG", &exist, ind, &maxsect), 0);
    EXPECT_EQ(exist, 1);
    EXPECT_EQ(maxsect, 9);
    EXPECT_EQ((std::vector<int>(ind, ind + 3)), (std::vector<int>{4, 2, 1}));
    exist = 0;
    // Asked for QUAL itself, exist is -1 but maxsect is still 9.
    EXPECT_EQ(ddqinfo_(&error, &ref, "QUAL", &exist, ind, &maxsect, 4), 0);
    EXPECT_EQ(exist, -1);
    EXPECT_EQ(maxsect, 9);
    // Without a qualifier the group's own extents stand in the same places.
    EXPECT_EQ(ddqinfo(&error, ref, "GRP", &exist, ind, &maxsect), 0);
    EXPECT_EQ(exist, -1);
    // maxsect is GRP's index_1, 2, and ind its index_2 to index_4.
    EXPECT_EQ(maxsect, 2);
    EXPECT_EQ((std::vector<int>(ind, ind + 3)), (std::vector<int>{3, 2, 1}));
    exist = 0;
    // A time base gives 3, and exist is set to -1 even on error.
    EXPECT_EQ(ddqinfo(&error, ref, "TB", &exist, ind, &maxsect), dd_code(dd::Qinfo, 3));
    EXPECT_EQ(exist, -1);
    exist = 0;
    // Bad diaref gives 1, with exist -1 again.
    EXPECT_EQ(ddqinfo(&error, 0, "SIG", &exist, ind, &maxsect), dd_code(dd::Qinfo, 1));
    EXPECT_EQ(exist, -1);
}

// ---- ddlnames ---------------------------------------------------------------------------------

TEST_F(QueriesTest, ListMembers) {
    char names[3 * 9];
    std::memset(names, '#', sizeof names);
    int n = 3;
    // n goes in as room, 3, and comes back as the count, 2.
    EXPECT_EQ(ddlnames(&error, ref, "LST", &n, names), 0);
    EXPECT_EQ(n, 2);
    // Names fill 9-byte NUL-padded slots; the third slot stays untouched.
    EXPECT_EQ(std::string(names, 19), std::string("SIG\0\0\0\0\0\0TB\0\0\0\0\0\0\0#", 19));
    n = 1;
    std::memset(names, '#', sizeof names);
    // With room for one name, only one is written, yet n reports both.
    EXPECT_EQ(ddlnames_(&error, &ref, "LST", &n, names, 3, 9), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(names[9], '#');
    // A signal is no list and gets 4; an unknown name 3.
    EXPECT_EQ(ddlnames(&error, ref, "SIG", &n, names), dd_code(dd::Lnames, 4));
    EXPECT_EQ(ddlnames(&error, ref, "NOPE", &n, names), dd_code(dd::Lnames, 3));
}

// ---- ddmapinfo --------------------------------------------------------------------------------

TEST_F(QueriesTest, DeviceChannelOfASignal) {
    char dev[10];
    std::memset(dev, '#', sizeof dev);
    int channel = -1;
    int ind[3] = {1, 2, 3}; // stored as 3, 2, 1
    // Indices given lowest first match a record storing 3, 2, 1, giving channel 5; the device name
    // is padded to eight and NUL ended.
    EXPECT_EQ(ddmapinfo(&error, ref, "SIG", ind, dev, &channel), 0);
    EXPECT_EQ(std::string(dev, 10), std::string("DEV     \0#", 10));
    EXPECT_EQ(channel, 5);
    int same[3] = {1, 1, 1};
    // 1, 1, 1 matches the second record, channel 6.
    EXPECT_EQ(ddmapinfo_(&error, &ref, "SIG", same, dev, &channel, 3, 9), 0);
    EXPECT_EQ(channel, 6);
    int none[3] = {3, 2, 1};
    // 3, 2, 1 matches no record; TB, not a signal, gets 4.
    EXPECT_EQ(ddmapinfo(&error, ref, "SIG", none, dev, &channel), dd_code(dd::Mapinfo, 5));
    EXPECT_EQ(ddmapinfo(&error, ref, "TB", ind, dev, &channel), dd_code(dd::Mapinfo, 4));
    EXPECT_EQ(ddmapinfo(&error, ref, "NOPE", ind, dev, &channel), dd_code(dd::Mapinfo, 3));
}

// MAP1 and MAP2 both match SIG; MAP2, added later, wins with its first match, DEVB channel 3, not
// DEVA channel 4.
TEST(MapInfo, TheLastMapWithAMatchWins) {
    fx::Shotfile sf;
    auto &sig =
        sf.add("SIG", fx::SIGNAL).format(fx::IEEE_FLOAT).set("index_1", 1).data(fx::be_f32({1}));
    auto &a = sf.add("DEVA", fx::DEVICE);
    auto &b = sf.add("DEVB", fx::DEVICE);
    const auto an = static_cast<std::int16_t>(a.nr()), bn = static_cast<std::int16_t>(b.nr());
    sf.add("MAP1", fx::MAP_FUNC)
        .records(fx::map_records({{an, 1, 0, static_cast<std::int16_t>(sig.nr()), {1, 1, 1}},
                                  {bn, 2, 0, static_cast<std::int16_t>(sig.nr()), {1, 1, 1}}}),
                 2);
    sf.add("MAP2", fx::MAP_FUNC)
        .records(fx::map_records({{bn, 3, 0, static_cast<std::int16_t>(sig.nr()), {1, 1, 1}},
                                  {an, 4, 0, static_cast<std::int16_t>(sig.nr()), {1, 1, 1}}}),
                 2);
    // A map whose records lie beyond its data area is damaged.
    OpenedShotfile file(sf);
    int error = 0, ind[3] = {1, 1, 1}, channel = 0;
    char dev[9];
    EXPECT_EQ(ddmapinfo(&error, file.diaref(), "SIG", ind, dev, &channel), 0);
    EXPECT_STREQ(dev, "DEVB    ");
    EXPECT_EQ(channel, 3);

    // MAP3 states four records but stores none.
    sf.add("MAP3", fx::MAP_FUNC).records(fx::map_records({}), 4);
    // A new shot number, so the altered file is opened fresh.
    OpenedShotfile damaged(sf, "TST", 12346);
    EXPECT_EQ(ddmapinfo(&error, damaged.diaref(), "SIG", ind, dev, &channel),
              dd_code(dd::Mapinfo, 5));
}

// ---- ddflist ----------------------------------------------------------------------------------

TEST_F(QueriesTest, FileListOfStoredRecords) {
    SF_list_rec recs[3];
    std::memset(recs, 0x55, sizeof recs);
    int leng = -1;
    // 88 bytes hold two 44-byte records; leng counts the bytes delivered.
    EXPECT_EQ(ddflist(&error, ref, 88, recs, &leng), 0);
    EXPECT_EQ(leng, 88);
    EXPECT_EQ(recs[0].hierarchy, 1);
    EXPECT_EQ(std::string(recs[1].filename, 8), "XYZ30123");
    EXPECT_EQ(std::string(recs[1].userID, 8), "kyrd    ");
    EXPECT_EQ(recs[0].edition, 4);
    EXPECT_EQ(recs[1].time, 98);
    EXPECT_EQ(recs[1].level, 1);
    // The third record is untouched.
    EXPECT_EQ(reinterpret_cast<unsigned char *>(&recs[2])[0], 0x55);
    int length = 87;
    // Lengths 87 and -44 are refused with 2.
    EXPECT_EQ(ddflist_(&error, &ref, &length, recs, &leng), dd_code(dd::Flist, 2));
    EXPECT_EQ(ddflist(&error, ref, -44, recs, &leng), dd_code(dd::Flist, 2));
    EXPECT_EQ(ddflist(&error, 0, 88, recs, &leng), dd_code(dd::Flist, 1));
}

// A shotfile whose first SF_LIST has the given level, status and record count.
fx::Shotfile with_file_list(std::int16_t level, std::int16_t status, int stated, int stored) {
    fx::Shotfile sf("XYZ", 4000);
    sf.level(1).c_time(created);
    sf.add("SIG", fx::SIGNAL).format(fx::IEEE_FLOAT).set("index_1", 1).data(fx::be_f32({1}));
    // stored copies of one record, concatenated.
    std::vector<fx::SfRec> recs(static_cast<std::size_t>(stored),
                                fx::SfRec{1, "kyrd", "ABC04000", "ABC", 1, "SHOT", 5, 1});
    fx::Bytes b;
    for (const auto &r : recs) {
        fx::Bytes one = fx::sf_list_records({r});
        b.insert(b.end(), one.begin(), one.end());
    }
    // stated may differ from stored, which the damaged case uses.
    sf.add("SFL", fx::SF_LIST).level(level).status(status).errcode(6).records(b, stated);
    sf.add("SFL2", fx::SF_LIST).records(fx::sf_list_records({{}}), 1);
    return sf;
}

TEST(FileList, LevelTwoListIsMadeFromTheFile) {
    OpenedShotfile file(with_file_list(2, 0, 0, 0), "XYZ", 4000);
    SF_list_rec rec[2];
    std::memset(rec, 0x55, sizeof rec);
    int error = 0, leng = 0;
    // 43 bytes cannot hold one record.
    EXPECT_EQ(ddflist(&error, file.diaref(), 43, rec, &leng), dd_code(dd::Flist, 2));
    EXPECT_EQ(ddflist(&error, file.diaref(), 44, rec, &leng), 0);
    EXPECT_EQ(leng, 44);
    // A level-two list is made from the file itself: hierarchy 0, user in capitals, diagnostic and
    // shot as file name, class SHOT.
    EXPECT_EQ(rec[0].hierarchy, 0);
    EXPECT_EQ(std::string(rec[0].userID, 8), "KYRD    ");
    EXPECT_EQ(std::string(rec[0].filename, 8), "XYZ04000");
    EXPECT_EQ(std::string(rec[0].segname, 8), "XYZ     ");
    EXPECT_EQ(std::string(rec[0].seg_class, 8), "SHOT    ");
    // Edition 6 equals the error code set on SFL; time and level are the file's own.
    EXPECT_EQ(rec[0].edition, 6);
    EXPECT_EQ(rec[0].time, created);
    EXPECT_EQ(rec[0].level, 1);
    EXPECT_EQ(rec[0].unused, 0);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(&rec[1])[0], 0x55);
}

TEST(FileList, AbsentListsAndDamagedOnes) {
    SF_list_rec rec[4];
    int error = 0, leng = 0;
    {
        // Status -1 counts as no list from SFKIT_shot_nr_0 on.
        OpenedShotfile file(with_file_list(1, -1, 1, 1), "XYZ", 4000);
        // With the default threshold status -1 still yields the one stored record, 44 bytes.
        EXPECT_EQ(ddflist(&error, file.diaref(), 176, rec, &leng), 0);
        EXPECT_EQ(leng, 44);
        const int saved = SFKIT_shot_nr_0;
        // Once the threshold reaches shot 4000 the same list counts as absent.
        SFKIT_shot_nr_0 = 4000;
        EXPECT_EQ(ddflist(&error, file.diaref(), 176, rec, &leng), dd_code(dd::Flist, 4));
        // Restored so later tests see the default.
        SFKIT_shot_nr_0 = saved;
    }
    {
        // Four records stated, one stored: the list is incomplete.
        OpenedShotfile file(with_file_list(1, 0, 4, 1), "XYZ", 4000);
        // Gives 3.
        EXPECT_EQ(ddflist(&error, file.diaref(), 176, rec, &leng), dd_code(dd::Flist, 3));
    }
    {
        fx::Shotfile sf("XYZ", 4000);
        sf.add("SIG", fx::SIGNAL).format(fx::IEEE_FLOAT).set("index_1", 1).data(fx::be_f32({1}));
        OpenedShotfile file(sf, "XYZ", 4000);
        // No SF_LIST at all gives 4.
        EXPECT_EQ(ddflist(&error, file.diaref(), 176, rec, &leng), dd_code(dd::Flist, 4));
    }
}

// ---- dddim, ddtmout ---------------------------------------------------------------------------

TEST(UnitText, TextsByCode) {
    int error = -1;
    char text[14];
    std::memset(text, '#', sizeof text);
    int code = 1;
    // Room 13: "kg" padded to twelve, a NUL, byte 13 untouched.
    EXPECT_EQ(dddim_(&error, &code, text, 13), 0);
    EXPECT_EQ(std::string(text, 14), std::string("kg          \0#", 14));
    code = 81;
    EXPECT_EQ(dddim_(&error, &code, text, 5), 0);
    // Room 5 cuts the text to five characters without a NUL.
    EXPECT_EQ(std::string(text, 5), "Ph/(q");
    code = 0;
    EXPECT_EQ(dddim_(&error, &code, text, 12), 0);
    // Code 0 is blank.
    EXPECT_EQ(std::string(text, 12), std::string(12, ' '));
    char plain[] = "xxxxxxxxxxxxxxxx";
    // The plain form fills its 16-byte string: MHz padded to twelve, a NUL, blanks to the string's
    // own end.
    EXPECT_EQ(dddim(&error, 120, plain), 0);
    EXPECT_EQ(std::string(plain, 17), std::string("MHz         \0   \0", 17));
    // Codes outside 0 to 120 give 1.
    EXPECT_EQ(dddim(&error, 121, plain), dd_code(dd::Dim, 1));
    EXPECT_EQ(dddim(&error, -1, plain), dd_code(dd::Dim, 1));
    // The DIMENSION table is read directly.
    EXPECT_STREQ(DIMENSION[117], "nanosec");
    EXPECT_STREQ(DIMENSION[0], "          ");
}

TEST(TimeOut, AskedWithANegativeValueSetOtherwise) {
    const int saved = DD_MAX_WAIT_TIME;
    int error = -1, seconds = -1;
    // A negative value asks: the current time-out comes back and error is 0.
    EXPECT_EQ(ddtmout_(&error, &seconds), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(seconds, saved);
    // A positive value sets it.
    seconds = 120;
    EXPECT_EQ(ddtmout_(&error, &seconds), 0);
    EXPECT_EQ(DD_MAX_WAIT_TIME, 120);
    // Zero sets it too.
    EXPECT_EQ(ddtmout(&error, 0), 0);
    EXPECT_EQ(DD_MAX_WAIT_TIME, 0);
    // A negative value in the plain form cannot report back and leaves the time-out at 0.
    EXPECT_EQ(ddtmout(&error, -5), 0);
    EXPECT_EQ(DD_MAX_WAIT_TIME, 0);
    // Restored so FreshProcessWaitsADay sees the default.
    DD_MAX_WAIT_TIME = saved;
}

TEST(TimeOut, FreshProcessWaitsADay) {
    // 86400 seconds, one day, as long as no earlier test left another value.
    EXPECT_EQ(DD_MAX_WAIT_TIME, 86400);
}

} // namespace
} // namespace sfkit::test
