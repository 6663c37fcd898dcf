// wwopen, wwfopen, wwfclose and ww_internalclose: the argument checks in
// their order, the three modes with editions -1, 0 and n, both directory
// layouts, faulty templates, and what a failed open leaves behind (at most a
// relic work edition; no slot, mapping, descriptor or lock).
#include "write_support.hpp"

#include "common/bytes.hpp"
#include "common/text.hpp"
#include "read/descriptors.hpp"

#include <sfkit/container.h>
#include <sfkit/edition.h>
#include <sfkit/read.h>
#include <sfkit/shotnr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sfkit::test {
namespace {

namespace fx = sfkit::fixtures;
namespace fs = std::filesystem;

// Packed code of wwopen failure number `number`; e.g. open_err(5) is the edition refusal.
constexpr int open_err(int number) {
    return ww_code(err::ww::Open, static_cast<std::uint8_t>(number));
}

// TearDown checks that each test, whether its opens failed or succeeded, leaves no write slot, no
// container slot and no descriptor beyond those counted in SetUp.
class WwopenTest : public ::testing::Test {
  protected:
    WriteSite site;
    int fds_before = 0;

    void SetUp() override {
        site.put_template(standard_file());
        fds_before = open_descriptors();
    }
    void TearDown() override {
        EXPECT_EQ(write_slots_in_use(), 0);
        EXPECT_EQ(container_slots_in_use(), 0);
        EXPECT_EQ(open_descriptors(), fds_before);
    }
    // The level-1 path of an edition: the shot in five digits, a dot and the edition, e.g. shot
    // 12345, edition 2 gives ".../12345.2".
    std::string edition_file(int edition, int shot = 12345) const {
        return site.level1_dir("kyrd", "TST", shot) + text::format("/%05d.%d", shot, edition);
    }
    // ddopen of KYRD:TST of a shot, quietly: the error code, and closed again.
    int read_edition(int shot, int edition, int *opened = nullptr) {
        int error = 0, ref = 0;
        char time[19] = "..................";
        Capture quiet(2);
        int ed = edition;
        ddopen_(&error, "KYRD", "TST", &shot, &ed, &ref, time, 4, 3, 18);
        if (opened != nullptr) *opened = ed;
        if (error == 0) ddclose(&error, ref);
        return error;
    }
    // The control entry of a level-1 name: last closed, work edition.
    std::pair<int, int> control(int shot = 12345) const {
        // Both are preset to -9, so a failed ed_info shows as (-9, -9) rather than as any real
        // pair.
        int last = -9, work = -9;
        ed_info(site.level1_dir("kyrd", "TST", shot).c_str(), text::format("%05d", shot).c_str(),
                &last, &work);
        return {last, work};
    }
};

// ---- argument checks, in their order ---------------------------------------------------

struct ArgCase {
    const char *label;
    std::string exp, diag, mode;
    int shot, edition, expected;
};

// Each case also breaks some later argument, so the code shows which check runs first: experiment
// 1, diagnostic 2, mode length 3, mode word 4, edition 5, shot 15. A refusal returns the same code
// as error, leaves diaref 0 and the edition as passed, and makes no directory.
TEST_F(WwopenTest, ArgumentsAreCheckedInOrderAndRefusedWithoutSideEffects) {
    const ArgCase cases[] = {
        {"exp of 2", "AB", "TST", "NEW", 12345, -1, open_err(1)},
        {"exp of 9", "ABCDEFGHI", "TST", "NEW", 12345, -1, open_err(1)},
        {"exp before diag", "AB", "TS", "NEW", 12345, -1, open_err(1)},
        {"diag of 2", "KYRD", "TS", "NEW", 12345, -1, open_err(2)},
        {"diag of 4", "KYRD", "TSTX", "NEW", 12345, -1, open_err(2)},
        {"diag before mode", "KYRD", "TSTX", "NEWNEWNEWNEWNEW", 12345, -1, open_err(2)},
        {"mode of 14", "KYRD", "TST", "NEW           ", 12345, -1, open_err(3)},
        {"mode word", "KYRD", "TST", "OLD", 12345, -1, open_err(4)},
        {"mode before edition", "KYRD", "TST", "OLD", 12345, -7, open_err(4)},
        {"edition -2", "KYRD", "TST", "NEW", 12345, -2, open_err(5)},
        {"WORK with 3", "KYRD", "TST", "WORK", 12345, 3, open_err(5)},
        {"NOED with 1", "KYRD", "TST", "NOED", 12345, 1, open_err(5)},
        {"edition before shot", "KYRD", "TST", "NEW", 0, -2, open_err(5)},
        {"shot 0", "KYRD", "TST", "NEW", 0, -1, open_err(15)},
        {"shot 100000", "KYRD", "TST", "NEW", 100000, -1, open_err(15)},
    };
    for (const ArgCase &c : cases) {
        SCOPED_TRACE(c.label);
        Opened o = open_write(c.exp, c.diag, c.shot, c.mode, c.edition);
        EXPECT_EQ(o.error, c.expected);
        EXPECT_EQ(o.result, c.expected);
        EXPECT_EQ(o.diaref, 0);
        EXPECT_EQ(o.edition, c.edition);
    }
    // No directory tree was made by any refused open.
    EXPECT_FALSE(fs::exists(site.cell() + "/u"));
}

// Names with "..", a slash or an inner blank are refused before any directory is made.
TEST_F(WwopenTest, NamesThatWouldLeaveTheCellAreRefusedBeforeAnythingIsMade) {
    const ArgCase cases[] = {
        {"exp climbing", "../x", "TST", "NEW", 12345, -1, open_err(1)},
        {"exp climbing, NOED", "../x", "TST", "NOED", 12345, -1, open_err(1)},
        {"exp with a blank inside", "KY RD", "TST", "NEW", 12345, -1, open_err(1)},
        {"diag climbing", "KYRD", "../", "NOED", 12345, -1, open_err(2)},
        {"diag with a slash", "KYRD", "T/T", "NEW", 12345, -1, open_err(2)},
    };
    for (const ArgCase &c : cases) {
        SCOPED_TRACE(c.label);
        Opened o = open_write(c.exp, c.diag, c.shot, c.mode, c.edition);
        EXPECT_EQ(o.error, c.expected);
        EXPECT_EQ(o.diaref, 0);
        // Closes a handle returned by mistake, so TearDown's counts stay meaningful.
        if (o.diaref != 0) end_file(o.diaref);
    }
    EXPECT_FALSE(fs::exists(site.cell() + "/x"));
    EXPECT_FALSE(fs::exists(site.cell() + "/u"));
}

// The C form takes its string lengths itself and reads the mode without regard to case. After the
// first open edition holds 1, and "Work" with edition 1 is refused with 5.
TEST_F(WwopenTest, PlainFormTakesTheLengthsOfItsStrings) {
    int error = -1, edition = -1, diaref = 0;
    char time[] = "..................";
    EXPECT_EQ(wwopen(&error, "KYRD", "TST", 12345, "new", &edition, &diaref, time), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(edition, 1);
    EXPECT_EQ(end_file(diaref), 0);
    EXPECT_EQ(wwopen(&error, "KYRD", "TST", 12345, "Work", &edition, &diaref, time), open_err(5));
    EXPECT_EQ(wwopen(&error, "KYRD", "TS", 12345, "NEW", &edition, &diaref, time), open_err(2));
}

// ---- a new edition from the template ------------------------------------------------------

TEST_F(WwopenTest, NewEditionIsTheTemplateAtFullSizeWithTheOpenFieldsFilledIn) {
    // Read before the open so the creation time at offset 52 can be bounded on both sides.
    const auto before = std::time(nullptr);
    Opened o = open_write("KYRD", "TST", 12345, "NEW", -1, 19);
    ASSERT_EQ(o.error, 0);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.edition, 1);
    // The low 24 bits carry the write marker and the top byte the slot, 0 for the first handle.
    EXPECT_EQ(o.diaref & 0xFFFFFF, SFKIT_DIAREF_WRITE);
    EXPECT_EQ(o.diaref >> 24, 0);

    const fx::Bytes image = file_bytes(edition_file(1));
    fx::Shotfile expected = standard_file();
    const fx::Bytes full = expected.bytes();
    ASSERT_EQ(image.size(), full.size());
    // The header area as the template has it, with the fields of the open.
    fx::Bytes tmpl = expected.unwritten_template();
    bytes::store_i32(tmpl.data() + 48, 12345);
    bytes::store_u16(tmpl.data() + 14, 1);
    bytes::store_u16(tmpl.data() + 58, 1);
    const std::int32_t c_time = bytes::load_i32(image.data() + 52);
    EXPECT_GE(c_time, before);
    EXPECT_LE(c_time, std::time(nullptr));
    EXPECT_EQ(masked(fx::Bytes(image.begin(), image.begin() + tmpl.size())), tmpl);
    // The data part is empty.
    EXPECT_TRUE(
        std::all_of(image.begin() + tmpl.size(), image.end(), [](auto b) { return b == 0; }));

    // The creation time: "DDMonYYYY;HH:MM:SS" with a two-digit day, and a NUL.
    char text[18];
    descr::time_text(c_time, text);
    // time_text may start a one-digit day with a blank; wwopen writes a '0' there.
    if (text[0] == ' ') text[0] = '0';
    EXPECT_EQ(o.time.substr(0, 18), std::string(text, 18));
    EXPECT_TRUE(std::regex_match(o.time.substr(0, 18),
                                 std::regex("[0-3][0-9][A-Z][a-z][a-z][0-9]{4};[0-9:]{8}")));
    // Byte 18 ends the time text with a NUL.
    EXPECT_EQ(o.time[18], '\0');
    EXPECT_EQ(end_file(o.diaref), 0);
}

// open_write fills len + 1 bytes with '#'. Byte len stays '#', so nothing past the stated length
// is written. Above 18 the text is NUL-ended and blank-padded; for 1 to 18 the last byte in range
// is written.
TEST_F(WwopenTest, TheTimeTakesNoMoreThanItsOwnLength) {
    for (int len : {0, 5, 17, 18, 30}) {
        SCOPED_TRACE(len);
        Opened o = open_write("KYRD", "TST", 12345, "NEW", -1, len);
        ASSERT_EQ(o.error, 0);
        // open_write's buffer holds len + 1 bytes of '#'.
        const std::size_t written = static_cast<std::size_t>(len);
        EXPECT_EQ(o.time.size(), written + 1);
        EXPECT_EQ(o.time[written], '#');
        if (len > 18) {
            EXPECT_EQ(o.time[18], '\0');
            EXPECT_EQ(o.time.substr(19, written - 19), std::string(written - 19, ' '));
        }
        if (len > 0 && len <= 18) {
            EXPECT_NE(o.time[static_cast<std::size_t>(len) - 1], '#');
        }
        // PURGE, so each pass opens a new edition 1 again.
        EXPECT_EQ(end_file(o.diaref, WW_DISP_PURGE), 0);
    }
}

// While the edition is open, readers of edition 0 fail. Once it is closed they get edition 1, and
// the file is mode 0400.
TEST_F(WwopenTest, ReadersSeeTheEditionOnlyOnceItIsClosed) {
    Opened o = open_write("KYRD", "TST", 12345);
    ASSERT_EQ(o.error, 0);
    EXPECT_NE(read_edition(12345, 0), 0);
    EXPECT_EQ(control(), std::make_pair(-1, -2));
    EXPECT_EQ(end_file(o.diaref), 0);
    int opened = 0;
    EXPECT_EQ(read_edition(12345, 0, &opened), 0);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(control(), std::make_pair(1, -1));
    // Closed editions are read-only.
    struct stat st {};
    ASSERT_EQ(::stat(edition_file(1).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0400u);
}

// Closes editions 1 and 2, then opens NEW with 0 (copies the newest, 2, as edition 3) and NEW with
// 1 (copies edition 1 as 4). A missing edition 9 gives result 1 with the edition control's
// Openwork code 7.
TEST_F(WwopenTest, NewCopiesTheNewestOrANamedClosedEdition) {
    // Editions 1 and 2, told apart by their object texts.
    for (const char *t : {"first", "second"}) {
        Opened o = open_write("KYRD", "TST", 12345);
        ASSERT_EQ(o.error, 0);
        int e = 0;
        ASSERT_EQ(wwtext(&e, o.diaref, "SIG", t), 0);
        ASSERT_EQ(end_file(o.diaref), 0);
    }
    auto text_of = [&](int edition) {
        const fx::Bytes b = file_bytes(edition_file(edition));
        // SIG is object 4: its text at 64.
        return std::string(reinterpret_cast<const char *>(b.data() + 4 * 128 + 64), 6);
    };
    Opened newest = open_write("KYRD", "TST", 12345, "NEW", 0);
    ASSERT_EQ(newest.error, 0);
    EXPECT_EQ(newest.edition, 3);
    EXPECT_EQ(text_of(3), "second");
    // The copy is a new file: its own edition number and creation time.
    EXPECT_EQ(bytes::load_u16(file_bytes(edition_file(3)).data() + 14), 3);
    ASSERT_EQ(end_file(newest.diaref), 0);

    Opened named = open_write("KYRD", "TST", 12345, "NEW", 1);
    ASSERT_EQ(named.error, 0);
    EXPECT_EQ(named.edition, 4);
    EXPECT_EQ(text_of(4), "first ");
    ASSERT_EQ(end_file(named.diaref), 0);

    // An edition that does not exist: the edition control's own code.
    Opened missing = open_write("KYRD", "TST", 12345, "NEW", 9);
    EXPECT_EQ(missing.result, 1);
    EXPECT_EQ(missing.error, err::make(err::Pack::Edition, err::ed::Openwork, 7));
}

// After a WORK disposition, WORK with 0 reopens edition 1 with its text, while WORK with -1
// reopens it reset to the template (whose text begins "a si"). After a normal close, WORK with 0
// finds no work edition: Openwork code 5.
TEST_F(WwopenTest, WorkReopensTheWorkEditionKeptOrEmptied) {
    Opened o = open_write("KYRD", "TST", 12345);
    ASSERT_EQ(o.error, 0);
    int e = 0;
    ASSERT_EQ(wwtext(&e, o.diaref, "SIG", "kept"), 0);
    ASSERT_EQ(end_file(o.diaref, WW_DISP_WORK), 0);
    EXPECT_EQ(control(), std::make_pair(-1, 1));

    Opened keep = open_write("KYRD", "TST", 12345, "WORK", 0);
    ASSERT_EQ(keep.error, 0);
    EXPECT_EQ(keep.edition, 1);
    EXPECT_EQ(
        std::string(
            reinterpret_cast<const char *>(file_bytes(edition_file(1)).data() + 4 * 128 + 64), 4),
        "kept");
    ASSERT_EQ(end_file(keep.diaref, WW_DISP_WORK), 0);

    Opened empty = open_write("KYRD", "TST", 12345, "WORK", -1);
    ASSERT_EQ(empty.error, 0);
    EXPECT_EQ(
        std::string(
            reinterpret_cast<const char *>(file_bytes(edition_file(1)).data() + 4 * 128 + 64), 4),
        "a si");
    ASSERT_EQ(end_file(empty.diaref), 0);
    EXPECT_EQ(control(), std::make_pair(1, -1));

    // No work edition any more.
    Opened none = open_write("KYRD", "TST", 12345, "WORK", 0);
    EXPECT_EQ(none.result, 1);
    EXPECT_EQ(none.error, err::make(err::Pack::Edition, err::ed::Openwork, 5));
}

// A NOED file sits in the classic directory under the shot's last three digits (1234 gives "234").
// Edition 0 needs it to exist (code 20); -1 creates it. After the default close makes it 0400,
// another NOED open with 0 gives code 21.
TEST_F(WwopenTest, NoedWritesTheUnversionedFile) {
    const std::string file = site.classic_dir("priv", "TST", 1234) + "/234";
    // Edition 0 needs the file.
    EXPECT_EQ(open_write("PRIV", "TST", 1234, "NOED", 0).error, open_err(20));
    EXPECT_FALSE(fs::exists(file));

    Opened o = open_write("PRIV", "TST", 1234, "noed", -1);
    ASSERT_EQ(o.error, 0);
    EXPECT_EQ(o.edition, -1);
    EXPECT_TRUE(fs::exists(file));
    int e = 0;
    ASSERT_EQ(wwtext(&e, o.diaref, "SIG", "unversioned"), 0);
    ASSERT_EQ(end_file(o.diaref, WW_DISP_WORK), 0);
    const fx::Bytes b = file_bytes(file);
    EXPECT_EQ(bytes::load_u16(b.data() + 14), 0); // no edition
    EXPECT_EQ(bytes::load_u16(b.data() + 58), 3); // a private experiment

    // Edition 0 keeps the contents; "NODDB" makes the file read-only.
    Opened again = open_write("PRIV", "TST", 1234, "NOED", 0);
    ASSERT_EQ(again.error, 0);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char *>(file_bytes(file).data() + 4 * 128 + 64), 11),
        "unversioned");
    ASSERT_EQ(end_file(again.diaref), 0);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0400u);
    EXPECT_EQ(open_write("PRIV", "TST", 1234, "NOED", 0).error, open_err(21));
}

// A control file for the name makes NOED refuse with 18, and no file is created.
TEST_F(WwopenTest, NoedRefusesANameUnderEditionControl) {
    ReadSite::put_control(site.classic_dir("priv", "TST", 1234), "234", 1, 2, 0);
    EXPECT_EQ(open_write("PRIV", "TST", 1234, "NOED", -1).error, open_err(18));
    EXPECT_FALSE(fs::exists(site.classic_dir("priv", "TST", 1234) + "/234"));
}

// Level-1 shots go under shots/<shot/10>/L1 (30123 gives 3012); classic ones go under
// shotfiles/<diag>/<shot/1000 in two digits> with the last three digits as the name (1234 gives
// 01/234.1, 99999 gives 999.1).
TEST_F(WwopenTest, BothDirectoryLayouts) {
    struct Layout {
        std::string exp;
        int shot;
        std::string file;
    };
    const Layout layouts[] = {
        {"KYRD", 30123, site.level1_dir("kyrd", "TST", 30123) + "/30123.1"},
        {"MYEXP", 1234, site.classic_dir("myexp", "TST", 1234) + "/234.1"},
        {"PRIV", 99999, site.classic_dir("priv", "TST", 99999) + "/999.1"},
    };
    for (const Layout &l : layouts) {
        SCOPED_TRACE(l.file);
        Opened o = open_write(l.exp, "TST", l.shot);
        ASSERT_EQ(o.error, 0);
        EXPECT_TRUE(fs::exists(l.file));
        ASSERT_EQ(end_file(o.diaref), 0);
    }
    EXPECT_EQ(site.level1_dir("kyrd", "TST", 30123), site.cell() + "/u/kyrd/shots/3012/L1/TST");
    EXPECT_EQ(site.classic_dir("myexp", "TST", 1234), site.cell() + "/u/myexp/shotfiles/TST/01");
}

// ---- templates ---------------------------------------------------------------------------------

struct TemplateCase {
    const char *label;
    int expected;
    std::function<void(fx::Bytes &)> spoil;
};

// Each case spoils one header field of the template: the address at 32, the length at 36, the
// version at 60, or the first object's name at byte 128. NOED with -1 creates the file first, so
// the test also shows that the file is removed again.
TEST_F(WwopenTest, FaultyTemplatesAreRefusedAndNothingIsWritten) {
    const TemplateCase cases[] = {
        {"address below the header table", 9,
         [](fx::Bytes &b) { bytes::store_i32(b.data() + 32, 128 * 3); }},
        {"address below one record", 9, [](fx::Bytes &b) { bytes::store_i32(b.data() + 32, 0); }},
        {"negative length", 9, [](fx::Bytes &b) { bytes::store_i32(b.data() + 36, -8); }},
        {"overflowing sum", 9,
         [](fx::Bytes &b) { bytes::store_i32(b.data() + 36, INT32_MAX - 100); }},
        {"shorter than a record", 9, [](fx::Bytes &b) { b.resize(100); }},
        {"shorter than its header area", 10, [](fx::Bytes &b) { b.resize(b.size() - 8); }},
        {"version 3", 12, [](fx::Bytes &b) { bytes::store_u16(b.data() + 60, 3); }},
        {"no SIGNALS", 14, [](fx::Bytes &b) { b[128] = 'X'; }},
    };
    for (const TemplateCase &c : cases) {
        SCOPED_TRACE(c.label);
        fx::Bytes t = standard_file().unwritten_template();
        c.spoil(t);
        site.put_template_bytes(t);
        Opened o = open_write("PRIV", "TST", 777, "NOED", -1);
        EXPECT_EQ(o.error, open_err(c.expected));
        EXPECT_EQ(o.diaref, 0);
        EXPECT_EQ(write_slots_in_use(), 0);
        EXPECT_EQ(container_slots_in_use(), 0);
        // The unversioned file it created is gone again.
        EXPECT_FALSE(fs::exists(site.classic_dir("priv", "TST", 777) + "/777"));
    }
}

// Without the template the open fails with 6 and leaves a relic (no closed edition, work -2). Once
// the template is back, the next open gets edition 1 again.
TEST_F(WwopenTest, AMissingTemplateLeavesARelicAtMost) {
    fs::remove(site.workdir() + "/TST00000.sfh");
    Opened o = open_write("KYRD", "TST", 12345);
    EXPECT_EQ(o.error, open_err(6));
    EXPECT_EQ(control(), std::make_pair(-1, -2));
    // The relic is not locked: the next open reuses it.
    site.put_template(standard_file());
    Opened next = open_write("KYRD", "TST", 12345);
    ASSERT_EQ(next.error, 0);
    EXPECT_EQ(next.edition, 1);
    EXPECT_EQ(end_file(next.diaref), 0);
}

// Last closed edition 32767: the next edition is refused with 17, and the control still shows
// 32767 closed and work -2.
TEST_F(WwopenTest, AnEditionAboveTheHeaderFieldFailsAndLeavesNothingOpen) {
    ReadSite::put_control(site.level1_dir("kyrd", "TST", 12345), "12345", 32767, 32768, 0);
    Opened o = open_write("KYRD", "TST", 12345);
    EXPECT_EQ(o.error, open_err(17));
    EXPECT_EQ(control(), std::make_pair(32767, -2));
}

// Opens containers until bbsfw_open fails, so the table is full. They are closed before the checks
// so TearDown's counts hold, and the log is read while the table is still full.
TEST_F(WwopenTest, AFullContainerTableFailsAndLeavesNothingOpen) {
    std::vector<int> taken;
    for (;;) {
        int st = 0;
        char msg[512];
        const int sfid = bbsfw_open(&st, -1, 1, msg);
        if (sfid < 0) break;
        taken.push_back(sfid);
    }
    Opened o = open_write("KYRD", "TST", 12345);
    const std::string logged = log_since(0);
    for (int sfid : taken) {
        int st = 0;
        char msg[512];
        bbsfw_close(&st, sfid, msg);
    }
    EXPECT_EQ(o.error, open_err(27));
    EXPECT_NE(logged.find("SFRW_MAXOPENERR"), std::string::npos);
    EXPECT_EQ(control(), std::make_pair(-1, -2));
}

// ---- handles ------------------------------------------------------------------------------------

TEST_F(WwopenTest, SixteenHandlesAtMost) {
    std::vector<int> refs;
    for (int shot = 1; shot <= 16; ++shot) {
        Opened o = open_write("PRIV", "TST", shot, "NOED", -1);
        ASSERT_EQ(o.error, 0);
        EXPECT_EQ(o.diaref, ((shot - 1) << 24) + 543);
        refs.push_back(o.diaref);
    }
    EXPECT_EQ(open_write("PRIV", "TST", 17, "NOED", -1).error, open_err(8));
    EXPECT_FALSE(fs::exists(site.classic_dir("priv", "TST", 17) + "/017"));
    for (int ref : refs) EXPECT_EQ(end_file(ref, WW_DISP_PURGE), 0);
}

// Within one process the handle table refuses the second open (23). In the second part a child
// takes a whole-file write lock and signals through the pipe, so the NOED open runs only once the
// lock is held; that open is refused with 23 and the file keeps its size.
TEST_F(WwopenTest, AFileHeldByAnotherHandleOrProcessIsRefused) {
    Opened first = open_write("KYRD", "TST", 12345);
    ASSERT_EQ(first.error, 0);
    // The same process: its lock does not keep it out, the handle table does.
    EXPECT_EQ(open_write("KYRD", "TST", 12345).error, open_err(23));
    EXPECT_EQ(end_file(first.diaref, WW_DISP_PURGE), 0);

    // Another process holding the unversioned file.
    Opened noed = open_write("PRIV", "TST", 1234, "NOED", -1);
    ASSERT_EQ(noed.error, 0);
    ASSERT_EQ(end_file(noed.diaref, WW_DISP_WORK), 0);
    const std::string file = site.classic_dir("priv", "TST", 1234) + "/234";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(file.c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        ::fcntl(fd, F_SETLK, &fl);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char x;
    ASSERT_EQ(::read(ready[0], &x, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(open_write("PRIV", "TST", 1234, "NOED", 0).error, open_err(23));
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    // The file was not emptied by the refused open.
    EXPECT_EQ(file_bytes(file).size(), standard_file().bytes().size());
}

// A read handle gets Signal code 13; a write handle already closed gets code 1.
TEST_F(WwopenTest, WriteProceduresRefuseReadHandlesAndStaleOnes) {
    Opened o = open_write("KYRD", "TST", 12345);
    ASSERT_EQ(o.error, 0);
    ASSERT_EQ(end_file(o.diaref), 0);
    int error = 0, ref = 0;
    char time[19] = "..................";
    {
        Capture quiet(2);
        ASSERT_EQ(ddopen(&error, "KYRD", "TST", 12345, 0, &ref, time), 0);
    }
    const float v[8] = {};
    EXPECT_EQ(wwsignal(&error, ref, "FSIG", 2, 8, v, 1), ww_code(err::ww::Signal, 13));
    EXPECT_EQ(wwsignal(&error, o.diaref, "FSIG", 2, 8, v, 1), ww_code(err::ww::Signal, 1));
    ddclose(&error, ref);
}

// ---- the announcement of the current shot -----------------------------------------------------

class CurrentShot {
  public:
    explicit CurrentShot(int shot) : saved_(current_ishot) { current_ishot = shot; }
    ~CurrentShot() { current_ishot = saved_; }

  private:
    int saved_;
};

// Opening the current shot sends status 53, dated with the creation time at offset 52, and sets
// ww_online in the slot. Opening shot 12346 sends no second record.
TEST_F(WwopenTest, TheCurrentShotIsAnnouncedToTheSynchronisationService) {
    RpcSite rpc;
    CurrentShot current(12345);
    Opened o = open_write("KYRD", "TST", 12345);
    ASSERT_EQ(o.error, 0);
    diag_descr *slot = nullptr;
    ww_get_sfiddg(o.diaref, &slot);
    EXPECT_EQ(slot->ww_online, 1);
    const std::int32_t c_time = bytes::load_i32(file_bytes(edition_file(1)).data() + 52);
    auto sent = entries(rpc.diagsync_log(), "record", "ds_status");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["diag"], "TST");
    EXPECT_EQ(sent[0]["typ"], "1");
    EXPECT_EQ(sent[0]["status"], "53");
    EXPECT_EQ(sent[0]["shotnr"], "12345");
    EXPECT_EQ(sent[0]["datum"], std::to_string(c_time));
    EXPECT_EQ(sent[0]["uid"], std::to_string(::getuid()));
    EXPECT_EQ(sent[0]["pid"], std::to_string(::getpid()));
    EXPECT_EQ(end_file(o.diaref), 0);

    // Another shot says nothing.
    Opened other = open_write("KYRD", "TST", 12346);
    ASSERT_EQ(other.error, 0);
    EXPECT_EQ(entries(rpc.diagsync_log(), "record", "ds_status").size(), 1u);
    EXPECT_EQ(end_file(other.diaref), 0);
}

TEST_F(WwopenTest, ADeadSynchronisationServiceChangesNothing) {
    // No server registered for the program: the message cannot go. The
    // site's lock is held all the same, so that no other test's server is
    // registered meanwhile to receive it.
    RpcSite::Options none;
    // Neither service is served.
    none.shotnr = none.diagsync = false;
    RpcSite rpc(none);
    ScopedEnv host("SFKIT_SYNC_HOST", "127.0.0.1");
    CurrentShot current(12345);
    Opened o;
    {
        Capture quiet(2);
        o = open_write("KYRD", "TST", 12345);
    }
    ASSERT_EQ(o.error, 0);
    EXPECT_EQ(o.edition, 1);
    EXPECT_EQ(end_file(o.diaref), 0);
}

// ---- wwfclose and ww_internalclose --------------------------------------------------------------

TEST_F(WwopenTest, WwfcloseDispositionsOfAnEdition) {
    struct Case {
        int dispose;
        std::pair<int, int> control;
        std::size_t size;
    };
    const std::size_t full = standard_file().bytes().size();
    const Case cases[] = {
        {WW_DISP_PURGE, {-1, -2}, full},
        {WW_DISP_DISCARD, {-1, -2}, 0},
        {WW_DISP_WORK, {-1, 1}, full},
        {WW_DISP_LOCK, {1, -1}, full},
    };
    int shot = 12345;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dispose);
        ++shot;
        Opened o = open_write("KYRD", "TST", shot);
        ASSERT_EQ(o.error, 0);
        ASSERT_EQ(o.edition, 1);
        EXPECT_EQ(end_file(o.diaref, c.dispose), 0);
        EXPECT_EQ(control(shot), c.control);
        EXPECT_EQ(fs::file_size(edition_file(1, shot)), c.size);
        if (c.dispose == WW_DISP_WORK) {
            // Made closed by the next new edition.
            Opened next = open_write("KYRD", "TST", shot, "NEW", -1);
            ASSERT_EQ(next.edition, 2);
            EXPECT_EQ(end_file(next.diaref, WW_DISP_PURGE), 0);
            EXPECT_EQ(control(shot), std::make_pair(1, -2));
        }
    }
}

// Disposition 9 is refused by the edition control (Closework 1, result 1), yet the mapping
// descriptor is already released. The container and slot are then released by hand, so the next
// open of the relic succeeds.
TEST_F(WwopenTest, WwfcloseReportsTheEditionControlAndReleasesTheDescriptor) {
    Opened o = open_write("KYRD", "TST", 12345);
    ASSERT_EQ(o.error, 0);
    diag_descr *slot = nullptr;
    ww_get_sfiddg(o.diaref, &slot);
    int error = 0;
    // A disposition the edition control refuses before it reaches the file.
    EXPECT_EQ(wwfclose(&error, slot, 9), 1);
    EXPECT_EQ(error, err::make(err::Pack::Edition, err::ed::Closework, 1));
    EXPECT_EQ(slot->IO.mmap_fd, -1);
    char msg[512] = {};
    EXPECT_EQ(ww_internalclose(&slot->sfid, msg), 0);
    EXPECT_EQ(slot->sfid, -1);
    descr::clear_slot(*slot);
    // The descriptor (and with it the lock) is gone: the relic opens again.
    Opened next = open_write("KYRD", "TST", 12345);
    EXPECT_EQ(next.error, 0);
    EXPECT_EQ(end_file(next.diaref), 0);
}

// sfid 77 is not open: a nonzero result, sfid set to -1, and a log line.
TEST_F(WwopenTest, WwInternalcloseLogsAContainerFailure) {
    const std::size_t mark = log_size();
    int sfid = 77;
    char msg[512] = {};
    EXPECT_NE(ww_internalclose(&sfid, msg), 0);
    EXPECT_EQ(sfid, -1);
    EXPECT_NE(log_since(mark).find("sfid already closed."), std::string::npos);
}

// Calls wwfopen on a slot built by hand: the size is the template's full size and the slot gets a
// legal sfid. Mode 5 is refused with a negative result.
TEST(WwfopenTest, OpensAndRegistersTheFileOfASlot) {
    WriteSite site;
    site.put_template(standard_file());
    diag_descr slot{};
    std::strcpy(slot.exp, "PRIV");
    std::strcpy(slot.diag, "TST");
    slot.shotnr = 4321;
    slot.noed = 1;
    slot.package = 32;
    int error = 0, edition = -1;
    int64_t size = 0;
    const int fd = wwfopen(&error, &slot, WW_MODE_NOED, &edition, &size);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(size, static_cast<int64_t>(standard_file().bytes().size()));
    EXPECT_TRUE(is_sfid_legal(slot.sfid));
    EXPECT_EQ(wwfclose(&error, &slot, WW_DISP_PURGE), 0);
    char msg[512];
    ww_internalclose(&slot.sfid, msg);
    EXPECT_EQ(container_slots_in_use(), 0);
    // Unknown modes are refused before anything is done.
    EXPECT_LT(wwfopen(&error, &slot, 5, &edition, &size), 0);
}

} // namespace
} // namespace sfkit::test
