// wwpred, wwsfile and the merge of the collected predecessors into the
// SF_LIST object that the close performs: records, hierarchies, the rules for
// predecessors without a list, duplicates, room, and the file's level.
#include "write_support.hpp"

#include "common/bytes.hpp"
#include "common/text.hpp"
#include "read/descriptors.hpp"
#include "write/sflist.hpp"

#include <sfkit/container.h>
#include <sfkit/read.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace sfkit::test {
namespace {

namespace fx = sfkit::fixtures;

// Checks how a write handle gathers predecessor records: wwpred opens a named archived file, adds
// its record and its SF_LIST records, with hierarchy raised by one, to the slot's collection, and
// closes it again; wwsfile does this for an open read handle. PredTest archives four predecessor
// files before each test. collected and merged decode the 44-byte records from the slot's
// collection and from the SFLIST object. merge_predecessors, which the close performs, is called
// directly, so each test collects first and merges after.
constexpr int pred_err(int n, err::Severity s = err::Severity::Error) {
    return ww_code(err::ww::Pred, static_cast<std::uint8_t>(n), s);
}
constexpr int sfile_err(int n) {
    return ww_code(err::ww::Sfile, static_cast<std::uint8_t>(n));
}

// A predecessor record as the tests expect it.
struct Rec {
    int hierarchy;
    std::string user, file, seg;
    int edition;
    std::int32_t time;
    int level;
    // The defaulted comparison and the printer let EXPECT_EQ compare record vectors and show the
    // differing records.
    bool operator==(const Rec &) const = default;
};
std::ostream &operator<<(std::ostream &o, const Rec &r) {
    return o << "{" << r.hierarchy << " " << r.user << " " << r.file << " " << r.seg << " "
             << r.edition << " " << r.time << " " << r.level << "}";
}

// Within a 44-byte record: hierarchy at 0; three 8-character fields at 2, 10 and 18; edition at
// 26; 8 characters at 28 that must read SHOT; time at 36; level at 40.
Rec decode(const unsigned char *p) {
    auto chars = [&](std::size_t off) {
        return std::string(reinterpret_cast<const char *>(p + off), 8);
    };
    EXPECT_EQ(chars(28), "SHOT    ");
    return {bytes::load_i16(p),
            chars(2),
            chars(10),
            chars(18),
            bytes::load_i16(p + 26),
            bytes::load_i32(p + 36),
            bytes::load_i16(p + 40)};
}

std::vector<Rec> decode_all(const unsigned char *p, int n) {
    std::vector<Rec> out;
    for (int i = 0; i < n; ++i) out.push_back(decode(p + 44 * i));
    return out;
}

class PredTest : public ::testing::Test {
  protected:
    WriteSite site;
    std::unique_ptr<Writer> w;
    int error = 0;

    void SetUp() override {
        site.put_template(standard_file());
        // PRE 12000, computed from two files; SRC 4999 and 5000 without a
        // list; LVL 6000 a source file (an empty list of level 2).
        fx::Shotfile pre("PRE", 12000);
        // PRE's list starts with PRE itself at hierarchy 0, followed by its two own predecessors
        // at hierarchy 1.
        pre.level(2).c_time(1000).edition(1);
        pre.add("SFL", fx::SF_LIST)
            .records(fx::sf_list_records({{0, "KYRD", "PRE12000", "PRE", 1, "SHOT", 1000, 2},
                                          {1, "KYRD", "AAA11000", "AAA", 3, "SHOT", 900, 1},
                                          {1, "KYRD", "BBB11000", "BBB", 1, "SHOT", 800, 1}}),
                     3);
        put_closed("PRE", 12000, pre);
        for (int shot : {4999, 5000}) {
            fx::Shotfile src("SRC", shot);
            src.level(0).c_time(500).edition(1);
            put_closed("SRC", shot, src);
        }
        fx::Shotfile lvl("LVL", 6000);
        lvl.level(0).c_time(600).edition(1);
        // LVL's file level is 0 while its empty list has level 2; 44 bytes leave room for one
        // record.
        lvl.add("SFL", fx::SF_LIST).level(2).reserve(44);
        put_closed("LVL", 6000, lvl);
        w = std::make_unique<Writer>();
        ASSERT_EQ(w->error(), 0);
    }
    void TearDown() override { w.reset(); }
    int ref() const { return w->diaref(); }

    void put_closed(const std::string &diag, int shot, const fx::Shotfile &sf) {
        // The directory uses the shot divided by 10 in four digits (12000 gives 1200, 4999 gives
        // 0499); the file is the five-digit shot with edition 1.
        const std::string rel = text::format("/u/kyrd/shots/%04d/L1/%s", shot / 10, diag.c_str());
        site.put_archive(rel + text::format("/%05d.1", shot), sf.bytes());
        ReadSite::put_control(site.cell() + rel, text::format("%05d", shot), 1, 2, 0);
    }
    int pred(const char *diag, int shot, int edition = 0) {
        Capture quiet(2);
        return wwpred(&error, ref(), "KYRD", diag, shot, edition);
    }
    diag_descr *slot() const {
        diag_descr *s = nullptr;
        // Fills s with the write handle's descriptor; s stays null if none is found.
        ww_get_sfiddg(ref(), &s);
        return s;
    }
    std::vector<Rec> collected() const {
        // fl_index counts the records collected so far in a_f_list.
        return decode_all(static_cast<const unsigned char *>(slot()->IO.a_f_list),
                          slot()->IO.fl_index);
    }
    // The record count of SFLIST is the 16-bit word at offset 42 of its header.
    std::vector<Rec> merged() const { return decode_all(w->data("SFLIST"), w->i16("SFLIST", 42)); }
    // The file's own creation time, which its first collected record carries.
    std::int32_t c_time() const { return w->i32("TST", 52); }
};

TEST_F(PredTest, WwpredErrorRowsInOrder) {
    EXPECT_EQ(wwpred(&error, 0, "KYRD", "PRE", 12000, 0), pred_err(1));
    // A bad experiment ("KY", "../x") gives row 3 and a bad diagnostic ("PREX", "P/E") row 4. PREX
    // with shot 0 still gives 4, so names are checked before the shot; editions -1 and 32768 both
    // give row 6.
    EXPECT_EQ(wwpred(&error, ref(), "KY", "PRE", 12000, 0), pred_err(3));
    EXPECT_EQ(wwpred(&error, ref(), "KYRD", "PREX", 12000, 0), pred_err(4));
    EXPECT_EQ(wwpred(&error, ref(), "../x", "PRE", 12000, 0), pred_err(3));
    EXPECT_EQ(wwpred(&error, ref(), "KYRD", "P/E", 12000, 0), pred_err(4));
    EXPECT_EQ(wwpred(&error, ref(), "KYRD", "PREX", 0, 0), pred_err(4));
    EXPECT_EQ(wwpred(&error, ref(), "KYRD", "PRE", 0, 0), pred_err(5));
    EXPECT_EQ(wwpred(&error, ref(), "KYRD", "PRE", 12000, -1), pred_err(6));
    EXPECT_EQ(wwpred(&error, ref(), "KYRD", "PRE", 12000, 32768), pred_err(6));
    {
        Capture out(1);
        EXPECT_EQ(pred("NON", 12000), pred_err(7));
        EXPECT_NE(out.text().find(" ddopenFehler"), std::string::npos);
    }
    // A failed open collects nothing, not even the file's own record.
    EXPECT_EQ(slot()->IO.fl_index, 0);
    // A read handle cannot collect predecessors.
    int rref = 0;
    char time[19] = "..................";
    {
        Capture quiet(2);
        ASSERT_EQ(ddopen(&error, "KYRD", "PRE", 12000, 0, &rref, time), 0);
    }
    EXPECT_EQ(wwpred(&error, rref, "KYRD", "SRC", 4999, 0), pred_err(2));
    ddclose(&error, rref);
}

TEST_F(PredTest, PredecessorsAreCollectedWithTheFileItselfFirst) {
    const int fds = open_descriptors();
    EXPECT_EQ(pred("SRC", 4999), 0);
    // The open-descriptor count is unchanged, and a single write slot remains in use.
    EXPECT_EQ(open_descriptors(), fds); // the predecessor is closed again
    EXPECT_EQ(write_slots_in_use(), 1);
    EXPECT_EQ(pred("PRE", 12000, 1), 0);
    // The file itself comes first at hierarchy 0, then SRC and PRE at 1, then PRE's own
    // predecessors at 2 (their 1 plus one).
    const std::vector<Rec> expected = {
        {0, "KYRD    ", "TST12345", "TST     ", 1, c_time(), 1},
        {1, "KYRD    ", "SRC04999", "SRC     ", 1, 500, 0},
        {1, "KYRD    ", "PRE12000", "PRE     ", 1, 1000, 2},
        {2, "KYRD    ", "AAA11000", "AAA     ", 3, 900, 1},
        {2, "KYRD    ", "BBB11000", "BBB     ", 1, 800, 1},
    };
    EXPECT_EQ(collected(), expected);
    // The file's level is above its predecessors'.
    EXPECT_EQ(w->i16("TST", 10), 3);

    EXPECT_EQ(write::merge_predecessors(*slot()), 0);
    EXPECT_EQ(w->status("SFLIST"), 0);
    // Record 0 carries the list's level.
    std::vector<Rec> stored = expected;
    stored[0].level = w->i16("SFLIST", 10);
    // Merging leaves every collected record as it was except record 0's level.
    EXPECT_EQ(merged(), stored);
}

TEST_F(PredTest, FilesWithoutAListFromShot5000OnAreInvalidUnlessSources) {
    // SRC 4999 without a list is accepted elsewhere, but from shot 5000 on it gets row 14; LVL's
    // empty list makes it a source, recorded with its file level 0.
    EXPECT_EQ(pred("SRC", 5000), pred_err(14));
    EXPECT_EQ(pred("LVL", 6000), 0);
    EXPECT_EQ(collected().back(), (Rec{1, "KYRD    ", "LVL06000", "LVL     ", 1, 600, 0}));
}

TEST_F(PredTest, ThePredecessorIsClosedWhenCollectingFails) {
    // No room in a fixed list: the predecessor still goes.
    int st = 0;
    // Status 1 on SFLIST makes the list fixed, so the next wwpred finds no room.
    ASSERT_EQ(sfw_status(&st, w->sfid(), "SFLIST", 1), 1);
    EXPECT_EQ(pred("SRC", 4999), pred_err(11));
    EXPECT_EQ(write_slots_in_use(), 1);
    // Both slot counts are back to the writer's own one after the refusal.
    EXPECT_EQ(container_slots_in_use(), 1);
}

TEST_F(PredTest, TheSameGroupIsMergedOnce) {
    EXPECT_EQ(pred("PRE", 12000), 0);
    EXPECT_EQ(pred("PRE", 12000), 0);
    // 7 = the file's own record plus PRE's 3 records twice; the merge keeps 4, dropping the second
    // group.
    EXPECT_EQ(slot()->IO.fl_index, 7);
    EXPECT_EQ(write::merge_predecessors(*slot()), 0);
    EXPECT_EQ(w->i16("SFLIST", 42), 4);
    EXPECT_EQ(merged()[1].file, "PRE12000");
    // Record 0 carries the list's level.
    EXPECT_EQ(merged()[0].level, w->i16("SFLIST", 10));
}

TEST_F(PredTest, AListWithoutRoomFailsTheMerge) {
    EXPECT_EQ(pred("PRE", 12000), 0);
    EXPECT_EQ(pred("SRC", 4999), 0);
    EXPECT_EQ(pred("LVL", 6000), 0);
    EXPECT_EQ(write::merge_predecessors(*slot()), 0);
    // 6 = own record, PRE's 3, SRC and LVL; this is all the room SFLIST has.
    EXPECT_EQ(w->i16("SFLIST", 42), 6);
    // Another group does not fit the 6 records.
    fx::Shotfile more("MOR", 4000);
    more.level(0).c_time(1).edition(1);
    put_closed("MOR", 4000, more);
    EXPECT_EQ(pred("MOR", 4000), 0);
    // The mark lets log_since read only entries made by the merges below.
    const std::size_t mark = log_size();
    EXPECT_EQ(write::merge_predecessors(*slot()), 11);
    EXPECT_NE(log_since(mark).find("wwclose_-Not enough space for SF_LIST: exper=KYRD diag=TST "
                                   "shot=12345\n"),
              std::string::npos);
    // A list fixed by a compaction takes nothing more.
    int st = 0;
    sfw_status(&st, w->sfid(), "SFLIST", 1);
    // Once SFLIST is fixed, the merge returns 12 rather than 11.
    EXPECT_EQ(write::merge_predecessors(*slot()), 12);
    EXPECT_NE(log_since(mark).find("wwclose_-SF_LIST already fixed by Compress! exper=KYRD "
                                   "diag=TST shot=12345\n"),
              std::string::npos);
}

TEST_F(PredTest, WwsfileWithAReadHandleOrNone) {
    int rref = 0;
    char time[19] = "..................";
    {
        Capture quiet(2);
        ASSERT_EQ(ddopen(&error, "KYRD", "SRC", 4999, 0, &rref, time), 0);
    }
    // wwsfile takes the target write handle first and the predecessor second: a handle of 0 gives
    // 1, a read handle as target 2, a number that is no handle 3, and the same handle twice 4.
    EXPECT_EQ(wwsfile(&error, 0, rref), sfile_err(1));
    EXPECT_EQ(wwsfile(&error, rref, rref), sfile_err(2));
    EXPECT_EQ(wwsfile(&error, ref(), 12345), sfile_err(3));
    EXPECT_EQ(wwsfile(&error, ref(), ref()), sfile_err(4));
    // No predecessors: fine while none was declared.
    EXPECT_EQ(wwsfile(&error, ref(), -1), 0);
    EXPECT_EQ(wwsfile(&error, ref(), rref), 0);
    // The file's own record plus SRC's.
    EXPECT_EQ(collected().size(), 2u);
    // Once a predecessor was declared, -1 is refused with row 5.
    EXPECT_EQ(wwsfile(&error, ref(), -1), sfile_err(5));
    ddclose(&error, rref);
}

TEST_F(PredTest, AWorkEditionIsNoPredecessor) {
    // PRE's edition 2 is a complete work edition.
    const std::string rel = "/u/kyrd/shots/1200/L1/PRE";
    fx::Shotfile pre("PRE", 12000);
    pre.edition(2);
    site.put_archive(rel + "/12000.2", pre.bytes());
    ReadSite::put_control(site.cell() + rel, "12000", 1, 2, 1);
    int rref = 0;
    char time[19] = "..................";
    {
        Capture quiet(2);
        ASSERT_EQ(ddopen(&error, "KYRD", "PRE", 12000, -1, &rref, time), 0);
    }
    // ddopen with edition -1 opened PRE's edition 2, and wwsfile refuses it with row 8.
    EXPECT_EQ(wwsfile(&error, ref(), rref), sfile_err(8));
    ddclose(&error, rref);
}

TEST_F(PredTest, AFileWithoutAnSfListCollectsNothing) {
    fx::Shotfile sf("NSL", 100);
    sf.add("SIGNALS", fx::LIST).in_header_area();
    site.put_template(sf, "NSL");
    Writer nsl("PRIV", "NSL", 100, "NOED");
    ASSERT_EQ(nsl.error(), 0);
    // NSL's template has no SF_LIST, so wwsfile gives row 6 and wwpred row 10.
    EXPECT_EQ(wwsfile(&error, nsl.diaref(), -1), sfile_err(6));
    Capture quiet(2);
    EXPECT_EQ(wwpred(&error, nsl.diaref(), "KYRD", "SRC", 4999, 0), pred_err(10));
}

} // namespace
} // namespace sfkit::test
