// wwparm, wwqset, wwtext, wwclear and wwoinfo: their error rows in order and
// what each changes (or, when it refuses, leaves as it was).
#include "write_support.hpp"

#include "common/bytes.hpp"

#include <sfkit/read.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace sfkit::test {
namespace {

namespace fx = sfkit::fixtures;

// Exercises the parameter, qualifier, text, clear and object-info writers on a file opened for
// writing from the params_file template, checking each refusal's code and what the stored bytes
// hold afterwards. Each helper packs one writer's row number with ww_code, so a case table can
// list the expected code beside its arguments, and SCOPED_TRACE names the failing row. ParamsTest
// builds a fresh Writer per test after the template is in place. record and gain then read the
// written bytes back through the library's parameter address. Several tests depend on call order,
// such as writing a signal before its time base is refused for clearing.
constexpr int parm_err(int n) {
    return ww_code(err::ww::Parm, static_cast<std::uint8_t>(n));
}
constexpr int qset_err(int n) {
    return ww_code(err::ww::Qset, static_cast<std::uint8_t>(n));
}
constexpr int text_err(int n) {
    return ww_code(err::ww::Text, static_cast<std::uint8_t>(n));
}
// The severity defaults to Error; wwclear of an unwritten object returns row 1 with Warning
// severity, so the same row number differs only in severity.
constexpr int clear_err(int n, err::Severity s = err::Severity::Error) {
    return ww_code(err::ww::Clear, static_cast<std::uint8_t>(n), s);
}
constexpr int oinfo_err(int n) {
    return ww_code(err::ww::Oinfo, static_cast<std::uint8_t>(n));
}

// PSET and its LEVEL parameter both start unset (status -1), so wwparm's marking of them can be
// seen. FQUAL is a float qualifier, reserving 8 bytes, for the not-INTEGER row of wwqset.
fx::Shotfile params_file() {
    fx::Shotfile sf = standard_file();
    fx::Param unset = fx::Param::numeric("LEVEL", fx::SHORT_INT, {0, 0}, -100, 100);
    unset.status = -1;
    sf.add("PSET", fx::PARAM_SET).in_header_area().status(-1).param(unset);
    sf.add("FQUAL", fx::QUALIFIER)
        .format(fx::IEEE_FLOAT)
        .set("max_sections", 1)
        .set("index_2", 1)
        .set("index_3", 1)
        .set("index_4", 1)
        .reserve(8);
    // Declares 3 records of 2 sections but holds 8 integers.
    sf.add("SQUAL", fx::QUALIFIER)
        .format(fx::INTEGER)
        .set("max_sections", 2)
        .set("index_2", 3)
        .set("index_3", 1)
        .set("index_4", 1)
        .reserve(32);
    return sf;
}

class ParamsTest : public ::testing::Test {
  protected:
    WriteSite site;
    std::unique_ptr<Writer> w;
    int error = 0;

    // The template is put in place before the Writer is constructed; a nonzero error from the
    // constructor stops the test here.
    void SetUp() override {
        site.put_template(params_file());
        w = std::make_unique<Writer>();
        ASSERT_EQ(w->error(), 0);
    }
    void TearDown() override { w.reset(); }
    // The write handle every ww call takes; passing 0 instead is refused with row 1 by each writer
    // tested here.
    int ref() const { return w->diaref(); }

    // The value part of a parameter record (minimum, maximum, values) and its status.
    const unsigned char *record(const char *set, const char *par) const {
        // The status filled into st is not checked. A null address from the library gives null
        // here.
        int st = 0;
        auto *v =
            static_cast<const unsigned char *>(sfw_par_abs_val_addr(&st, w->sfid(), set, par));
        // Steps back 16 bytes from the returned address to the record's start, so the status sits
        // at offset 14 and LEVEL's two values at 20 and 22.
        return v != nullptr ? v - 16 : nullptr;
    }
    std::vector<float> gain() const {
        const unsigned char *r = record("PARAMS", "GAIN");
        // GAIN's three float values lie at offsets 24, 28 and 32 of its record.
        return {bytes::load_f32(r + 24), bytes::load_f32(r + 28), bytes::load_f32(r + 32)};
    }
};

// ---- wwparm ----------------------------------------------------------------------------------

TEST_F(ParamsTest, WwparmErrorRowsInOrder) {
    // At stride 1 with length 3 the values read are 1, 2, 3. At stride 2 they are 1, 3, 11, and 11
    // is above GAIN's maximum.
    const float v[6] = {1, 2, 3, 4, 11, 6};
    struct Case {
        const char *label;
        const char *set, *par;
        int type, length, stride, expected;
    };
    // One row can only be seen checked before another when both are broken: the stride row with an
    // empty parameter name still gets 14, so the stride is checked before the name. NAMES holds 16
    // characters, so 17 characters at stride 8 exceed it, and so do 19 at stride 9, more than two
    // 9-character slots.
    const Case cases[] = {
        {"set name", "", "GAIN", 2, 3, 1, parm_err(2)},
        {"set missing", "NOSET", "GAIN", 2, 3, 1, parm_err(3)},
        {"not a set", "SIG", "GAIN", 2, 3, 1, parm_err(3)},
        {"stride -1", "PARAMS", "GAIN", 2, 3, -1, parm_err(14)},
        {"stride -5", "PARAMS", "GAIN", 2, 3, -5, parm_err(14)},
        {"stride before parameter name", "PARAMS", "", 2, 3, -5, parm_err(14)},
        {"parameter name", "PARAMS", "", 2, 3, 1, parm_err(5)},
        {"parameter name of 9", "PARAMS", "GAINGAINX", 2, 3, 1, parm_err(5)},
        {"parameter missing", "PARAMS", "LOSS", 2, 3, 1, parm_err(6)},
        {"type", "PARAMS", "GAIN", 4, 3, 1, parm_err(8)},
        {"three values for three", "PARAMS", "GAIN", 2, 2, 1, parm_err(4)},
        {"four values for three", "PARAMS", "GAIN", 2, 4, 1, parm_err(4)},
        {"strings too long", "PARAMS", "NAMES", 6, 17, 8, parm_err(4)},
        {"strings with terminators too long", "PARAMS", "NAMES", 6, 19, 9, parm_err(4)},
        {"int into float", "PARAMS", "GAIN", 1, 3, 1, parm_err(7)},
        {"double into float", "PARAMS", "GAIN", 3, 3, 1, parm_err(7)},
        {"above the maximum", "PARAMS", "GAIN", 2, 3, 2, parm_err(10)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(wwparm(&error, ref(), c.set, c.par, c.type, c.length, v, c.stride), c.expected);
    }
    // GAIN still reads 1, 2, 3 here, not the 1, 3, 11 of the refused stride-2 row, so no refusal
    // wrote.
    EXPECT_EQ(wwparm(&error, 0, "PARAMS", "GAIN", 2, 3, v, 1), parm_err(1));
    EXPECT_EQ(gain(), (std::vector<float>{1, 2, 3}));
}

TEST_F(ParamsTest, WwparmStoresWithinTheLimitsAndMarksParameterAndSet) {
    const float out[3] = {5, 11, 1};
    // 11 is above the maximum, so the whole call is refused and the stored numbers stay as they
    // were.
    EXPECT_EQ(wwparm(&error, ref(), "PARAMS", "GAIN", 2, 3, out, 1), parm_err(10));
    EXPECT_EQ(gain(), (std::vector<float>{1, 2, 3}));
    const float in[6] = {5, -1, 10, -1, 0, -1};
    // Stride 2 takes elements 0, 2 and 4 (5, 10, 0) and skips the -1 entries; 10 is accepted, so
    // the maximum is at least 10.
    EXPECT_EQ(wwparm(&error, ref(), "PARAMS", "GAIN", 2, 3, in, 2), 0);
    EXPECT_EQ(gain(), (std::vector<float>{5, 10, 0}));

    EXPECT_EQ(w->status("PSET"), -1);
    const std::int32_t level[2] = {-100, 42};
    // 32-bit integers go into a SHORT_INT parameter here, and -100 equal to the minimum is
    // accepted; the first write also moves the set's status from -1 to 0.
    EXPECT_EQ(wwparm(&error, ref(), "PSET", "LEVEL", 1, 2, level, 1), 0);
    EXPECT_EQ(w->status("PSET"), 0);
    const unsigned char *r = record("PSET", "LEVEL");
    EXPECT_EQ(bytes::load_i16(r + 14), 0);
    EXPECT_EQ(bytes::load_i16(r + 20), -100);
    EXPECT_EQ(bytes::load_i16(r + 22), 42);
    // Written again: replaced.
    const std::int64_t again[2] = {1, 2};
    // Type 10 with 64-bit integers replaces the same record in place, so r taken before still
    // shows the new second value.
    EXPECT_EQ(wwparm(&error, ref(), "PSET", "LEVEL", 10, 2, again, 1), 0);
    EXPECT_EQ(bytes::load_i16(r + 22), 2);
}

TEST_F(ParamsTest, WwparmStringsWithTerminatorsFitTheirRecord) {
    const char s[] = "abcdefgh\0ijklmnop";
    // Length 18 at stride 9 is two slots of 9 characters, each ending in its terminator. The
    // record keeps the 8 plus 8 characters from offset 18, without terminators.
    EXPECT_EQ(wwparm(&error, ref(), "PARAMS", "NAMES", 6, 18, s, 9), 0);
    const unsigned char *r = record("PARAMS", "NAMES");
    EXPECT_EQ(std::memcmp(r + 18, "abcdefghijklmnop", 16), 0);
    // A character outside the limits: stored, and refused.
    const char bad[] = "ABC\x7f";
    // Length 4 at stride 4 is a single 4-character string.
    EXPECT_EQ(wwparm(&error, ref(), "PARAMS", "NAMES", 6, 4, bad, 4), parm_err(10));
}

// ---- wwqset ----------------------------------------------------------------------------------

TEST_F(ParamsTest, WwqsetErrorRowsInOrder) {
    // 12 integers is what QSIG's qualifier takes; bufsize 11 is refused with row 6.
    const int buf[12] = {};
    struct Case {
        const char *label;
        const char *name;
        short status;
        int bufsize, expected;
    };
    // Status 4 is refused through the signal and -2 through the qualifier itself. FQUAL gets row
    // 11 even with a bufsize of 2. SQUAL holds 8 integers, fewer than its declared records need.
    const Case cases[] = {
        {"name", "", 1, 12, qset_err(2)},
        {"missing", "NOPE", 1, 12, qset_err(3)},
        {"a time base", "TIME", 1, 12, qset_err(4)},
        {"a signal without a qualifier", "FSIG", 1, 12, qset_err(5)},
        {"status 4", "QSIG", 4, 12, qset_err(8)},
        {"status -2", "QUAL", -2, 12, qset_err(8)},
        {"not INTEGER", "FQUAL", 1, 2, qset_err(11)},
        {"bufsize", "QSIG", 1, 11, qset_err(6)},
        {"fewer than declared", "SQUAL", 1, 8, qset_err(7)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Output printed during each call is collected; the HELP ME text appears only for row 7.
        Capture out(1);
        EXPECT_EQ(wwqset(&error, ref(), c.name, c.status, c.bufsize, buf), c.expected);
        const std::string printed = out.text();
        EXPECT_EQ(printed.find("HELP ME") != std::string::npos, c.expected == qset_err(7));
    }
    EXPECT_EQ(wwqset(&error, 0, "QSIG", 1, 12, buf), qset_err(1));
    // None of the refused calls changed QUAL's status from its starting -1.
    EXPECT_EQ(w->status("QUAL"), -1);
}

TEST_F(ParamsTest, WwqsetStatesAndData) {
    const int none[1] = {};
    // Statuses 2 and -1 are accepted with no data, and they land on QUAL whether QSIG or QUAL
    // itself is named.
    EXPECT_EQ(wwqset(&error, ref(), "QSIG", 2, 0, none), 0);
    EXPECT_EQ(w->status("QUAL"), 2);
    EXPECT_EQ(wwqset(&error, ref(), "QUAL", -1, 0, none), 0);
    EXPECT_EQ(w->status("QUAL"), -1);

    // Records of 2 sections: from position 1 up to the last non-zero pair
    // the integers must not decrease; position 0 is not compared.
    const int decreasing[12] = {0, 5, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0};
    // Position 1 holds 5 and position 2 holds 3, so the sequence falls and row 9 is returned,
    // leaving the status at -1.
    EXPECT_EQ(wwqset(&error, ref(), "QSIG", 1, 12, decreasing), qset_err(9));
    EXPECT_EQ(w->status("QUAL"), -1);
    // 9 at position 0 is ignored, 1, 2, 3, 7, 8 rise, and the zero pairs after (7, 8) are not
    // compared; all 12 integers are stored as given.
    const int good[12] = {9, 1, 2, 3, 7, 8, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(wwqset(&error, ref(), "QSIG", 1, 12, good), 0);
    EXPECT_EQ(w->status("QUAL"), 1);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(bytes::load_i32(w->data("QUAL") + 4 * i), good[i]);
}

// ---- wwtext ------------------------------------------------------------------------------------

TEST_F(ParamsTest, WwtextReplacesTheText) {
    // 65 characters is one more than the 64 the object header holds at offset 64.
    const std::string long_text(65, 'x');
    EXPECT_EQ(wwtext(&error, 0, "SIG", "new"), text_err(1));
    EXPECT_EQ(wwtext(&error, ref(), "", "new"), text_err(3));
    EXPECT_EQ(wwtext(&error, ref(), "NOPE", "new"), text_err(4));
    EXPECT_EQ(wwtext(&error, ref(), "SIG", ""), text_err(5));
    EXPECT_EQ(wwtext(&error, ref(), "SIG", long_text.c_str()), text_err(5));
    int r = ref();
    // The Fortran-style entry takes the handle by pointer and explicit lengths 8 and 17 instead of
    // terminators. The name's trailing blanks are dropped so SIG is found, and the text is stored
    // blank-padded to 64.
    EXPECT_EQ(wwtext_(&error, &r, "SIG     ", "plasma current   ", 8, 17), 0);
    // The header pointer is taken once; rereading it after the second call shows the text replaced
    // in place, and 64 characters fit exactly.
    const auto *h = static_cast<const char *>(sfrw_getobjbyname(w->sfid(), "SIG"));
    EXPECT_EQ(std::string(h + 64, 64), "plasma current" + std::string(50, ' '));
    EXPECT_EQ(wwtext(&error, ref(), "SIG", std::string(64, 'y').c_str()), 0);
    EXPECT_EQ(std::string(h + 64, 64), std::string(64, 'y'));
}

// ---- wwclear -----------------------------------------------------------------------------------

TEST_F(ParamsTest, WwclearMakesObjectsUnwrittenAgain) {
    EXPECT_EQ(wwclear(&error, 0, "SIG"), clear_err(1));
    // A 9-character name gives row 2; a parameter set like PARAMS is refused with row 7; SIG
    // before any write is only a warning.
    EXPECT_EQ(wwclear(&error, ref(), "SIGNALXYZ"), clear_err(2));
    EXPECT_EQ(wwclear(&error, ref(), "NOPE"), clear_err(3));
    EXPECT_EQ(wwclear(&error, ref(), "PARAMS"), clear_err(7));
    EXPECT_EQ(wwclear(&error, ref(), "SIG"), clear_err(1, err::Severity::Warning));

    const float t[4] = {0, 1, 2, 3};
    const std::int32_t v[4] = {7, 7, 7, 7};
    ASSERT_EQ(wwtbase(&error, ref(), "TIME", 2, 4, t, 1), 0);
    ASSERT_EQ(wwsignal(&error, ref(), "SIG", 1, 4, v, 1), 0);
    // Writing 4 values sets the word at offset 60 of SIG's header to 4.
    EXPECT_EQ(w->i32("SIG", 60), 4);
    // The time base is in use by a written signal.
    EXPECT_EQ(wwclear(&error, ref(), "TIME"), clear_err(5));
    EXPECT_EQ(w->status("TIME"), 0);

    // Clearing SIG sets it back to -1, puts 8 again at offset 60 (the length wwoinfo reports for
    // SIG) and zeroes its data. Only after this can TIME be cleared.
    EXPECT_EQ(wwclear(&error, ref(), "SIG"), 0);
    EXPECT_EQ(w->status("SIG"), -1);
    EXPECT_EQ(w->i32("SIG", 60), 8);
    EXPECT_EQ(bytes::load_i32(w->data("SIG")), 0);
    EXPECT_EQ(wwclear(&error, ref(), "TIME"), 0);
    EXPECT_EQ(w->i32("TIME", 60), 8);
    EXPECT_EQ(bytes::load_f32(w->data("TIME") + 4), 0.0f);
    // Written again from scratch.
    ASSERT_EQ(wwtbase(&error, ref(), "TIME", 2, 4, t, 1), 0);
    EXPECT_EQ(wwsignal(&error, ref(), "SIG", 1, 4, v, 1), 0);

    // A group: its data and every signal's status.
    const std::int16_t g[4] = {1, 2, 3, 4};
    const int k[3] = {2, 1, 1};
    ASSERT_EQ(wwinsert(&error, ref(), "GRP", 11, 4, g, 1, k), 0);
    EXPECT_EQ(wwclear(&error, ref(), "GRP"), 0);
    EXPECT_EQ(w->status("GRP"), -1);
    // GRP has 3 signals (sizes[0] in wwoinfo); clearing the group resets its own status and each
    // of their status words.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(w->status_word("GRP", i), -1);
    EXPECT_EQ(bytes::load_i16(w->data("GRP") + 8), 0);
}

// ---- wwoinfo -----------------------------------------------------------------------------------

struct Info {
    // Every output starts at 99, so one left unwritten by wwoinfo would show as 99; the expected
    // rows show all seven set, refusals included.
    int objtype = 99, length = 99, items = 99;
    short format = 99;
    int sizes[3] = {99, 99, 99};
    std::vector<int> all() const {
        return {objtype, format, length, items, sizes[0], sizes[1], sizes[2]};
    }
};

TEST_F(ParamsTest, WwoinfoByObjectType) {
    struct Case {
        const char *name;
        std::vector<int> expected; // objtype, format, length, items, sizes
        int code;
    };
    // The signal-like rows report a length and items -1, while the set and list rows report items
    // and length -1. Each refusal sets the outputs to -1, 0, -1, -1, 0, 0, 0.
    const Case cases[] = {
        {"SIG", {7, 4, 8, -1, 1, 1, 1}, 0},
        {"GRP", {6, 3, 8, -1, 3, 1, 1}, 0},
        {"TIME", {8, 5, 8, -1, 0, 0, 0}, 0},
        {"AB", {13, 5, 8, -1, 2, 1, 0}, 0},
        {"QUAL", {14, 4, -1, -1, 3, 1, 1}, 0},
        {"PARAMS", {4, 0, -1, 3, 0, 0, 0}, 0},
        {"SIGNALS", {2, 0, -1, 4, 0, 0, 0}, 0},
        {"SFLIST", {-1, 0, -1, -1, 0, 0, 0}, oinfo_err(4)},
        {"NOPE", {-1, 0, -1, -1, 0, 0, 0}, oinfo_err(3)},
        {"NOPENOPEN", {-1, 0, -1, -1, 0, 0, 0}, oinfo_err(2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Info i;
        EXPECT_EQ(
            wwoinfo(&error, ref(), c.name, &i.objtype, &i.format, &i.length, &i.items, i.sizes),
            c.code);
        EXPECT_EQ(i.all(), c.expected);
    }
    Info i;
    EXPECT_EQ(wwoinfo(&error, 0, "SIG", &i.objtype, &i.format, &i.length, &i.items, i.sizes),
              oinfo_err(1));
    EXPECT_EQ(i.all(), (std::vector<int>{-1, 0, -1, -1, 0, 0, 0}));
}

TEST_F(ParamsTest, WwoinfoTakesAReadHandle) {
    // The written file is finished first so that the read open of TST 12345 below can find it.
    ASSERT_EQ(w->end(), 0);
    int ref = 0;
    char time[19] = "..................";
    {
        // Output of the open is captured and never read.
        Capture quiet(2);
        ASSERT_EQ(ddopen(&error, "KYRD", "TST", 12345, 0, &ref, time), 0);
    }
    Info i;
    EXPECT_EQ(wwoinfo(&error, ref, "GRP", &i.objtype, &i.format, &i.length, &i.items, i.sizes), 0);
    // A read handle gives the same answer for GRP as the write handle does in the table above.
    EXPECT_EQ(i.all(), (std::vector<int>{6, 3, 8, -1, 3, 1, 1}));
    ddclose(&error, ref);
}

} // namespace
} // namespace sfkit::test
