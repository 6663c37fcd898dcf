// wwclose against real files, the edition control, the database stand-in and
// the synchronisation stand-ins: argument rows, each disposition, compaction,
// registration (its bytes, when it happens, its failures), the messages of
// the current shot and the announcement of a closed file.
#include "close_support.hpp"

#include "common/bytes.hpp"
#include "read/descriptors.hpp"
#include "ddb_support.hpp"
#include "wire.hpp"

#include <sfkit/ddb.h>
#include <sfkit/read.h>
#include <sfkit/shotnr.h>
#include <sfkit/write.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace sfkit::test {
namespace {

namespace fx = sfkit::fixtures;

class CloseTest : public CloseFixture {
  protected:
    // Silences stderr during the close; the detail code is left in the fixture's error member.
    int close(int ref, const char *disp, const char *space) {
        Capture quiet(2);
        return wwclose(&error, ref, disp, space);
    }
    std::string edition_file(int edition = 1) const { return kyrd_edition(site, edition); }
    std::vector<Entry> db_requests() const { return ddb->requests(); }
};

// ---- arguments ----------------------------------------------------------------------------

TEST_F(CloseTest, ArgumentRowsEndTheHandleAndLeaveARelic) {
    // Each row pairs a disposition and space word with the expected close code, e.g. LOCK with an
    // unknown space word gives 5, an unknown disposition 4, WORK or PURGE with COMPRESS 10.
    const struct {
        const char *disp, *space;
        int number;
    } table[] = {{"LOCK", "COMPRESSX", 5},  {"WORK", "COMPRESS", 10}, {"PURGE", "COMPRESS", 10},
                 {"LOCKED", "MAXSPACE", 4}, {"KEEP", "MAXSPACE", 2},  {"LOCK", "SPACE", 5},
                 {"LOCK", "MINSPACE", 3},   {"TOOLONG", "BAD", 4},    {"KEEP", "COMPRESS", 2},
                 {"", "MAXSPACE", 2},       {"LOCK", "", 5}};
    for (const auto &row : table) {
        SCOPED_TRACE(std::string(row.disp) + "/" + row.space);
        const int ref = open_written();
        EXPECT_EQ(close(ref, row.disp, row.space),
                  close_code(static_cast<std::uint8_t>(row.number)));
        // Every refused close still frees the write and container slots, and leaves no closed
        // edition (-1) and a relic (-2).
        EXPECT_EQ(write_slots_in_use(), 0);
        EXPECT_EQ(container_slots_in_use(), 0);
        const EditionState s = edition_state(site);
        EXPECT_EQ(s.last_closed, -1);
        EXPECT_EQ(s.work, -2);
    }
    // No refused close reaches the database.
    EXPECT_TRUE(db_requests().empty());
}

TEST_F(CloseTest, WordsAreMatchedWithoutCaseAndTrailingBlanks) {
    int ref = open_written();
    // wwclose_ takes the string lengths apart from the strings: "nodDb   " (8) and "maxSpace  "
    // (10) match NODDB and MAXSPACE once case and trailing blanks are ignored.
    EXPECT_EQ(wwclose_(&error, &ref, "nodDb   ", "maxSpace  ", 8, 10), 0);
    EXPECT_EQ(edition_state(site).last_closed, 1);
    ref = open_written();
    // "Work " still counts as WORK, so WORK with COMPRESS gives 10 as in the argument table.
    EXPECT_EQ(wwclose_(&error, &ref, "Work ", "compress", 5, 8), close_code(10));
}

TEST_F(CloseTest, HandlesThatAreNotWriteHandles) {
    // Handle 0 and a write-family handle of slot 2, where nothing is open, both give code 1.
    EXPECT_EQ(wwclose(&error, 0, "LOCK", "MAXSPACE"), close_code(1));
    EXPECT_EQ(wwclose(&error, descr::make_handle(2, descr::Family::write), "LOCK", "MAXSPACE"),
              close_code(1));
    // A read handle is refused and stays usable.
    put_closed(site, close_template().bytes());
    int ref = 0;
    char time[19] = "..................";
    {
        Capture quiet(2);
        ASSERT_EQ(ddopen(&error, "KYRD", "TST", 12345, 0, &ref, time), 0);
    }
    // A read handle gives code 6 and stays open, as the successful ddclose shows.
    EXPECT_EQ(wwclose(&error, ref, "LOCK", "MAXSPACE"), close_code(6));
    EXPECT_EQ(ddclose(&error, ref), 0);
}

// ---- dispositions ---------------------------------------------------------------------------

TEST_F(CloseTest, EachDisposition) {
    // Each row gives the edition control's view, the file mode, whether SIG1 can be read back, and
    // whether one registration is sent.
    const struct {
        const char *disp, *space;
        int last_closed, work, mode;
        bool readable, registered;
    } table[] = {
        {"LOCK", "MAXSPACE", 1, -1, 0400, true, true},
        {"LOCK", "COMPRESS", 1, -1, 0400, true, true},
        {"NODDB", "MAXSPACE", 1, -1, 0400, true, false},
        {"NODDB", "COMPRESS", 1, -1, 0400, true, false},
        {"WORK", "MAXSPACE", -1, 1, 0600, false, false},
        {"PURGE", "MAXSPACE", -1, -2, 0600, false, false},
    };
    // The template's full size, which a close without compaction keeps.
    const fx::Bytes full = close_template().bytes();
    // Each row uses a new shot, so one disposition's edition never meets the next.
    int shot = 12000;
    for (const auto &row : table) {
        SCOPED_TRACE(std::string(row.disp) + "/" + row.space);
        ++shot;
        const std::size_t requests = db_requests().size();
        EXPECT_EQ(close(open_written(shot), row.disp, row.space), 0);
        EXPECT_EQ(write_slots_in_use(), 0);
        EXPECT_EQ(container_slots_in_use(), 0);
        const EditionState s = edition_state(site, "TST", shot);
        EXPECT_EQ(s.rc, 0);
        EXPECT_EQ(s.last_closed, row.last_closed);
        EXPECT_EQ(s.work, row.work);
        const std::string path = kyrd_edition(site, 1, "TST", shot);
        EXPECT_EQ(mode_of(path), row.mode);
        const fx::Bytes file = file_bytes(path);
        // Offsets 32 and 36 are the address and length in object 0's record, the layout the
        // compaction test reads at 128 * nr + 32.
        const std::int32_t d = bytes::load_i32(file.data() + 32);
        // The diagnostic object ends where the file ends.
        EXPECT_EQ(static_cast<std::size_t>(d + bytes::load_i32(file.data() + 36)), file.size());
        // A compacted file ends 40 bytes after d, the ten four-byte floats of SIG1; MAXSPACE keeps
        // the full template size.
        if (std::string(row.space) == "COMPRESS")
            EXPECT_EQ(file.size(), static_cast<std::size_t>(d) + 40);
        else
            EXPECT_EQ(file.size(), full.size());
        // Only LOCK and NODDB leave an edition the read family opens; WORK and PURGE leave none.
        EXPECT_EQ(read_sig1(shot), row.readable ? sig1_values() : std::vector<float>{});
        // Of the six rows only the two LOCK rows send a registration.
        EXPECT_EQ(db_requests().size() - requests, row.registered ? 1u : 0u);
    }
}

TEST_F(CloseTest, AnUnversionedFileIsMadeReadOnlyAndRegisteredAsEditionZero) {
    // NOED with edition -1 writes the file without an edition suffix, so its path is just
    // <dir>/12345.
    Opened o = open_write("KYRD", "TST", 12345, "NOED", -1);
    ASSERT_EQ(o.error, 0);
    ASSERT_EQ(wwsignal(&error, o.diaref, "SIG1", 2, 10, sig1_values().data(), 1), 0);
    EXPECT_EQ(close(o.diaref, "LOCK", "COMPRESS"), 0);
    const std::string path = kyrd_dir(site) + "/" + kyrd_name();
    EXPECT_EQ(mode_of(path), 0400);
    const fx::Bytes file = file_bytes(path);
    EXPECT_EQ(file.size(), static_cast<std::size_t>(bytes::load_i32(file.data() + 32)) + 40);
    auto sent = db_requests();
    ASSERT_EQ(sent.size(), 1u);
    // 16 characters hold two 32-bit values, so offset 56 starts at byte 28 of the request.
    EXPECT_EQ(sent[0]["raw"].substr(56, 16), be32(12345) + be32(0)); // shot, edition 0
    EXPECT_EQ(read_sig1(), sig1_values());
}

// A WORK close keeps edition 1 as the work edition; opening WORK with edition 0 returns edition 1
// with SIG1 already written.
TEST_F(CloseTest, AWorkEditionIsReopenedWithItsContents) {
    EXPECT_EQ(close(open_written(), "WORK", "MAXSPACE"), 0);
    Opened again = open_write("KYRD", "TST", 12345, "WORK", 0);
    ASSERT_EQ(again.error, 0);
    EXPECT_EQ(again.edition, 1);
    EXPECT_EQ(close(again.diaref, "NODDB", "MAXSPACE"), 0);
    EXPECT_EQ(read_sig1(), sig1_values());
}

// PURGE drops the edition, so the next plain open is given edition 1 again.
TEST_F(CloseTest, APurgedEditionIsReusedByTheNextOpen) {
    EXPECT_EQ(close(open_written(), "PURGE", "MAXSPACE"), 0);
    Opened next = open_write("KYRD", "TST", 12345);
    EXPECT_EQ(next.error, 0);
    EXPECT_EQ(next.edition, 1);
    EXPECT_EQ(close(next.diaref, "NODDB", "MAXSPACE"), 0);
    EXPECT_EQ(edition_state(site).last_closed, 1);
}

TEST_F(CloseTest, ACompactedFileKeepsWhatWasWritten) {
    EXPECT_EQ(close(open_written(), "LOCK", "COMPRESS"), 0);
    const fx::Bytes file = file_bytes(edition_file());
    const std::int32_t d = bytes::load_i32(file.data() + 32);
    ASSERT_EQ(file.size(), static_cast<std::size_t>(d) + 40);
    // Objects 2, 3, 4: SIG1 at the start of the data part; SIG2 and the
    // SF_LIST were never written and keep no space.
    auto address = [&](int nr) { return bytes::load_i32(file.data() + 128 * nr + 32); };
    auto length = [&](int nr) { return bytes::load_i32(file.data() + 128 * nr + 36); };
    // Object records are 128 bytes with the address at +32 and length at +36; unwritten objects
    // end with address and length 0.
    EXPECT_EQ(address(2), d);
    EXPECT_EQ(length(2), 40);
    EXPECT_EQ(address(3), 0);
    EXPECT_EQ(length(3), 0);
    EXPECT_EQ(address(4), 0);
    EXPECT_EQ(length(4), 0);
    EXPECT_EQ(read_sig1(), sig1_values());
}

TEST_F(CloseTest, AFailedCompactionKeepsTheHandleOpen) {
    fx::Shotfile bad = close_template();
    // SIGNALS now lists object 77, which does not exist, so compaction fails with code 15 and logs
    // a line naming wwcompress.
    bad.object("SIGNALS").records(fx::be_u16({bad.object("SIG1").nr(), 77}), 2);
    site.put_template(bad);
    const int ref = open_written();
    const std::size_t logged = log_size();
    EXPECT_EQ(close(ref, "LOCK", "COMPRESS"), close_code(15));
    EXPECT_NE(log_since(logged).find("wwcompress"), std::string::npos);
    // The handle stays open after the failed compaction, so a second close without compaction
    // succeeds and keeps SIG1's data.
    EXPECT_EQ(write_slots_in_use(), 1);
    EXPECT_EQ(close(ref, "LOCK", "MAXSPACE"), 0);
    EXPECT_EQ(write_slots_in_use(), 0);
    EXPECT_EQ(read_sig1(), sig1_values());
}

TEST_F(CloseTest, AMergeFailureLeavesARelic) {
    put_source_predecessor();
    // An SF_LIST of level 0 with room for one record: after wwpred adds SRC 4999 the close fails
    // with code 11 and the logged message, frees the handle and leaves a relic.
    site.put_template(close_template(12345, 0, 1));
    const int ref = open_written();
    {
        Capture quiet(2);
        ASSERT_EQ(wwpred(&error, ref, "KYRD", "SRC", 4999, 0), 0);
    }
    const std::size_t logged = log_size();
    EXPECT_EQ(close(ref, "LOCK", "MAXSPACE"), close_code(11));
    EXPECT_NE(log_since(logged).find("wwclose_-Not enough space for SF_LIST: exper=KYRD diag=TST "
                                     "shot=12345\n"),
              std::string::npos);
    EXPECT_EQ(write_slots_in_use(), 0);
    EXPECT_EQ(edition_state(site).work, -2);
}

// ---- registration ------------------------------------------------------------------------------

TEST_F(CloseTest, TheRegistrationAsItGoesOverTheWire) {
    // SIG1's qualifier says 1, SIG2's 0: verification 1, quality 0.
    site.put_template(close_template(12345, 2, 4, 1));
    int ref = open_written();
    EXPECT_EQ(wwclose_(&error, &ref, "LOCK", "MAXSPACE", 4, 8), 0);
    auto sent = db_requests();
    ASSERT_EQ(sent.size(), 1u);
    // The fields go to WireRequest in the order of the request, with the user id and the
    // blank-padded names "KYRD    " and "TST ".
    const WireRequest expected{
        2, 1, static_cast<int>(my_uid()), "KYRD    ", "TST ", 12345, 1, -99, 1, 0, 41, 0, -99};
    EXPECT_EQ(sent[0]["raw"], expected.hex());
    // query_file reads back what was stored: verification 1 from QUAL's status 1, quality 0 from
    // QUAL2.
    int edition = 1, status = 0, verification = 0, quality = 0, lines = 0;
    std::vector<char> buf(1);
    ASSERT_EQ(query_file(&error, "KYRD", "TST", 12345, &edition, &status, &verification, &quality,
                         5, buf, 1, &lines),
              0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(verification, 1);
    EXPECT_EQ(quality, 0);
}

// Only the level of the SF_LIST decides whether a close registers; each level still leaves edition
// 1 closed.
TEST_F(CloseTest, OnlyListsThatAskForItAreRegistered) {
    // Level 1, and level 0 never written: no registration. Level 2: yes.
    const struct {
        int level;
        bool registered;
    } table[] = {{1, false}, {0, false}, {2, true}};
    int shot = 12100;
    for (const auto &row : table) {
        SCOPED_TRACE(row.level);
        ++shot;
        const std::size_t requests = db_requests().size();
        site.put_template(close_template(shot, row.level));
        EXPECT_EQ(close(open_written(shot), "LOCK", "MAXSPACE"), 0);
        EXPECT_EQ(db_requests().size() - requests, row.registered ? 1u : 0u);
        EXPECT_EQ(edition_state(site, "TST", shot).last_closed, 1);
    }
}

// The database does not know SRC 4999, so wwclose_ returns 1 with Insert code 28, yet the edition
// stays closed, read-only and readable.
TEST_F(CloseTest, IncorrectPredecessorsAreListedAndTheEditionStaysClosed) {
    put_source_predecessor();
    site.put_template(close_template(12345, 0, 4));
    int ref = open_written();
    {
        Capture quiet(2);
        ASSERT_EQ(wwpred(&error, ref, "KYRD", "SRC", 4999, 0), 0);
    }
    const std::size_t logged = log_size();
    EXPECT_EQ(wwclose_(&error, &ref, "LOCK", "MAXSPACE", 4, 8), 1);
    EXPECT_EQ(error, ddb_code(err::ddb::Insert, 28));
    // One line per record that came back, at most 40 bytes of it.
    EXPECT_EQ(log_since(logged), "list of incorrect predecessors:\n"
                                 "   KYRD     SRC   4999     1 not in DDB    \n");
    auto sent = db_requests();
    ASSERT_EQ(sent.size(), 1u);
    // Offset 96 is byte 48 of the request, where the line length and line count asked are sent.
    EXPECT_EQ(sent[0]["raw"].substr(96, 16), be32(41) + be32(2)); // two lines of 41 bytes asked
    EXPECT_EQ(write_slots_in_use(), 0);
    EXPECT_EQ(edition_state(site).last_closed, 1);
    EXPECT_EQ(mode_of(edition_file()), 0400);
    EXPECT_EQ(read_sig1(), sig1_values());
}

TEST_F(CloseTest, AFailedRatingIsReportedAndNothingIsSent) {
    // SIG2 owns no qualifier of its own although the file has qualifiers.
    fx::Shotfile t = close_template(12345, 2, 4, 0);
    // Removing SIG2's relation makes the rating fail before any request is built: Insert code 10,
    // nothing sent.
    t.object("SIG2").rel(0, fx::no_relation);
    site.put_template(t);
    int ref = open_written();
    EXPECT_EQ(wwclose_(&error, &ref, "LOCK", "MAXSPACE", 4, 8), 1);
    EXPECT_EQ(error, ddb_code(err::ddb::Insert, 10));
    EXPECT_TRUE(db_requests().empty());
    EXPECT_EQ(edition_state(site).last_closed, 1);
    EXPECT_EQ(read_sig1(), sig1_values());
}

TEST_F(CloseTest, ARatingWithoutARowSendsMinus99) {
    // A qualifier status outside -1..3 adds no bit: no row of the table.
    fx::Shotfile t = close_template(12345, 2, 4, 0);
    // Statuses 5 and 7 make all three rating fields -99, at bytes 36 to 47 of the request.
    t.object("QUAL").status(5);
    t.object("QUAL2").status(7);
    site.put_template(t);
    int ref = open_written();
    // The close still returns 1, with an error from the database pack.
    EXPECT_EQ(wwclose_(&error, &ref, "LOCK", "MAXSPACE", 4, 8), 1);
    auto sent = db_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["raw"].substr(72, 24), be32(-99) + be32(-99) + be32(-99));
    EXPECT_EQ(err::pack_of(error), static_cast<unsigned>(err::Pack::Ddb));
}

TEST_F(CloseTest, ADeadDatabaseLeavesTheEditionClosedAndUnregistered) {
    RpcSite rpc;
    CurrentShot current(12345);
    // With the database stopped the close returns 1 with Control code 1, but the edition stays
    // closed and readable.
    ddb->stop();
    int ref = open_written();
    EXPECT_EQ(wwclose_(&error, &ref, "LOCK", "MAXSPACE", 4, 8), 1);
    EXPECT_EQ(error, ddb_code(err::ddb::Control, 1));
    EXPECT_EQ(edition_state(site).last_closed, 1);
    EXPECT_EQ(read_sig1(), sig1_values());
    // The file was closed: the end of writing is still told.
    auto sync = entries(rpc.diagsync_log(), "record", "ds_status");
    // The synchronisation server still gets three ds_status records: the close's two follow one
    // sent earlier.
    ASSERT_EQ(sync.size(), 3u);
    EXPECT_EQ(sync[1]["status"], "59");
    EXPECT_EQ(sync[2]["status"], "58");
}

// ---- messages -------------------------------------------------------------------------------

TEST_F(CloseTest, TheCurrentShotsFileIsToldClosedThenFinished) {
    RpcSite rpc;
    std::int32_t before = 0;
    {
        CurrentShot current(12345);
        before = static_cast<std::int32_t>(std::time(nullptr));
        EXPECT_EQ(close(open_written(), "LOCK", "MAXSPACE"), 0);
    }
    // Under shot 12345 three ds_status records arrive, the first with status 53.
    auto sync = entries(rpc.diagsync_log(), "record", "ds_status");
    ASSERT_EQ(sync.size(), 3u);
    EXPECT_EQ(sync[0]["status"], "53");
    for (int i : {1, 2}) {
        // datum must not be earlier than the time read before the close; the raw record is the XDR
        // of the diagnostic padded to four, 1, the status, shot, datum, user id and process id.
        const long datum = std::stol(sync[i]["datum"]);
        EXPECT_GE(datum, before);
        EXPECT_EQ(sync[i]["raw"], xdr_chars("TST", 4) + xdr_int(1) + xdr_int(i == 1 ? 59 : 58) +
                                      xdr_int(12345) + xdr_int(datum) + xdr_int(::getuid()) +
                                      xdr_int(::getpid()));
    }
    // Another shot, a failed close: nothing more.
    {
        // A close for 12346 while it is current, then a refused KEEP close for 12345, together add
        // only one record.
        CurrentShot current(12346);
        EXPECT_EQ(close(open_written(), "LOCK", "MAXSPACE"), 0);
    }
    {
        CurrentShot current(12345);
        EXPECT_EQ(close(open_written(), "KEEP", "MAXSPACE"), close_code(2));
    }
    EXPECT_EQ(entries(rpc.diagsync_log(), "record", "ds_status").size(), 4u);
}

TEST_F(CloseTest, DeadSynchronisationServersChangeNoResult) {
    // With the diagnostic services down the close still returns 0 with error 0, closes edition 1
    // and registers once.
    RpcSite rpc(diagnostic_services(false));
    CurrentShot current(12345);
    const int ref = open_written();
    EXPECT_EQ(close(ref, "LOCK", "MAXSPACE"), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(edition_state(site).last_closed, 1);
    EXPECT_EQ(db_requests().size(), 1u);
}

TEST_F(CloseTest, ADeadStatusServiceChangesNoResultInsideTheDomain) {
    RpcSite rpc(diagnostic_services(false));
    // The body runs in a forked child, so its result comes back only as the exit status; files and
    // database requests are checked from the parent afterwards.
    const int rc = inside_domain([&] {
        Capture quiet(2);
        const int ref = open_written();
        int e = 0;
        return wwclose(&e, ref, "LOCK", "COMPRESS") == 0 && e == 0;
    });
    if (rc == 77) GTEST_SKIP() << "no private host-name namespace here";
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(edition_state(site).last_closed, 1);
    EXPECT_EQ(db_requests().size(), 1u);
}

TEST_F(CloseTest, AClosedFileOfTheOfficialExperimentIsAnnouncedInsideTheDomain) {
    RpcSite rpc;
    // The child's host name and domain place it inside the experiment's domain, so its close sends
    // exactly one diagstat record.
    const int rc = inside_domain([&] {
        const int ref = open_written();
        int e = 0;
        return wwclose(&e, ref, "LOCK", "COMPRESS") == 0;
    });
    if (rc == 77) GTEST_SKIP() << "no private host-name namespace here";
    ASSERT_EQ(rc, 0);
    const fx::Bytes file = file_bytes(edition_file());
    auto got = entries(rpc.diagsync_log(), "record", "diagstat");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["shotnr"], "12345");
    EXPECT_EQ(got[0]["diag"], "TST");
    EXPECT_EQ(got[0]["exp"], "1");
    EXPECT_EQ(got[0]["level"], "1");
    EXPECT_EQ(got[0]["edition"], "1");
    EXPECT_EQ(got[0]["diag_status"], "0");
    // sf_size is the size of the compacted file on disk, read back by the parent.
    EXPECT_EQ(got[0]["sf_size"], std::to_string(file.size()));
    EXPECT_EQ(got[0]["sf_limit"], "0");
    EXPECT_EQ(got[0]["hostname"], "127.0.0.1");
    // The record's date and compiled times may differ by at most one second.
    EXPECT_LE(std::abs(std::stol(got[0]["date"]) - std::stol(got[0]["compiled"])), 1);
    // The raw record begins with the shot, the diagnostic padded to four and the user id,
    // XDR-encoded.
    EXPECT_EQ(got[0]["raw"].substr(0, 8 * 6),
              xdr_int(12345) + xdr_chars("TST", 4) + xdr_int(::getuid()));
    // An 80-character version string is carried somewhere in the record.
    EXPECT_NE(got[0]["raw"].find(xdr_chars("@(#)sfkit wwclose 1.0", 80)), std::string::npos);
    // Outside the domain the same close says nothing.
    EXPECT_EQ(close(open_written(12346), "LOCK", "COMPRESS"), 0);
    EXPECT_EQ(entries(rpc.diagsync_log(), "record", "diagstat").size(), 1u);
}

} // namespace
} // namespace sfkit::test
