// Installing names, removing editions, ed_info, setting entries by hand with
// ed_maint and ed_domaint, and the listing of ed_displ_cntl.
#include "edition_support.hpp"

#include <gmock/gmock.h>

using namespace edtest;
using ::testing::HasSubstr;

namespace {

// Each test gets its own temporary directory, SFKIT_FETCH_CMD held at fetch_ok() for the test's
// lifetime, and a Log whose text DomaintMessages checks.
class Maintenance : public ::testing::Test {
  protected:
    TempDir dir;
    Env fetch{"SFKIT_FETCH_CMD", fetch_ok()};
    Log log;

    std::string path(int edition, const char *file = "123") {
        return dir / (std::string(file) + "." + std::to_string(edition));
    }
    // Closed editions 1..closed and, with `work_dispose`, a work edition after
    // them closed with that disposition.
    void editions(int closed, int work_dispose = -1, const char *file = "123") {
        int error = 0;
        // In a fresh directory, each open with flag 1 gets the next number and each close with
        // dispose 1 makes it the newest closed edition, so the i-th close must return i. Callers
        // that already have editions pass closed = 0.
        for (int i = 1; i <= closed; ++i) {
            int edition = -1;
            std::int64_t len;
            int fd = ed_openwork(dir.c_str(), file, &edition, 1, &len, &error);
            EXPECT_GE(fd, 0);
            std::string s = "edition " + std::to_string(i);
            EXPECT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
            EXPECT_EQ(ed_closework(dir.c_str(), file, fd, 1, &error), i);
        }
        // The default -1 stops here. The dispositions the tests pass are 0, 1 and 3, which leave a
        // status 1 work edition, a closed edition and a status 2 relic respectively, as the Entry
        // checks after each call show.
        if (work_dispose < 0) return;
        int edition = -1;
        std::int64_t len;
        int fd = ed_openwork(dir.c_str(), file, &edition, 1, &len, &error);
        EXPECT_GE(fd, 0);
        EXPECT_GE(ed_closework(dir.c_str(), file, fd, work_dispose, &error), 0);
    }
    Entry entry(const char *file = "123") {
        // A missing entry fails the expectation but still returns a default Entry, so the caller's
        // comparison fails instead of the test stopping.
        auto e = entry_on_disk(dir, file);
        EXPECT_TRUE(e.has_value()) << file;
        return e.value_or(Entry{});
    }
    // Returns what ed_displ_cntl printed for pattern id and checks its return code. DisplayFormats
    // shows that code is 0 with nothing to list, 2 when entries are listed and 1 when the pattern
    // matches none.
    std::string shown(const char *id, int all, int expect_rc) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(ed_displ_cntl(dir.c_str(), id, all), expect_rc) << id;
        return ::testing::internal::GetCapturedStdout();
    }
};

// A second install of the same name fails with code(1,1), and a plain file already using the name
// fails with code(1,2). Neither refusal changes ed_cntl, and a successful install leaves it
// read-only (0400).
TEST_F(Maintenance, InstallOnceWithoutConflict) {
    int error = 0;
    EXPECT_EQ(ed_install(dir.c_str(), "123", &error), 0);
    Bytes b = read_bytes(dir / "ed_cntl");
    EXPECT_EQ(ed_install(dir.c_str(), "123", &error), -1);
    EXPECT_EQ(error, code(1, 1));
    write_text(dir / "456", "plain");
    EXPECT_EQ(ed_install(dir.c_str(), "456", &error), -1);
    EXPECT_EQ(error, code(1, 2));
    EXPECT_EQ(read_bytes(dir / "ed_cntl"), b);
    const std::string gone = dir / "missing";
    // A directory that does not exist gives code(1,4), the same code the bad file names get in the
    // next test.
    EXPECT_EQ(ed_install(gone.c_str(), "123", &error), -1);
    EXPECT_EQ(error, code(1, 4));
    EXPECT_EQ(mode_of(dir / "ed_cntl"), 0400u);
}

TEST_F(Maintenance, FileNamesLeadingOutOfTheFolderAreRefusedLikeMissingOnes) {
    const std::string inner = dir / "inner";
    ASSERT_EQ(::mkdir(inner.c_str(), 0700), 0);
    int error = 0, last = 0, work = 0, edition = -1;
    std::int64_t len = 0;
    // Each name is empty or contains a slash or a space. All three routines refuse them, and
    // install does so with the same code it gives for a missing directory.
    for (const char *file : {"../123", "1/2", "", "12 3"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(ed_openwork(inner.c_str(), file, &edition, 1, &len, &error), -1);
        EXPECT_EQ(error, code(2, 17));
        EXPECT_EQ(ed_install(inner.c_str(), file, &error), -1);
        EXPECT_EQ(error, code(1, 4));
        EXPECT_EQ(ed_info(inner.c_str(), file, &last, &work), -2);
    }
    // The routines work inside inner, so "../123" would land in dir; the absence of dir/ed_cntl
    // and dir/123.1 shows nothing was created outside the folder.
    EXPECT_FALSE(exists(dir / "ed_cntl"));
    EXPECT_FALSE(exists(dir / "123.1"));
}

TEST_F(Maintenance, InfoReportsLastClosedAndWorkEdition) {
    int lc = 0, we = 0;
    // Without a control file ed_info answers -1, the same answer it gives for a name missing from
    // an existing file ("4" below).
    EXPECT_EQ(ed_info(dir.c_str(), "123", &lc, &we), -1);
    // Entries are {name, last closed, count, status}, the same order as Entry. ed_info's work
    // value is -1 for status 0, the count (5) for status 1 and -2 for status 2. Last closed is
    // passed through unchanged, even when it is -1.
    write_bytes(dir / "ed_cntl", build_cntl({{"1", 4, 5, 0}, {"2", 4, 5, 1}, {"3", -1, 5, 2}}));
    struct Case {
        const char *name;
        int last_closed, work;
    };
    for (Case c : {Case{"1", 4, -1}, Case{"2", 4, 5}, Case{"3", -1, -2}}) {
        EXPECT_EQ(ed_info(dir.c_str(), c.name, &lc, &we), 0);
        EXPECT_EQ(lc, c.last_closed) << c.name;
        EXPECT_EQ(we, c.work) << c.name;
    }
    EXPECT_EQ(ed_info(dir.c_str(), "4", &lc, &we), -1);
    // Three bytes are fewer than the 12 an empty control file has (see DisplayFormats), and
    // ed_info rejects them with -2.
    write_bytes(dir / "ed_cntl", Bytes{1, 2, 3});
    EXPECT_EQ(ed_info(dir.c_str(), "1", &lc, &we), -2);
}

// Four closed editions give last closed 4 and count 5. None of the removals below lowers the
// count, which stays 5 and later 6.
TEST_F(Maintenance, RemoveClosedEditions) {
    editions(4);
    EXPECT_EQ(entry(), (Entry{"123", 4, 5, 0}));
    int error = 0;
    EXPECT_EQ(ed_remove(dir.c_str(), "123", 2, &error), 0); // an older one: no change
    EXPECT_FALSE(exists(path(2)));
    EXPECT_EQ(entry(), (Entry{"123", 4, 5, 0}));
    EXPECT_EQ(ed_remove(dir.c_str(), "123", 2, &error), -1);
    EXPECT_EQ(error, code(4, 3));
    EXPECT_EQ(ed_remove(dir.c_str(), "123", 4, &error), 0); // the newest: down to 3
    EXPECT_EQ(entry(), (Entry{"123", 3, 5, 0}));
    EXPECT_EQ(ed_remove(dir.c_str(), "123", 3, &error), 0); // skips the missing 2
    EXPECT_EQ(entry(), (Entry{"123", 1, 5, 0}));
    ::unlink(path(1).c_str());
    EXPECT_EQ(ed_remove(dir.c_str(), "123", 1, &error), -1);
    EXPECT_EQ(error, code(4, 5)) << "the newest closed edition has no file";
    editions(0, 1); // edition 5 closed
    EXPECT_EQ(entry(), (Entry{"123", 5, 6, 0}));
    // Editions 1 to 4 are all gone, so removing the only closed one leaves last closed at -1 while
    // the count stays 6.
    EXPECT_EQ(ed_remove(dir.c_str(), "123", 5, &error), 0);
    EXPECT_EQ(entry(), (Entry{"123", -1, 6, 0}));
}

TEST_F(Maintenance, RemoveErrors) {
    int error = 0;
    // Edition 0 is refused with code(4,2) while edition 1 gets code(4,1) for the missing control
    // file, so the number is checked before the control file.
    EXPECT_EQ(ed_remove(dir.c_str(), "123", 0, &error), -1);
    EXPECT_EQ(error, code(4, 2));
    EXPECT_EQ(ed_remove(dir.c_str(), "123", 1, &error), -1);
    EXPECT_EQ(error, code(4, 1));
    editions(2);
    Bytes b = read_bytes(dir / "ed_cntl");
    // With editions 1 and 2 closed and count 3, a negative number, 0, the unissued count 3 and
    // anything beyond it all give code(4,2), and the control file stays byte-identical.
    for (int e : {-3, 0, 3, 4}) {
        EXPECT_EQ(ed_remove(dir.c_str(), "123", e, &error), -1) << e;
        EXPECT_EQ(error, code(4, 2)) << e;
    }
    EXPECT_EQ(read_bytes(dir / "ed_cntl"), b);
    // A name absent from an installed directory gives code(4,1), as an uninstalled directory did;
    // a missing directory gives code(4,8).
    EXPECT_EQ(ed_remove(dir.c_str(), "9", 1, &error), -1);
    EXPECT_EQ(error, code(4, 1));
    const std::string gone = dir / "missing";
    EXPECT_EQ(ed_remove(gone.c_str(), "123", 1, &error), -1);
    EXPECT_EQ(error, code(4, 8));
}

TEST_F(Maintenance, RemoveWorkEditions) {
    int error = 0;
    editions(1, 0); // complete work edition 2
    // Status 1 with count 2 means the work edition carries the count's own number.
    EXPECT_EQ(entry(), (Entry{"123", 1, 2, 1}));
    // Removing a status 1 work edition deletes its file and moves the count past it (2 to 3).
    // Removing a relic further down keeps count 3, so the next work edition is 3 again.
    EXPECT_EQ(ed_remove(dir.c_str(), "123", 2, &error), 0);
    EXPECT_FALSE(exists(path(2)));
    EXPECT_EQ(entry(), (Entry{"123", 1, 3, 0})) << "a complete edition's number is spent";

    editions(0, 3); // relic 3
    EXPECT_EQ(entry(), (Entry{"123", 1, 3, 2}));
    EXPECT_EQ(ed_remove(dir.c_str(), "123", 3, &error), 0);
    EXPECT_EQ(entry(), (Entry{"123", 1, 3, 0})) << "a relic's number is given out again";

    editions(0, 3); // relic 3, being written by another process
    Bytes b = read_bytes(dir / "ed_cntl");
    {
        // While another holder keeps relic 3 locked, remove fails with code(4,4) and changes
        // neither the file nor ed_cntl. The lock is released when this block ends.
        LockHolder writer(path(3));
        ASSERT_TRUE(writer.locked());
        EXPECT_EQ(ed_remove(dir.c_str(), "123", 3, &error), -1);
        EXPECT_EQ(error, code(4, 4));
        EXPECT_TRUE(exists(path(3)));
        EXPECT_EQ(read_bytes(dir / "ed_cntl"), b);
    }

    ::unlink(path(3).c_str()); // the entry says there is one, the directory does not
    EXPECT_EQ(ed_remove(dir.c_str(), "123", 3, &error), -1);
    EXPECT_EQ(error, code(4, 5));
}

// Each case breaks one rule while the earlier rules hold, which pins down the order of the checks.
// ed_count 0 gives -20, last_closed 0 or -2 gives -21, status 3 or -1 gives -22, and last_closed 2
// or 3 with count 2 gives -23.
TEST_F(Maintenance, MaintParameterChecksInOrder) {
    struct Case {
        int ed_count, last_closed, status, rc;
    };
    for (Case c : {Case{0, 5, 9, -20}, Case{2, 0, 9, -21}, Case{2, -2, 0, -21}, Case{2, 1, 3, -22},
                   Case{2, 1, -1, -22}, Case{2, 2, 0, -23}, Case{2, 3, 0, -23}}) {
        int error = 7;
        EXPECT_EQ(ed_maint(dir.c_str(), "123", c.ed_count, c.last_closed, c.status, &error), c.rc);
        EXPECT_EQ(error, 0);
    }
    // On each of these returns error was reset from 7 to 0 and ed_cntl was never created. With
    // valid parameters, the missing control file then gives -25.
    EXPECT_FALSE(exists(dir / "ed_cntl"));
    int error = 0;
    EXPECT_EQ(ed_maint(dir.c_str(), "123", 2, 1, 0, &error), -25);
}

TEST_F(Maintenance, MaintRefusesWhatTheFilesContradict) {
    editions(2); // l = 2, c = 3
    int error = 0;
    Bytes b = read_bytes(dir / "ed_cntl");
    // No file 123.5 exists for the requested last closed edition, so maint fails with -26 and
    // reports ENOENT through error.
    EXPECT_EQ(ed_maint(dir.c_str(), "123", 6, 5, 0, &error), -26);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(ed_maint(dir.c_str(), "123", 3, 2, 1, &error), -27);
    EXPECT_EQ(ed_maint(dir.c_str(), "123", 4, 1, 0, &error), -28) << "edition 2 lies between";
    EXPECT_EQ(ed_maint(dir.c_str(), "123", 2, 1, 0, &error), -29) << "edition 2 at the new count";
    // None of these refusals rewrites ed_cntl or loosens its read-only mode.
    EXPECT_EQ(read_bytes(dir / "ed_cntl"), b);
    EXPECT_EQ(mode_of(dir / "ed_cntl"), 0400u);

    editions(0, 3); // relic 3, being written by another process
    // Relic 3 stays locked until the test ends. Maint therefore fails with -31 and the entry keeps
    // its relic status, count 3.
    LockHolder writer(path(3));
    ASSERT_TRUE(writer.locked());
    EXPECT_EQ(ed_maint(dir.c_str(), "123", 5, 2, 0, &error), -31);
    EXPECT_EQ(entry(), (Entry{"123", 2, 3, 2}));
}

TEST_F(Maintenance, MaintSetsTheEntryAndThePermissions) {
    editions(2);
    // The last closed edition is made writable first so that maint's reset of it to 0400 can be
    // seen.
    int error = 7;
    ::chmod(path(2).c_str(), 0644);
    // Count 5 is accepted with status 0 even though numbers 3 and 4 were never issued and have no
    // files.
    EXPECT_EQ(ed_maint(dir.c_str(), "123", 5, 2, 0, &error), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(entry(), (Entry{"123", 2, 5, 0}));
    EXPECT_EQ(mode_of(path(2)), 0400u);

    // With a file at the count, status 2 is accepted and maint makes that file writable (0600).
    // The next openwork then takes it over under number 5.
    write_text(path(5), "recovered", 0400);
    EXPECT_EQ(ed_maint(dir.c_str(), "123", 5, 2, 2, &error), 0);
    EXPECT_EQ(entry(), (Entry{"123", 2, 5, 2}));
    EXPECT_EQ(mode_of(path(5)), 0600u);
    int edition = -1;
    std::int64_t len;
    int fd = ed_openwork(dir.c_str(), "123", &edition, 1, &len, &error);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(error, -1) << "taken over as a relic";
    EXPECT_EQ(edition, 5);
    ::close(fd);
}

// ed_domaint prints one stdout line per failure, leaves ed_maint's code in error and returns -1.
// Repeating the install-and-set call prints an already-installed line but still returns 0.
TEST_F(Maintenance, DomaintMessages) {
    int error = 0;
    ::testing::internal::CaptureStdout();
    // Valid parameters on an uninstalled directory give -25, but ed_count 0 gives -20 there, so
    // parameters are checked before installation.
    EXPECT_EQ(ed_domaint(dir.c_str(), "123", 1, -1, 3, &error), -1);
    EXPECT_EQ(error, -25);
    EXPECT_EQ(ed_domaint(dir.c_str(), "123", 0, -1, 3, &error), -1);
    EXPECT_EQ(error, -20);
    EXPECT_EQ(ed_domaint(dir.c_str(), "123", 1, -1, 0, &error), 0); // installs, then sets
    EXPECT_EQ(error, 0);
    EXPECT_EQ(ed_domaint(dir.c_str(), "123", 1, -1, 0, &error), 0);
    write_text(dir / "456", "plain");
    // A plain file under the name makes the install step fail; error is -24, and the message
    // carries the install error in hex.
    EXPECT_EQ(ed_domaint(dir.c_str(), "456", 1, -1, 0, &error), -1);
    EXPECT_EQ(error, -24);
    EXPECT_EQ(ed_domaint(dir.c_str(), "123", 3, 1, 5, &error), -1); // maint with status 2
    EXPECT_EQ(error, -26);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string expected = "do_edmaint: edition facility not installed\n"
                                 "do_edmaint: parameter ed_count illegal\n"
                                 "do_edmaint: edition for file 123 already installed in " +
                                 dir.path() +
                                 "\n"
                                 "do_edmaint: install edition failed - 23010002\n"
                                 "do_edmaint: there is no last closed edition\n";
    EXPECT_EQ(out, expected);
    EXPECT_THAT(log.text(), HasSubstr("do_edmaint: edition facility not installed\n"));
    EXPECT_THAT(log.text(), HasSubstr("do_edmaint: install edition failed - 23010002\n"));
    // Only the successful calls changed ed_cntl, leaving last closed -1, count 1, status 0.
    EXPECT_EQ(entry(), (Entry{"123", -1, 1, 0}));

    // A four-byte control file is reported as illegal before anything else is tried.
    write_bytes(dir / "ed_cntl", Bytes{0, 0, 0, 40});
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ed_domaint(dir.c_str(), "123", 2, 1, 3, &error), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "do_edmaint: contents of file 'ed_cntl' illegal\n");
}

// With all = 1 the listing adds summary lines: the entry count, the total length and the pointer
// to the last entry.
TEST_F(Maintenance, DisplayFormats) {
    const std::string d = dir.path();
    EXPECT_EQ(shown("*", 1, 0), "no edition files installed for directory " + d + "\n");
    write_bytes(dir / "ed_cntl", build_cntl({}));
    EXPECT_EQ(shown("*", 0, 0), "\nDisplay of Editions in directory " + d +
                                    ":\nthere are no edition files in directory " + d + "\n");
    // An empty control file is 12 bytes long and its last-entry pointer is -1.
    EXPECT_EQ(shown("*", 1, 0), "\nDisplay of Editions in directory " + d +
                                    ":\n\nnumber of entries = 0, total length = 12\n"
                                    "(pointer to last entry = -1)\n"
                                    "there are no edition files\n");

    // The pointer lines give entry offsets 0, 20 and 44. The "100" and "3" entries take 20 bytes
    // and "20000" takes 24, so 12 + 20 + 24 + 20 = 76, the total length shown.
    write_bytes(dir / "ed_cntl",
                build_cntl({{"100", 1, 2, 0}, {"20000", -1, 1, 2}, {"3", 7, 8, 1}}));
    // Status 0 prints "no working edition", status 1 "working edition exists" and status 2 "relic
    // of working edition". A last closed of -1 prints "no closed edition".
    EXPECT_EQ(shown("*", 1, 2), "\nDisplay of Editions in directory " + d +
                                    ":\n\nnumber of entries = 3, total length = 76\n"
                                    "(pointer to last entry = 44)\n"
                                    "\nList of Entries:\n"
                                    "\n100:\nlast closed = 1, no working edition, count = 2\n"
                                    "(pointer to preceding entry = -1)\n"
                                    "\n20000: \nno closed edition, relic of working edition, "
                                    "count = 1\n"
                                    "(pointer to preceding entry = 0)\n"
                                    "\n3:\nlast closed = 7, working edition exists, count = 8\n"
                                    "(pointer to preceding entry = 20)\n");
    EXPECT_EQ(shown("*", 0, 2), "\nDisplay of Editions in directory " + d +
                                    ":\n"
                                    "\n100:\nlast closed = 1, no working edition, count = 2\n"
                                    "\n20000: \nno closed edition, relic of working edition, "
                                    "count = 1\n"
                                    "\n3:\nlast closed = 7, working edition exists, count = 8\n");
    // "2*" matches names beginning with 2 and "3" matches that name alone. "2000" does not match
    // "20000", so the call returns 1 with a no-match line.
    EXPECT_EQ(shown("2*", 0, 2), "\nDisplay of Editions in directory " + d +
                                     ":\n"
                                     "\n20000: \nno closed edition, relic of working edition, "
                                     "count = 1\n");
    EXPECT_EQ(shown("3", 0, 2), "\nDisplay of Editions in directory " + d +
                                    ":\n"
                                    "\n3:\nlast closed = 7, working edition exists, count = 8\n");
    EXPECT_EQ(shown("2000", 1, 1), "\nDisplay of Editions in directory " + d +
                                       ":\n\nnumber of entries = 3, total length = 76\n"
                                       "(pointer to last entry = 44)\n"
                                       "no match for 2000 in directory " +
                                       d + "\n");
}

} // namespace
