// Work editions: reserving, completing and abandoning them through every row
// of the entry's state table, their errors, and the archive fetch command.
#include "edition_support.hpp"

#include <gmock/gmock.h>

using namespace edtest;
using ::testing::HasSubstr;

namespace {

// Fixture for every test below: a fresh temporary directory with no control file yet,
// SFKIT_FETCH_CMD set to fetch_ok() for the test's lifetime, and a Log whose text the tests
// compare against the expected diagnostics.
class WorkEdition : public ::testing::Test {
  protected:
    TempDir dir;
    Env fetch{"SFKIT_FETCH_CMD", fetch_ok()};
    Log log;

    // Result of one ed_openwork call; length and error start at odd values so a test can tell
    // whether the call wrote them.
    struct Opened {
        int fd = -1;
        int edition = 0;
        std::int64_t length = -7;
        int error = 0x7777;
    };
    // The edition field goes in as the request (-1 by default) and comes back as the number
    // ed_openwork chose, because both travel through the same pointer.
    Opened open(int flag, int edition = -1, const char *file = "123") {
        Opened o;
        o.edition = edition;
        o.fd = ed_openwork(dir.c_str(), file, &o.edition, flag, &o.length, &o.error);
        return o;
    }
    int close(int fd, int dispose, int *error, const char *file = "123") {
        return ed_closework(dir.c_str(), file, fd, dispose, error);
    }
    // A missing entry fails the test here and returns a default Entry, so the comparison that
    // follows fails too instead of reading an empty optional.
    Entry entry(const char *file = "123") {
        auto e = entry_on_disk(dir, file);
        EXPECT_TRUE(e.has_value()) << file;
        return e.value_or(Entry{});
    }
    std::string path(int edition, const char *file = "123") {
        return dir / (std::string(file) + "." + std::to_string(edition));
    }
    // ASSERT_EQ in a void helper only leaves this helper on failure; the calling test goes on
    // running.
    static void put(int fd, const std::string &s) {
        ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    // Reads from the descriptor's current offset to end of file, so a match also shows the
    // descriptor was positioned at the start.
    static std::string get(int fd) {
        std::string s;
        char buf[256];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
        return s;
    }
};

TEST_F(WorkEdition, FirstOpenCreatesTheEntryAndALockedWorkEdition) {
    Opened o = open(0);
    ASSERT_GE(o.fd, 0);
    EXPECT_EQ(o.error, 0);
    EXPECT_EQ(o.edition, 1);
    EXPECT_EQ(o.length, 0);
    Bytes b = read_bytes(dir / "ed_cntl");
    // The control file holds 12 + 20 bytes once this one name has an entry.
    EXPECT_EQ(b.size(), 12u + 20u);
    EXPECT_EQ(entry(), (Entry{"123", -1, 1, 2}));
    // While it is being written, the work edition is 0600 and the control file stays 0400.
    EXPECT_EQ(mode_of(dir / "ed_cntl"), 0400u);
    EXPECT_EQ(mode_of(path(1)), 0600u);
    {
        // A second lock on the edition file fails while o.fd is open, so the descriptor
        // ed_openwork returns carries the writer's lock.
        LockHolder other(path(1));
        EXPECT_FALSE(other.locked()) << "the writer keeps the lock";
    }
    put(o.fd, "payload one");
    int error = 7;
    // Dispose 1 returns the closed edition's number; error starts at 7 to show that success writes
    // 0. The entry becomes l = 1, c = 2, status 0 and the file turns read-only.
    EXPECT_EQ(close(o.fd, 1, &error), 1);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(entry(), (Entry{"123", 1, 2, 0}));
    EXPECT_EQ(mode_of(path(1)), 0400u);
    EXPECT_EQ(read_text(path(1)), "payload one");
    int lc = 0, we = 0;
    // With edition 1 closed and no work edition reserved, ed_info reports lc 1 and we -1.
    EXPECT_EQ(ed_info(dir.c_str(), "123", &lc, &we), 0);
    EXPECT_EQ(lc, 1);
    EXPECT_EQ(we, -1);
    // A normal open and close writes nothing to the log.
    EXPECT_EQ(log.text(), "");
}

// Every row of the entry's state table, in one life of a name.
TEST_F(WorkEdition, StateTable) {
    int error = 0;
    ASSERT_EQ(ed_install(dir.c_str(), "123", &error), 0); // no entry -> 0
    EXPECT_EQ(entry(), (Entry{"123", -1, 1, 0}));

    Opened o = open(0); // 0 -> 2
    ASSERT_GE(o.fd, 0);
    EXPECT_EQ(o.error, 0);
    EXPECT_EQ(entry(), (Entry{"123", -1, 1, 2}));
    put(o.fd, "first");
    EXPECT_EQ(close(o.fd, 0, &error), 1); // 2 -> 1 (dispose 0 answers ed_count)
    EXPECT_EQ(error, 0);
    EXPECT_EQ(entry(), (Entry{"123", -1, 1, 1}));
    int lc = 0, we = 0;
    EXPECT_EQ(ed_info(dir.c_str(), "123", &lc, &we), 0);
    EXPECT_EQ(we, 1);

    // The byte snapshot shows that the refused open below leaves the control file untouched.
    Bytes before = read_bytes(dir / "ed_cntl");
    o = open(0); // a complete work edition refuses flag 0
    EXPECT_EQ(o.fd, -1);
    EXPECT_EQ(o.error, code(2, 3));
    EXPECT_EQ(read_bytes(dir / "ed_cntl"), before);

    // Flag 2 with edition 0 keeps the contents: length 5 is "first", and the read starts at offset
    // 0.
    o = open(2, 0); // 1 -> 1, reopened as it is
    ASSERT_GE(o.fd, 0);
    EXPECT_EQ(o.error, 0);
    EXPECT_EQ(o.edition, 1);
    EXPECT_EQ(o.length, 5);
    EXPECT_EQ(get(o.fd), "first");
    EXPECT_EQ(entry(), (Entry{"123", -1, 1, 1}));
    // Dispose 2 returns 0 and leaves status 1.
    EXPECT_EQ(close(o.fd, 2, &error), 0); // dispose 2: unchanged
    EXPECT_EQ(error, 0);
    EXPECT_EQ(entry(), (Entry{"123", -1, 1, 1}));

    // Flag 2 with edition -1 reuses the same number 1 but truncates its file to 0 bytes.
    o = open(2, -1); // reopened empty
    ASSERT_GE(o.fd, 0);
    EXPECT_EQ(o.length, 0);
    EXPECT_EQ(size_of(path(1)), 0);
    put(o.fd, "second");
    EXPECT_EQ(close(o.fd, 0, &error), 1);

    // Flag 1 first closes the complete edition 1 (read-only, keeping "second"), then reserves
    // number 2, as the entry shows.
    o = open(1); // 1 -> closed (l = 1, c = 2), then 2 for the new number
    ASSERT_GE(o.fd, 0);
    EXPECT_EQ(o.error, 0);
    EXPECT_EQ(o.edition, 2);
    EXPECT_EQ(o.length, 0);
    EXPECT_EQ(entry(), (Entry{"123", 1, 2, 2}));
    EXPECT_EQ(mode_of(path(1)), 0400u);
    EXPECT_EQ(read_text(path(1)), "second");
    put(o.fd, "discarded");
    // The relic keeps its number and status 2 but its file is left empty.
    EXPECT_EQ(close(o.fd, 3, &error), 0); // dispose 3: truncated relic
    EXPECT_EQ(error, 0);
    EXPECT_EQ(entry(), (Entry{"123", 1, 2, 2}));
    EXPECT_EQ(size_of(path(2)), 0);
    // ed_info reports a relic as we = -2, the negated number.
    EXPECT_EQ(ed_info(dir.c_str(), "123", &lc, &we), 0);
    EXPECT_EQ(lc, 1);
    EXPECT_EQ(we, -2);

    o = open(2); // a relic is not reopened as it is
    EXPECT_EQ(o.fd, -1);
    EXPECT_EQ(o.error, code(2, 5));
    EXPECT_EQ(entry(), (Entry{"123", 1, 2, 2}));

    // Contents are planted in the relic to show reuse empties it; error -1 marks the reuse as a
    // note, distinct from 0 and from error codes.
    write_text(path(2), "left over"); // a relic with contents is emptied when reused
    o = open(0);                      // relic -> 2, same number, a note in error
    ASSERT_GE(o.fd, 0);
    EXPECT_EQ(o.error, -1);
    EXPECT_EQ(o.edition, 2);
    EXPECT_EQ(o.length, 0);
    EXPECT_EQ(size_of(path(2)), 0);
    put(o.fd, "third");
    // Returns 2, the closed number; the entry moves to l = 2, c = 3, status 0.
    EXPECT_EQ(close(o.fd, 4, &error), 2); // dispose 4 closes as 1 does
    EXPECT_EQ(entry(), (Entry{"123", 2, 3, 0}));
    EXPECT_EQ(mode_of(path(2)), 0400u);

    o = open(2); // nothing to reopen
    EXPECT_EQ(o.fd, -1);
    EXPECT_EQ(o.error, code(2, 5));
    EXPECT_EQ(entry(), (Entry{"123", 2, 3, 0}));
}

TEST_F(WorkEdition, ParameterErrorsTouchNothing) {
    // Each case is a flag, an edition request and the second part of the expected code(2, ...).
    struct Case {
        int flag, edition, number;
    };
    // Flags -1 and 3 give number 1; edition -2 with flag 0, -5 with flag 1 and 1 with flag 2 give
    // number 2.
    for (Case c :
         {Case{-1, -1, 1}, Case{3, -1, 1}, Case{0, -2, 2}, Case{1, -5, 2}, Case{2, 1, 2}}) {
        Opened o = open(c.flag, c.edition);
        EXPECT_EQ(o.fd, -1);
        EXPECT_EQ(o.error, code(2, c.number)) << c.flag << " " << c.edition;
    }
    // No control file exists afterwards, so these parameters are checked before ed_cntl is
    // created.
    EXPECT_FALSE(exists(dir / "ed_cntl"));
    int error = 0;
    // Dispose -1 and 5 are refused with code(3, 1) before the descriptor or any entry is looked
    // at.
    for (int d : {-1, 5}) {
        EXPECT_EQ(close(0, d, &error), -1);
        EXPECT_EQ(error, code(3, 1));
    }
    EXPECT_FALSE(exists(dir / "ed_cntl"));
}

TEST_F(WorkEdition, NamesWithoutEntries) {
    // Without an entry, reopening (flag 2), copying (flag 1, edition 0) and flag 0 with edition 3
    // all fail with code(2, 8).
    for (auto [flag, edition] : {std::pair{2, -1}, std::pair{1, 0}, std::pair{0, 3}}) {
        Opened o = open(flag, edition);
        EXPECT_EQ(o.fd, -1);
        EXPECT_EQ(o.error, code(2, 8)) << flag << " " << edition;
    }
    // A plain file with the entry's own name blocks the entry: code(1, 2), no edition file is
    // created, and ed_info fails.
    write_text(dir / "123", "a plain file");
    Opened o = open(1);
    EXPECT_EQ(o.fd, -1);
    EXPECT_EQ(o.error, code(1, 2)) << "name conflict";
    EXPECT_FALSE(exists(path(1)));
    int lc, we;
    EXPECT_EQ(ed_info(dir.c_str(), "123", &lc, &we), -1);

    // A directory that does not exist gives code(2, 17).
    TempDir other;
    const std::string gone = other / "not-there";
    int edition = -1, error = 0;
    std::int64_t len;
    EXPECT_EQ(ed_openwork(gone.c_str(), "123", &edition, 1, &len, &error), -1);
    EXPECT_EQ(error, code(2, 17));
}

// Sets up closed editions 1 (11 bytes) and 2 (12 bytes), leaving l = 2 and c = 3.
TEST_F(WorkEdition, CopiesOfClosedEditions) {
    Opened o = open(1);
    put(o.fd, "edition one");
    int error = 0;
    ASSERT_EQ(close(o.fd, 1, &error), 1);
    o = open(1);
    put(o.fd, "edition two!");
    ASSERT_EQ(close(o.fd, 1, &error), 2);

    // Edition 0 asks for the newest closed edition, copied into the new number 3.
    o = open(1, 0); // the newest closed edition
    ASSERT_GE(o.fd, 0);
    EXPECT_EQ(o.error, 0);
    EXPECT_EQ(o.edition, 3);
    EXPECT_EQ(o.length, 12);
    EXPECT_EQ(get(o.fd), "edition two!") << "positioned at the start";
    // Leaving 3 as a relic lets the next copy reuse it.
    EXPECT_EQ(close(o.fd, 3, &error), 0); // relic 3

    // Reusing relic 3 gives error -1, and edition 1's 11 bytes are copied into it.
    o = open(1, 1); // an older one, into the relic
    ASSERT_GE(o.fd, 0);
    EXPECT_EQ(o.error, -1);
    EXPECT_EQ(o.edition, 3);
    EXPECT_EQ(o.length, 11);
    EXPECT_EQ(read_text(path(3)), "edition one");
    EXPECT_EQ(close(o.fd, 2, &error), 0);

    Bytes before = read_bytes(dir / "ed_cntl");
    // Edition 4 is newer than l = 2, so it is refused with code(2, 7).
    o = open(1, 4); // beyond the newest closed edition
    EXPECT_EQ(o.error, code(2, 7));
    ::chmod(path(1).c_str(), 0600);
    ::unlink(path(1).c_str());
    // The log is cleared so that only the stat failure of the next open is compared.
    log.clear();
    // A closed edition whose file is gone also gives code(2, 7), logs the failed stat and leaves
    // the control file's bytes unchanged.
    o = open(1, 1); // its file is gone
    EXPECT_EQ(o.fd, -1);
    EXPECT_EQ(o.error, code(2, 7));
    EXPECT_EQ(log.text(), "ed_open-STAT_C " + path(1) + ": No such file or directory\n");
    EXPECT_EQ(read_bytes(dir / "ed_cntl"), before);
}

// Copying a closed edition of 0 bytes succeeds with length 0; the test closes the descriptor
// itself.
TEST_F(WorkEdition, CopyOfAnEmptyEditionIsEmpty) {
    Opened o = open(1);
    int error = 0;
    ASSERT_EQ(close(o.fd, 1, &error), 1);
    o = open(1, 0);
    ASSERT_GE(o.fd, 0);
    EXPECT_EQ(o.error, 0);
    EXPECT_EQ(o.length, 0);
    ::close(o.fd);
}

// After ed_install, l is -1, so a copy has no source: code(2, 7), the control file keeps its bytes
// and no edition file appears.
TEST_F(WorkEdition, NoClosedEditionToCopyLeavesTheControlFileAlone) {
    int error = 0;
    ASSERT_EQ(ed_install(dir.c_str(), "123", &error), 0);
    Bytes before = read_bytes(dir / "ed_cntl");
    Opened o = open(1, 0);
    EXPECT_EQ(o.fd, -1);
    EXPECT_EQ(o.error, code(2, 7));
    EXPECT_EQ(read_bytes(dir / "ed_cntl"), before);
    EXPECT_FALSE(exists(path(1)));
}

// build_cntl writes entries straight into the control file so that the entry and the files on disk
// can be made to disagree.
TEST_F(WorkEdition, DisagreementsBetweenFilesAndEntry) {
    // status 2, no file: the control file cannot be trusted.
    write_bytes(dir / "ed_cntl", build_cntl({{"123", -1, 4, 2}}));
    Opened o = open(1);
    EXPECT_EQ(o.error, code(2, 22));
    EXPECT_EQ(log.text(), "ed_open: inconsistency afs/ed_cntl\n");
    // status 0, but the file of the next number is there already.
    write_bytes(dir / "ed_cntl", build_cntl({{"123", -1, 4, 0}}));
    write_text(path(4), "stray");
    o = open(1);
    EXPECT_EQ(o.error, code(2, 4));
    EXPECT_EQ(read_text(path(4)), "stray");
    EXPECT_EQ(entry(), (Entry{"123", -1, 4, 0}));
}

// Dispose 3 leaves edition 1 as a relic, entry status 2.
TEST_F(WorkEdition, AWorkEditionInUseIsBusy) {
    Opened o = open(1);
    ASSERT_GE(o.fd, 0);
    int error = 0;
    ASSERT_EQ(close(o.fd, 3, &error), 0); // a relic, free to take
    {
        LockHolder writer(path(1));
        ASSERT_TRUE(writer.locked());
        // While another holder has the relic locked, taking it fails with code(2, 13) and the
        // entry is not changed.
        o = open(1);
        EXPECT_EQ(o.fd, -1);
        EXPECT_EQ(o.error, code(2, 13)) << "the relic is being written";
        EXPECT_EQ(entry(), (Entry{"123", -1, 1, 2}));
    }
    // Once the lock is released the same relic is reused (error -1) and completed with dispose 0,
    // giving status 1.
    o = open(1);
    ASSERT_GE(o.fd, 0);
    EXPECT_EQ(o.error, -1);
    ASSERT_EQ(close(o.fd, 0, &error), 1);
    {
        LockHolder writer(path(1));
        ASSERT_TRUE(writer.locked());
        // Refused with code(2, 13) before anything is changed: status stays 1 and edition 1 stays
        // 0600 rather than being closed.
        o = open(1); // closing a complete work edition that somebody still holds
        EXPECT_EQ(o.fd, -1);
        EXPECT_EQ(o.error, code(2, 13));
        EXPECT_EQ(entry(), (Entry{"123", -1, 1, 1}));
        EXPECT_EQ(mode_of(path(1)), 0600u);
    }
}

// Closework checks in this order: dispose range, then the directory and its entry for the name,
// then the entry's state, then the descriptor.
TEST_F(WorkEdition, CloseworkErrors) {
    int error = 0;
    EXPECT_EQ(close(0, 1, &error), -1);
    // No control file yet gives code(3, 6), the same as a control file without this name.
    EXPECT_EQ(error, code(3, 6)) << "no control file yet: no entry";
    TempDir elsewhere;
    const std::string gone = elsewhere / "not-there";
    // A directory that does not exist gives code(3, 10).
    EXPECT_EQ(ed_closework(gone.c_str(), "123", 0, 1, &error), -1);
    EXPECT_EQ(error, code(3, 10));
    ASSERT_EQ(ed_install(dir.c_str(), "456", &error), 0);
    EXPECT_EQ(close(0, 1, &error), -1);
    EXPECT_EQ(error, code(3, 6));
    // An entry without a reserved work edition gives code(3, 7).
    EXPECT_EQ(close(0, 1, &error, "456"), -1);
    EXPECT_EQ(error, code(3, 7));

    Opened o = open(0);
    ASSERT_GE(o.fd, 0);
    ASSERT_EQ(close(o.fd, 0, &error), 1); // complete

    // Another file's descriptor: refused, and the work edition becomes a relic.
    o = open(2, 0);
    ASSERT_GE(o.fd, 0);
    // A descriptor for another file, here ed_cntl, gives code(3, 4); closework leaves that
    // descriptor open.
    int other = ::open((dir / "ed_cntl").c_str(), O_RDONLY);
    EXPECT_EQ(close(other, 1, &error), -1);
    EXPECT_EQ(error, code(3, 4));
    EXPECT_EQ(entry(), (Entry{"123", -1, 1, 2}));
    EXPECT_GE(::fcntl(other, F_GETFD), 0) << "a foreign descriptor stays open";
    ::close(other);

    log.clear();
    // Descriptor -1 gives code(3, 2) and a log line from the failed fstat.
    EXPECT_EQ(close(-1, 1, &error), -1);
    EXPECT_EQ(error, code(3, 2));
    EXPECT_EQ(log.text(), "ed_close-FSTAT fd illegal ?: Bad file descriptor\n");

    // The work edition's file has gone.
    ::unlink(path(1).c_str());
    // With the edition file unlinked, the fstat of o.fd still works but the stat of the path
    // fails: code(3, 5), a log line, the entry unchanged, and the test closes o.fd itself.
    log.clear();
    EXPECT_EQ(close(o.fd, 1, &error), -1);
    EXPECT_EQ(error, code(3, 5));
    EXPECT_EQ(log.text(), "ed_close-STAT " + path(1) + ": No such file or directory\n");
    ::close(o.fd);
    EXPECT_EQ(entry(), (Entry{"123", -1, 1, 2}));
}

// SFKIT_FETCH_TRACE names a file that gets one line per fetched path, in call order; a new empty
// edition fetches nothing.
TEST_F(WorkEdition, FetchRunsForReusedAndCopiedFilesOnly) {
    TempDir traces;
    const std::string trace = traces / "trace";
    Env t("SFKIT_FETCH_TRACE", trace.c_str());
    Opened o = open(1); // created: nothing to fetch
    int error = 0;
    ASSERT_EQ(close(o.fd, 1, &error), 1);
    EXPECT_FALSE(exists(trace));

    // Only the source of the copy, path(1), is fetched; the new number 2 is fresh.
    o = open(1, 1); // created, copied from edition 1
    ASSERT_EQ(close(o.fd, 3, &error), 0);
    EXPECT_EQ(read_text(trace), path(1) + "\n");
    ::unlink(trace.c_str());

    // The reused relic is fetched before the copy source, so the trace lists path(2) and then
    // path(1).
    o = open(0, 0); // relic 2 reused (fetched), then copy of 1 (fetched)
    ASSERT_GE(o.fd, 0);
    EXPECT_EQ(read_text(trace), path(2) + "\n" + path(1) + "\n");
    ::close(o.fd);
}

// A failing command, a command that does not exist and an empty one all still let relic 1 be
// reused with error -1.
TEST_F(WorkEdition, FetchOutcomeIsIgnored) {
    Opened o = open(1);
    int error = 0;
    ASSERT_EQ(close(o.fd, 3, &error), 0);
    // Each Env lasts one loop pass, so every iteration replaces the fixture's command with one of
    // these.
    for (const char *cmd : {fetch_fail(), "/nonexistent/fetch", ""}) {
        Env f("SFKIT_FETCH_CMD", cmd);
        o = open(1);
        ASSERT_GE(o.fd, 0) << cmd;
        EXPECT_EQ(o.error, -1);
        ASSERT_EQ(close(o.fd, 3, &error), 0);
    }
}

TEST_F(WorkEdition, FetchGetsThePathAsOneWord) {
    // Quotes, command substitutions and a semicolon in the folder name would run commands if the
    // path reached a shell unquoted.
    TempDir odd("sfkit-ed 'q' $(touch INJECTED) `touch INJECTED2`;x ");
    TempDir traces;
    const std::string trace = traces / "trace";
    Env t("SFKIT_FETCH_TRACE", trace.c_str());
    // A file name is a plain name (refused otherwise); the folder may be anything.
    int edition = -1, error = 0;
    std::int64_t len = 0;
    // A file name with a blank and a semicolon is refused outright.
    EXPECT_EQ(ed_openwork(odd.c_str(), "12 3;touch INJECTED3", &edition, 1, &len, &error), -1);
    const char *file = "123";
    int fd = ed_openwork(odd.c_str(), file, &edition, 1, &len, &error);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ed_closework(odd.c_str(), file, fd, 3, &error), 0);
    edition = -1;
    fd = ed_openwork(odd.c_str(), file, &edition, 1, &len, &error);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(error, -1);
    ::close(fd);
    // The trace gets the whole odd path as one line.
    EXPECT_EQ(read_text(trace), odd / (std::string(file) + ".1") + "\n");
    // The INJECTED files are looked for in the working directory and in the odd folder.
    for (const char *n : {"INJECTED", "INJECTED2", "INJECTED3"}) {
        EXPECT_FALSE(exists(n)) << n;
        EXPECT_FALSE(exists(odd / n)) << n;
    }
}

// The locks are the open file's, not the process's: the writer's own process
// is kept out of a work edition being written as another process is, and its
// probe does not end the writer's lock when it closes its own descriptor.
TEST_F(WorkEdition, TheWritersOwnProcessIsKeptOutOfTheWorkEdition) {
    // ed_remove of edition 1, while this process holds its lock through o.fd, fails with code(4,
    // 4) and keeps the file.
    Opened o = open(0);
    ASSERT_GE(o.fd, 0);
    int error = 0;
    EXPECT_EQ(ed_remove(dir.c_str(), "123", 1, &error), -1);
    EXPECT_EQ(error, code(4, 4));
    EXPECT_TRUE(exists(path(1)));
    {
        // A lock by another holder still fails afterwards, so the probe inside ed_remove left the
        // writer's lock in place.
        LockHolder other(path(1));
        EXPECT_FALSE(other.locked()) << "the probe ended the writer's lock";
    }
    put(o.fd, "kept");
    EXPECT_EQ(close(o.fd, 1, &error), 1);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(read_text(path(1)), "kept");
}

} // namespace
