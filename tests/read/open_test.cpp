// ddopen and ddclose: argument checks, the descriptor table and its handles,
// the errors of the open, and the release of everything a failed open took.
#include "read_support.hpp"

#include "read/descriptors.hpp"

#include <sfkit/container.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace sfkit::test {
namespace {

// Packs a ddopen error code: 33 goes in the top byte (the package value ddopen stores in a slot),
// routine 1 in the next byte and the number below. For example, open_code(8) is 0x21010008, the
// value the tests compare with ddopen's return.
constexpr int open_code(int number) {
    return (33 << 24) | (1 << 16) | number;
}
// Uses the same packing with routine 2, which is what ddclose answers; close_code(1) is
// 0x21020001.
constexpr int close_code(int number) {
    return (33 << 24) | (2 << 16) | number;
}

// Counts the container ids that is_sfid_legal accepts across all SFRW_MAXOPEN ids, so a test can
// see whether an open left a mapping behind.
int container_slots_in_use() {
    int n = 0;
    for (int sfid = 0; sfid < SFRW_MAXOPEN; ++sfid) n += is_sfid_legal(sfid) ? 1 : 0;
    return n;
}

// Counts descriptor slots whose package is nonzero. A cleared slot holds package 0, so this is the
// number of handles held by either family.
int table_slots_in_use() {
    int n = 0;
    for (const auto &d : descr::diagctrl()) n += d.package != 0 ? 1 : 0;
    return n;
}

// Each test gets a private site holding the cached shotfile XYZ 30123. It must leave both the
// descriptor table and the container ids empty, which TearDown checks.
class OpenTest : public ::testing::Test {
  protected:
    ReadSite site;
    // Eighteen dots and a NUL. ddopen writes an 18-character time text here, so a test can see
    // whether the text was written.
    char time[19] = "..................";

    // The cache path has the form <EXP>/<DIAG><shot>, so open(30123, ...) finds this file without
    // a fetch.
    void SetUp() override { site.put_cache("KYRD/XYZ30123", ReadSite::shotfile("XYZ", 30123)); }
    void TearDown() override {
        // Nothing may stay open between tests.
        EXPECT_EQ(table_slots_in_use(), 0);
        EXPECT_EQ(container_slots_in_use(), 0);
    }

    // ddopen of KYRD:XYZ, quietly; the error code.
    int open(int shot, int edition, int *ref, const char *exp = "KYRD", const char *diag = "XYZ") {
        // Starts at -1 so that a write of the error code is visible; the return value is what the
        // tests compare.
        int error = -1;
        Capture quiet(2);
        return ddopen(&error, exp, diag, shot, edition, ref, time);
    }
    int close(int ref) {
        int error = -1;
        return ddclose(&error, ref);
    }
};

TEST_F(OpenTest, OpensACachedFileFillsTheSlotAndCloses) {
    // With TZ set to UTC, the time text does not depend on the host's zone; tzset makes the C
    // library pick up the change.
    ScopedEnv tz("TZ", "UTC");
    tzset();
    int ref = -1;
    // Lower-case names are accepted; the slot below holds them in upper case.
    ASSERT_EQ(open(30123, 0, &ref, "kyrd", "xyz"), 0);
    // The first handle is (0 << 24) + 321, with the slot index in the top byte.
    EXPECT_EQ(ref, 321);
    EXPECT_STREQ(time, " 1Jan1970;00:00:00");
    EXPECT_GE(ww_get_sfid(ref), 0);
    diag_descr *slot = nullptr;
    // ww_get_sfiddg returns the same container id as ww_get_sfid and also hands back the slot
    // pointer.
    EXPECT_EQ(ww_get_sfiddg(ref, &slot), ww_get_sfid(ref));
    ASSERT_EQ(slot, &descr::diagctrl()[0]);
    EXPECT_EQ(slot->descr_nr, 0);
    EXPECT_EQ(slot->package, 33);
    EXPECT_EQ(slot->SYS, 789);
    EXPECT_EQ(slot->SF_level, 0);
    EXPECT_EQ(slot->shotnr, 30123);
    EXPECT_EQ(slot->ed, -1); // no edition: stored as -1
    EXPECT_STREQ(slot->exp, "KYRD");
    EXPECT_STREQ(slot->diag, "XYZ");
    EXPECT_EQ(slot->IO.num_objs, 2);
    EXPECT_EQ(slot->ec.diaref, 0);
    EXPECT_EQ(close(ref), 0);
    // After the close, the handle no longer resolves to a container.
    EXPECT_EQ(ww_get_sfid(ref), -1);
    EXPECT_EQ(close(ref), close_code(1)); // already closed
    EXPECT_EQ(close(0), close_code(1));
}

TEST_F(OpenTest, TimeTextOfAKnownDate) {
    ScopedEnv tz("TZ", "UTC");
    tzset();
    site.put_cache("KYRD/XYZ30124",
                   ReadSite::shotfile("XYZ", 30124, 1330956429)); // 2012-03-05 14:07:09
    int ref = 0;
    // Holds 23 x's and a NUL, more than 19 bytes, so the test can see that the C form puts a NUL
    // right after the 18 characters.
    char longer[24] = "xxxxxxxxxxxxxxxxxxxxxxx";
    int error = -1;
    {
        Capture quiet(2);
        ASSERT_EQ(ddopen(&error, "KYRD", "XYZ", 30124, 0, &ref, longer), 0);
    }
    EXPECT_STREQ(longer, " 5Mar2012;14:07:09"); // a NUL follows in a longer buffer
    close(ref);
    // A Fortran buffer of exactly 18 characters gets no NUL.
    char exact[19];
    std::memset(exact, '#', sizeof exact);
    int shot = 30124, ed = 0;
    {
        Capture quiet(2);
        // ddopen_ is the Fortran form, with hidden lengths 4, 3 and 18 after the arguments. With a
        // time length of exactly 18, the 19th byte keeps its '#'.
        ASSERT_EQ(ddopen_(&error, "KYRD", "XYZ", &shot, &ed, &ref, exact, 4, 3, 18), 0);
    }
    EXPECT_EQ(std::string(exact, 19), " 5Mar2012;14:07:09#");
    close(ref);
}

TEST_F(OpenTest, ArgumentLengthsAreCheckedFirst) {
    // Each case passes explicit lengths to ddopen_, so the length checks are reached without
    // changing the strings.
    struct Case {
        const char *exp;
        int exp_l;
        const char *diag;
        int diag_l;
        int time_l;
        int code;
    } cases[] = {
        {"KY", 2, "XYZ", 3, 18, open_code(1)},
        {"KYRDKYRDK", 9, "XYZ", 3, 18, open_code(1)},
        {"KY", 2, "XY", 2, 10, open_code(1)}, // the experiment is looked at first
        {"KYRD", 4, "XYZW", 4, 18, open_code(2)},
        {"KYRD", 4, "XY", 2, 18, open_code(2)},
        {"KYRD", 4, "XYZ", 3, 17, open_code(19)},
        {"KYRD    ", 8, "XYZ", 3, 18, 0}, // trailing blanks pass and are dropped
    };
    for (const Case &c : cases) {
        int error = -1, shot = 30123, ed = 0, ref = -1;
        char t[32];
        int rc;
        {
            Capture quiet(2);
            rc = ddopen_(&error, c.exp, c.diag, &shot, &ed, &ref, t, c.exp_l, c.diag_l, c.time_l);
        }
        EXPECT_EQ(error, c.code) << c.exp << "/" << c.diag;
        // The Fortran form returns 1 on any failure and 0 on success, while error carries the
        // packed code.
        EXPECT_EQ(rc, c.code != 0 ? 1 : 0);
        if (c.code != 0)
            EXPECT_EQ(ref, 0);
        else
            close(ref);
    }
}

TEST_F(OpenTest, SixteenSlotsThenErrorEightAndLowestSlotReuse) {
    std::vector<int> refs;
    // Sixteen opens fill the table. Each handle carries its slot index in the top byte, so slot i
    // gives (i << 24) + 321.
    for (int i = 0; i < 16; ++i) {
        int ref = 0;
        ASSERT_EQ(open(30123, 0, &ref), 0) << i;
        EXPECT_EQ(ref, (i << 24) + 321);
        refs.push_back(ref);
    }
    int ref = -1;
    // The seventeenth open finds no free slot, giving error 8 and ref 0.
    EXPECT_EQ(open(30123, 0, &ref), open_code(8));
    EXPECT_EQ(ref, 0);
    EXPECT_EQ(container_slots_in_use(), 16); // the 17th released its mapping

    EXPECT_EQ(close(refs[4]), 0);
    // Slot 4 is the only free one, so the reopen gets (4 << 24) + 321 = 67109185.
    ASSERT_EQ(open(30123, 0, &ref), 0);
    EXPECT_EQ(ref, 67109185);
    refs[4] = ref;
    for (int r : refs) EXPECT_EQ(close(r), 0);
}

TEST_F(OpenTest, HandleLookupFollowsTheSlotsHandle) {
    int ref = 0;
    ASSERT_EQ(open(30123, 0, &ref), 0);
    const int sfid = ww_get_sfid(ref);
    // Each case names a handle; only the exact value stored in an occupied read slot resolves.
    struct Case {
        int handle;
        int expect;
    } cases[] = {
        {0, -1},
        {ref, sfid},
        {ref + 1, -1},          // the slot holds another value
        {(1 << 24) + 321, -1},  // a free slot
        {(16 << 24) + 321, -1}, // beyond the table
        {-(1 << 24) + 321, -1}, // negative index
        {543, -1},              // slot 0's write handle while it holds a read handle
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ww_get_sfid(c.handle), c.expect) << c.handle;
        // Starts as a non-null pointer, so the check below sees that a failed lookup writes
        // nullptr and a good one writes the slot.
        diag_descr *slot = reinterpret_cast<diag_descr *>(1);
        EXPECT_EQ(ww_get_sfiddg(c.handle, &slot), c.expect);
        EXPECT_EQ(slot != nullptr, c.expect >= 0);
    }
    EXPECT_EQ(close(ref), 0);
}

TEST_F(OpenTest, AStaleHandleIsRejectedOnceItsSlotHoldsAnother) {
    int ref = 0;
    ASSERT_EQ(open(30123, 0, &ref), 0);
    ASSERT_EQ(close(ref), 0);
    // The write family takes slot 0 meanwhile.
    diag_descr &slot = descr::diagctrl()[0];
    // Fills slot 0 by hand as the write family would, with write handle 543.
    slot.package = descr::write_package;
    slot.SYS = descr::write_sys;
    slot.diaref = descr::make_handle(0, descr::Family::write);
    slot.sfid = 77;
    // The old read handle 321 names slot 0, but the slot now stores 543, so the old handle
    // resolves to nothing.
    EXPECT_EQ(ww_get_sfid(ref), -1);
    EXPECT_EQ(close(ref), close_code(1));
    EXPECT_EQ(ww_get_sfid(543), 77);
    // ddclose refuses the write handle and leaves its slot alone.
    EXPECT_EQ(close(543), close_code(1));
    EXPECT_EQ(slot.package, descr::write_package);
    EXPECT_EQ(slot.sfid, 77);
    // Cleared by hand, since ddclose leaves the slot alone; otherwise TearDown would count it.
    descr::clear_slot(slot);
}

TEST_F(OpenTest, VersionsOtherThanFourAreRefused) {
    struct Case {
        int version;
        int code;
    } cases[] = {{0, open_code(14)},
                 {1, open_code(14)},
                 {2, open_code(26)},
                 {3, open_code(26)},
                 {5, open_code(14)}};
    for (const Case &c : cases) {
        // Each version gets its own shot number, 30200 plus the version, and its own cache file,
        // so the cases share no file.
        fixtures::Shotfile sf("XYZ", 30200 + c.version);
        sf.version(static_cast<std::int16_t>(c.version));
        site.put_cache("KYRD/XYZ3020" + std::to_string(c.version), sf.bytes());
        int ref = -1;
        EXPECT_EQ(open(30200 + c.version, 0, &ref), c.code) << c.version;
        // A refused file leaves ref at 0.
        EXPECT_EQ(ref, 0);
    }
}

TEST_F(OpenTest, HeaderAreaBeyondTheFileIsAReadError) {
    fixtures::Shotfile sf("XYZ", 30300);
    // Moves the diagnostic header to 1 << 20, far past the end of the file's bytes.
    sf.diagnostic().address(1 << 20);
    site.put_cache("KYRD/XYZ30300", sf.bytes());
    int ref = -1;
    EXPECT_EQ(open(30300, 0, &ref), open_code(11));
}

TEST_F(OpenTest, AFileTooShortForTheContainerIsAnInternalError) {
    // Forty zero bytes, too short for the container.
    site.put_cache("KYRD/XYZ30301", fixtures::Bytes(40, 0));
    int ref = -1;
    EXPECT_EQ(open(30301, 0, &ref), open_code(28));
}

TEST_F(OpenTest, AMissingFileIsReportedAfterTheFetch) {
    int ref = -1;
    // Shot 30999 is in no cache, archive or tape of the site, so the fetch finds nothing and the
    // open answers error 22.
    EXPECT_EQ(open(30999, 0, &ref), open_code(22));
    EXPECT_EQ(ref, 0);
}

TEST_F(OpenTest, AShortFetchedFileIsErrorTen) {
    // Only a 50-byte tape copy exists; the fetch gets it, and the open then rejects it with error
    // 10.
    site.put_tape("/u/kyrd/shots/3040/L1/XYZ/30400", fixtures::Bytes(50, 1));
    int ref = -1;
    EXPECT_EQ(open(30400, 0, &ref), open_code(10));
}

TEST_F(OpenTest, AnUnreadableEditionControlIsErrorTwentySeven) {
    // Puts a directory where the edition control file is expected, so the path exists but cannot
    // be read as a file.
    std::filesystem::create_directories(site.cell() + "/u/kyrd/shots/3012/L1/XYZ/ed_cntl");
    int ref = -1;
    EXPECT_EQ(open(30123, 0, &ref), open_code(27));
}

// Drops the capabilities that let the super-user read any file.
bool drop_file_read_override() {
    // Version 3 of the header takes two data structs, covering 64 capability bits; pid 0 means the
    // calling thread.
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &head, data) != 0) return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        // cap / 32 picks the struct and cap % 32 the bit in it. Clearing the permitted bit as well
        // keeps the process from raising the capability again.
        data[cap / 32].effective &= ~(1u << (cap % 32));
        data[cap / 32].permitted &= ~(1u << (cap % 32));
    }
    return syscall(SYS_capset, &head, data) == 0;
}

TEST_F(OpenTest, AFileThatMayNotBeReadIsErrorTwentyThree) {
    const std::string rel = "/u/kyrd/shots/3050/L1/XYZ/30500";
    // The file exists in both archive and tape, and chmod to mode 0 makes the copy unreadable.
    site.put_archive(rel, ReadSite::shotfile("XYZ", 30500));
    site.put_tape(rel, ReadSite::shotfile("XYZ", 30500));
    chmod((site.cell() + rel).c_str(), 0);
    // In a child, which may give up the super-user's overrides for itself.
    pid_t pid = fork();
    if (pid == 0) {
        // Exit code 100 tells the parent the capabilities could not be dropped, as opposed to 1
        // for a wrong result.
        if (!drop_file_read_override()) _exit(100);
        int ref = -1;
        _exit(open(30500, 0, &ref) == open_code(23) && ref == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // In that case the test cannot run here, so it is skipped rather than failed.
    if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "capabilities cannot be dropped here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(OpenTest, FailedOpensLeaveNothingBehind) {
    fixtures::Shotfile v3("XYZ", 30203);
    v3.version(3);
    site.put_cache("KYRD/XYZ30203", v3.bytes());
    fixtures::Shotfile far("XYZ", 30300);
    far.diagnostic().address(1 << 20);
    site.put_cache("KYRD/XYZ30300", far.bytes());
    site.put_cache("KYRD/XYZ30301", fixtures::Bytes(40, 0));
    // Records the number of open file descriptors before any failing open; every round must return
    // to this count.
    const int fds = open_descriptors();
    auto fail_round = [&] {
        int ref = -1;
        EXPECT_EQ(open(30203, 0, &ref), open_code(26));
        EXPECT_EQ(open(30300, 0, &ref), open_code(11));
        EXPECT_EQ(open(30301, 0, &ref), open_code(28));
        EXPECT_EQ(open(30999, 0, &ref), open_code(22));
        EXPECT_EQ(ref, 0);
    };
    // Ten rounds, so a leak of one descriptor or slot per failure would show as a growing count.
    for (int round = 0; round < 10; ++round) fail_round();
    EXPECT_EQ(open_descriptors(), fds);
    EXPECT_EQ(container_slots_in_use(), 0);
    EXPECT_EQ(table_slots_in_use(), 0);

    // With the table full, a good file fails on the slot (after the mapping).
    std::vector<int> refs(16);
    for (int &r : refs) ASSERT_EQ(open(30123, 0, &r), 0);
    const int full = open_descriptors();
    EXPECT_EQ(full, fds + 16); // each open holds its file, once
    for (int round = 0; round < 10; ++round) {
        int ref = -1;
        // One open fails after its mapping and one before; each must release its own resources
        // while the sixteen good opens stay.
        EXPECT_EQ(open(30123, 0, &ref), open_code(8));
        EXPECT_EQ(open(30999, 0, &ref), open_code(22));
    }
    EXPECT_EQ(open_descriptors(), full);
    EXPECT_EQ(container_slots_in_use(), 16);
    for (int r : refs) EXPECT_EQ(close(r), 0);
    // Closing the sixteen handles gives back every descriptor they held.
    EXPECT_EQ(open_descriptors(), fds);
}

TEST_F(OpenTest, CloseAlsoClosesTheCalibrationShotfile) {
    int ref = 0, cal = 0;
    ASSERT_EQ(open(30123, 0, &ref), 0);
    ASSERT_EQ(open(30123, 0, &cal), 0);
    // Makes cal the calibration shotfile of ref, so ddclose of ref must close it too.
    descr::lookup(ref)->ec.diaref = cal;
    EXPECT_EQ(close(ref), 0);
    EXPECT_EQ(ww_get_sfid(cal), -1);

    // A calibration handle that cannot be closed keeps its owner open.
    ASSERT_EQ(open(30123, 0, &ref), 0);
    // Points to slot 9, which is free, so closing it fails; ddclose then answers error 2 and keeps
    // ref open.
    descr::lookup(ref)->ec.diaref = (9 << 24) + 321;
    EXPECT_EQ(close(ref), close_code(2));
    EXPECT_GE(ww_get_sfid(ref), 0);
    // Cleared so the owner can close and TearDown finds the table empty.
    descr::lookup(ref)->ec.diaref = 0;
    EXPECT_EQ(close(ref), 0);
}

TEST_F(OpenTest, FortranFormReturnsOneOnFailureAndWritesBack) {
    // Edition 3 of the shot is in the cache as XYZ30123.3, next to an edition control file that
    // the open reads.
    site.put_cache("KYRD/XYZ30123.3", ReadSite::shotfile("XYZ", 30123));
    ReadSite::put_control(site.cell() + "/u/kyrd/shots/3012/L1/XYZ", "30123", 3, 4, 0);
    int error = -1, shot = 30123, ed = 0, ref = 0;
    char t[18];
    {
        Capture quiet(2);
        EXPECT_EQ(ddopen_(&error, "KYRD", "XYZ", &shot, &ed, &ref, t, 4, 3, 18), 0);
    }
    // Edition 0 was passed in; the open settles on edition 3, writes it back through ed and stores
    // it in the slot.
    EXPECT_EQ(ed, 3);
    EXPECT_EQ(descr::lookup(ref)->ed, 3);
    EXPECT_EQ(ddclose_(&error, &ref), 0);
    // The second close fails; the Fortran form returns 1 and leaves close_code(1) in error.
    EXPECT_EQ(ddclose_(&error, &ref), 1);
    EXPECT_EQ(error, close_code(1));
}

} // namespace
} // namespace sfkit::test
