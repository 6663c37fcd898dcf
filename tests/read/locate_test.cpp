// Locating a shotfile: cache, archive in both layouts, edition resolution
// through a real control file, the fetch from tape with its notices, the wait
// for the current shot, and the presence test.
#include "read_support.hpp"

#include "read/locate.hpp"
#include "site/paths.hpp"
#include "standins.hpp"

#include <sfkit/diagsync.h>
#include <sfkit/shotnr.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace sfkit::test {
namespace {

using read::locate::state;

// Reads a whole file into a string; a file that cannot be opened gives an empty string.
std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each test gets its own ReadSite; opensf wraps the locator and returns its descriptor, or a
// negative result code, unchanged.
class LocateTest : public ::testing::Test {
  protected:
    ReadSite site;
    // Paths below the cell root.
    std::string l1_dir(int shot) const {
        // Shot / 10, zero-padded to four digits: 30123 gives "3012", and 1234 gives "0123".
        return "/u/kyrd/shots/" + std::string(4 - std::to_string(shot / 10).size(), '0') +
               std::to_string(shot / 10) + "/L1/XYZ";
    }
    // ddopensf with the notices captured; the descriptor is closed again.
    int opensf(int shot, int *edition, const char *exp = "KYRD", std::string *err = nullptr,
               std::string *out = nullptr,
               std::chrono::milliseconds period = read::locate::fetch_period) {
        // The captures keep the locator's notices on descriptors 1 and 2 out of the test log and
        // make them available to the caller.
        Capture e(2), o(1);
        // Both fields are reset so that nothing an earlier open left in the shared state shows up
        // in this one.
        state().level0diag = 0;
        state().sfrf_typ = 0;
        int fd = read::locate::open_shotfile(shot, "XYZ", exp, edition, period);
        if (err) *err = e.text();
        if (out) *out = o.text();
        // Only a real descriptor is closed; negative result codes are returned as they are.
        if (fd >= 0) ::close(fd);
        return fd;
    }
};

TEST_F(LocateTest, PathTemplates) {
    // The cache name pads the shot to five digits and adds ".edition" only when an edition is
    // given: 7 gives XYZ00007.
    EXPECT_EQ(paths::cache_file("KYRD", "XYZ", 30123, 2), site.cache() + "/KYRD/XYZ30123.2");
    EXPECT_EQ(paths::cache_file("KYRD", "XYZ", 7), site.cache() + "/KYRD/XYZ00007");
    // The classic layout splits the shot into thousands and the rest: 30123 gives 30/123.
    EXPECT_EQ(paths::classic("KYRD", "XYZ", 30123).edition_file(2),
              site.cell() + "/u/kyrd/shotfiles/XYZ/30/123.2");
    EXPECT_EQ(paths::level1("KYRD", "XYZ", 30123, "L1").edition_file(2),
              site.cell() + "/u/kyrd/shots/3012/L1/XYZ/30123.2");
    // The experiment is lowercased in the directory, and 1234 gives "01/234".
    EXPECT_EQ(paths::classic("PRIV", "XYZ", 1234).file(),
              site.cell() + "/u/priv/shotfiles/XYZ/01/234");
}

TEST_F(LocateTest, CacheHitRenewsTheTimes) {
    std::string p = site.put_cache("KYRD/XYZ30123", ReadSite::shotfile("XYZ", 30123));
    // Both file times are set to second 1000, so any open that touches the cache file moves them
    // past it.
    struct timeval old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimes(p.c_str(), old), 0);
    int ed = 0;
    EXPECT_GE(opensf(30123, &ed), 0);
    EXPECT_EQ(ed, 0);
    // `ed` stays 0 and the file came from the cache; the two checks below show the hit renewed
    // both times.
    EXPECT_EQ(state().sfrf_typ, read::locate::from_cache);
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_GT(st.st_mtime, 1000);
    EXPECT_GT(st.st_atime, 1000);
}

TEST_F(LocateTest, ArchiveHitInTheLevelOneLayout) {
    site.put_archive(l1_dir(30123) + "/30123", ReadSite::shotfile("XYZ", 30123));
    int ed = 0;
    EXPECT_GE(opensf(30123, &ed), 0);
    EXPECT_EQ(state().sfrf_typ, read::locate::from_archive);
    // The level-one path is the one opened, while `shotfnold` still holds the classic path of the
    // same shot.
    EXPECT_EQ(state().shotfn, site.cell() + l1_dir(30123) + "/30123");
    EXPECT_EQ(state().shotfnold, site.cell() + "/u/kyrd/shotfiles/XYZ/30/123");
    // The listing was asked for the archive path.
    EXPECT_NE(slurp(site.fs_log()).find("ls " + state().shotfn), std::string::npos);
}

TEST_F(LocateTest, AnArchiveStubListedWIsReportedAsSuch) {
    // The real file is on tape, and an empty file of that name in the archive acts as the stub.
    site.put_tape(l1_dir(30124) + "/30124", ReadSite::shotfile("XYZ", 30124));
    site.put_archive(l1_dir(30124) + "/30124", {});
    int ed = 0;
    EXPECT_GE(opensf(30124, &ed), 0);
    // The open still succeeds, and the source type is the one that marks a file listed with "w".
    EXPECT_EQ(state().sfrf_typ, read::locate::from_archive_listed_w);
}

TEST_F(LocateTest, EditionResolutionThroughTheControlFile) {
    const std::string dir = site.cell() + l1_dir(30123);
    // The control file says edition 3 is the last closed one and edition 5 the work edition.
    ReadSite::put_control(dir, "30123", 3, 5, 1); // last closed 3, complete work edition 5
    site.put_cache("KYRD/XYZ30123", ReadSite::shotfile("XYZ", 30123));
    site.put_cache("KYRD/XYZ30123.3", ReadSite::shotfile("XYZ", 30123));
    site.put_archive(l1_dir(30123) + "/30123.5", ReadSite::shotfile("XYZ", 30123));
    site.put_archive(l1_dir(30123) + "/30123.2", ReadSite::shotfile("XYZ", 30123));
    // For each asked edition: the edition actually opened, its source and its path. 0 resolves to
    // 3, -1 to 5, and 2 is taken as given.
    struct Case {
        int asked, opened, typ;
        std::string shotfn;
    } cases[] = {
        {0, 3, read::locate::from_cache, dir + "/30123.3"},    // newest closed edition
        {-1, 5, read::locate::from_archive, dir + "/30123.5"}, // the work edition
        {2, 2, read::locate::from_archive, dir + "/30123.2"},  // an edition by number
    };
    // `shotfn` is the archive path even when the file comes from the cache.
    for (const Case &c : cases) {
        int ed = c.asked;
        EXPECT_GE(opensf(30123, &ed), 0) << c.asked;
        EXPECT_EQ(ed, c.opened);
        EXPECT_EQ(state().sfrf_typ, c.typ);
        EXPECT_EQ(state().shotfn, c.shotfn);
    }
    // Without an entry edition 0 opens the file without suffix and stays 0.
    ReadSite::put_control(dir, "30999", 7, 8, 0);
    // The control file has been rewritten for shot 30999 only, so shot 30123 has no entry.
    int ed = 0;
    EXPECT_GE(opensf(30123, &ed), 0);
    EXPECT_EQ(ed, 0);
    // With no entry, the file without a suffix is opened and `ed` stays 0.
    EXPECT_EQ(state().shotfn, dir + "/30123");
}

TEST_F(LocateTest, PrivateExperimentsAskTheClassicControlFile) {
    ReadSite::put_control(site.cell() + "/u/priv/shotfiles/XYZ/01", "234", 2, 3, 0);
    site.put_cache("PRIV/XYZ01234.2", ReadSite::shotfile("XYZ", 1234));
    int ed = 0;
    EXPECT_GE(opensf(1234, &ed, "PRIV"), 0);
    EXPECT_EQ(ed, 2);
}

TEST_F(LocateTest, UnreadableControlFileIsMinusSeven) {
    // A directory named ed_cntl sits where the control file is expected and cannot be read as one.
    std::filesystem::create_directories(site.cell() + l1_dir(30123) + "/ed_cntl");
    int ed = 0;
    EXPECT_EQ(opensf(30123, &ed), read::locate::edition_control_unreadable);
    // Edition 4 is named outright, so the control file is not consulted and the cached .4 file
    // opens.
    ed = 4; // a named edition does not ask the control file
    site.put_cache("KYRD/XYZ30123.4", ReadSite::shotfile("XYZ", 30123));
    EXPECT_GE(opensf(30123, &ed), 0);
}

TEST_F(LocateTest, LevelZeroDiagnosticsSkipTheEditionControl) {
    const std::string dir = site.cell() + l1_dir(30123);
    ReadSite::put_control(dir, "30123", 3, 4, 0);
    site.put_cache("KYRD/XYZ30123", ReadSite::shotfile("XYZ", 30123));
    int ed = 0;
    Capture e(2), o(1);
    // Set directly and open_shotfile called directly, because opensf would reset level0diag to 0.
    state().level0diag = 1;
    int fd = read::locate::open_shotfile(30123, "XYZ", "KYRD", &ed);
    EXPECT_GE(fd, 0);
    // `ed` stays 0 although the control file names edition 3.
    EXPECT_EQ(ed, 0);
    ::close(fd);
    // Reset so the shared state does not carry the level-zero flag into other tests.
    state().level0diag = 0;
}

TEST_F(LocateTest, FetchFromTapeWithProgressNotices) {
    site.put_tape(l1_dir(30125) + "/30125", ReadSite::shotfile("XYZ", 30125));
    // SFKIT_FETCH_DELAY slows the fetch, and the 200 ms period passed to opensf below lets
    // progress notices appear.
    ScopedEnv delay("SFKIT_FETCH_DELAY", "1.0");
    // The caller's alarm handling must come back as it was.
    struct sigaction mine {};
    // The test installs its own handler and a 300-second timer, so it can check that the fetch
    // puts both back.
    mine.sa_handler = caller_alarm_handler;
    sigaction(SIGALRM, &mine, nullptr);
    itimerval t{{300, 0}, {300, 0}};
    setitimer(ITIMER_REAL, &t, nullptr);

    int ed = 0;
    std::string err, out;
    EXPECT_GE(opensf(30125, &ed, "KYRD", &err, &out, std::chrono::milliseconds(200)), 0);
    AlarmState after = alarm_state();
    EXPECT_EQ(after.handler, caller_alarm_handler);
    EXPECT_EQ(after.interval_s, 300);
    // At least 298 of the 300 seconds must remain.
    EXPECT_GE(after.value_s, 298);
    itimerval off{};
    // The timer and handler are cleared so they cannot fire in later tests.
    setitimer(ITIMER_REAL, &off, nullptr);
    signal(SIGALRM, SIG_DFL);

    // The first notice starts standard error. The next one is written after 32 backspaces, over
    // the first.
    EXPECT_EQ(err.rfind("AFS-fetch, waiting    10 seconds", 0), 0u) << err;
    EXPECT_NE(err.find(std::string(32, '\b') + "AFS-fetch, waiting    20 seconds"),
              std::string::npos);
    // At least three notices were counted.
    EXPECT_GE(state().afs_wait_cnt, 3);
    const std::string path = site.cell() + l1_dir(30125) + "/30125";
    // Standard output carries only the listing command for the fetched path.
    EXPECT_EQ(out, "\n cmd = " + read::locate::listing_command(path) + "\n");
    // The second notice found the file still on tape.
    EXPECT_EQ(state().sfrf_typ, read::locate::from_archive_listed_w);
    // The fs log records the fetch of the exact archive path.
    EXPECT_NE(slurp(site.fs_log()).find("fetch " + path), std::string::npos);
}

TEST_F(LocateTest, FetchFailures) {
    int ed = 0;
    std::string out;
    // The shot is nowhere: not_found, and nothing on standard output.
    EXPECT_EQ(opensf(30126, &ed, "KYRD", nullptr, &out), read::locate::not_found);
    EXPECT_EQ(out, "");
    // With a fetch program that does not exist, the result is still not_found, and the failed
    // start is reported on standard output.
    ScopedEnv none("SFKIT_FETCH_PROG", site.root() + "/no-such-program");
    EXPECT_EQ(opensf(30126, &ed, "KYRD", nullptr, &out), read::locate::not_found);
    EXPECT_EQ(out, "fork to fetch " + site.cell() + l1_dir(30126) + "/30126 failed\n");
}

TEST_F(LocateTest, PrivateExperimentsFetchThroughTheClassicPath) {
    site.put_tape("/u/priv/shotfiles/XYZ/01/234", ReadSite::shotfile("XYZ", 1234));
    int error = -1, ref = 0;
    char t[19] = "..................";
    {
        Capture quiet(2);
        // The experiment is given in lowercase here, unlike the tests above.
        ASSERT_EQ(ddopen(&error, "priv", "XYZ", 1234, 0, &ref, t), 0);
    }
    EXPECT_EQ(ddclose(&error, ref), 0);
    const std::string log = slurp(site.fs_log());
    EXPECT_NE(log.find("fetch " + site.cell() + "/u/priv/shotfiles/XYZ/01/234\n"),
              std::string::npos)
        << log;
    // The fetch uses the classic path only; no level-one path under /u/priv is asked for.
    EXPECT_EQ(log.find("fetch " + site.cell() + "/u/priv/shots/"), std::string::npos);
}

TEST_F(LocateTest, RequestLinesOnStandardError) {
    ReadSite::put_control(site.cell() + l1_dir(30123), "30123", 3, 4, 0);
    site.put_cache("KYRD/XYZ30123.3", ReadSite::shotfile("XYZ", 30123));
    int shot = 30123, ed = 0;
    Capture e(2);
    // ddrqshotfile reports on standard error while it resolves edition 0 to 3 through the control
    // file.
    int fd = ddrqshotfile(&shot, "XYZ", "KYRD", &ed);
    std::string text = e.text();
    ASSERT_GE(fd, 0);
    ::close(fd);
    // The first report shows the edition as asked. "\r" then overwrites it with the resolved
    // edition, padded with 32 blanks.
    EXPECT_EQ(text, "Requesting shot 30123 of KYRD:XYZ ...\rRequesting shot 30123(3) of KYRD:XYZ "
                    "30123(3)" +
                        std::string(32, ' ') + "\n");
    // sfrf_typ reads 0 again once the report is written.
    EXPECT_EQ(state().sfrf_typ, 0); // reset after the report

    // With edition 3 named, the first report already shows "(3)".
    ed = 3;
    Capture e2(2);
    fd = ddrqshotfile(&shot, "XYZ", "KYRD", &ed);
    text = e2.text();
    ::close(fd);
    EXPECT_EQ(text.rfind("Requesting shot 30123(3) of KYRD:XYZ ...", 0), 0u);
}

TEST_F(LocateTest, TheListingNamesThePathAsOneWord) {
    // The cell root contains a quote, a semicolon, "$", backticks and "*".
    const std::string odd = site.root() + "/it's a cell; $HOME `true` *";
    ScopedEnv cell("SFKIT_CELL_ROOT", odd);
    ScopedEnv tape("SFKIT_TAPE_DIR", site.tape());
    const std::string rel = l1_dir(30128) + "/30128";
    ReadSite::put(site.tape() + rel, ReadSite::shotfile("XYZ", 30128));
    // An empty file acts as the archive stub, while the real file is on tape.
    ReadSite::put(odd + rel, {}); // a stub: the listing says "w"
    int ed = 0;
    EXPECT_GE(opensf(30128, &ed), 0);
    EXPECT_EQ(state().sfrf_typ, read::locate::from_archive_listed_w);
    // The log line holds the whole odd path after "ls ", as one word.
    EXPECT_NE(slurp(site.fs_log()).find("ls " + odd + rel + "\n"), std::string::npos);
}

TEST_F(LocateTest, FailedRequestsLeaveNoDescriptorOpen) {
    // Sixty bytes of 1 give the short_first_record result.
    site.put_tape(l1_dir(30129) + "/30129", fixtures::Bytes(60, 1));
    // This ed_cntl directory gives the edition_control_unreadable result.
    std::filesystem::create_directories(site.cell() + l1_dir(30130) + "/ed_cntl");
    const int fds = open_descriptors();
    for (int i = 0; i < 10; ++i) {
        int ed = 0;
        EXPECT_EQ(opensf(30141, &ed), read::locate::not_found);
        ed = 0;
        EXPECT_EQ(opensf(30130, &ed), read::locate::edition_control_unreadable);
        ed = 0;
        // Ten rounds of each of the three failures.
        EXPECT_EQ(opensf(30129, &ed), read::locate::short_first_record);
        // Removing the fetched copy makes every round fetch from tape again.
        std::filesystem::remove(site.cell() + l1_dir(30129) + "/30129"); // fetch again
    }
    // The count of open descriptors must match the count before the loop.
    EXPECT_EQ(open_descriptors(), fds);
}

TEST_F(LocateTest, LongCellRootsAreNotCut) {
    // Far beyond the 64 characters the names once had to fit in.
    std::string deep = site.root() + "/" + std::string(120, 'c') + "/" + std::string(100, 'd');
    // A cell root of two long components: 120 and 100 characters.
    ScopedEnv cell("SFKIT_CELL_ROOT", deep);
    ScopedEnv tape("SFKIT_TAPE_DIR", deep + ".tape");
    const std::string rel = l1_dir(30127) + "/30127";
    ReadSite::put(deep + ".tape" + rel, ReadSite::shotfile("XYZ", 30127));
    int ed = 0;
    EXPECT_GE(opensf(30127, &ed), 0);
    // The whole long path is stored, and the fetched file exists there.
    EXPECT_EQ(state().shotfn, deep + rel);
    EXPECT_TRUE(std::filesystem::exists(deep + rel));
}

TEST_F(LocateTest, PresenceTest) {
    site.put_cache("KYRD/XYZ30123", ReadSite::shotfile("XYZ", 30123));
    site.put_cache("KYRD/XYZ30123.2", ReadSite::shotfile("XYZ", 30123));
    site.put_archive("/u/kyrd/shotfiles/XYZ/30/124", ReadSite::shotfile("XYZ", 30124));
    site.put_archive("/u/kyrd/shotfiles/XYZ/30/125.6", ReadSite::shotfile("XYZ", 30125));
    ReadSite::put_control(site.cell() + "/u/kyrd/shotfiles/XYZ/30", "125", 6, 7, 0);
    // For each case, ddtestopen gives 1 when the cache holds the file, 2 when the archive holds
    // it, and 0 when neither does, with `ed` resolved or kept as shown.
    struct Case {
        int shot, ed, result, ed_after;
    } cases[] = {
        {30123, 0, 1, 0}, {30123, 2, 1, 2}, {30123, 3, 0, 3}, {30124, 0, 2, 0},
        {30125, 0, 2, 6}, {30125, 6, 2, 6}, {30126, 0, 0, 0},
    };
    for (const Case &c : cases) {
        int ed = c.ed;
        // Shot 30125 with edition 0 resolves to 6 through the classic control file, while edition
        // 3 of 30123 exists nowhere and keeps its 3.
        EXPECT_EQ(ddtestopen("KYRD", "XYZ", c.shot, &ed), c.result) << c.shot << "." << c.ed;
        EXPECT_EQ(ed, c.ed_after);
    }
    EXPECT_EQ(is_kyrsfmon(), 0);
}

// ------------------------------------------------------------------ waits

class WaitTest : public LocateTest {
  protected:
    // current_ishot is shared process state; setting it back to -1 keeps one wait test's current
    // shot out of the next.
    void TearDown() override { current_ishot = -1; }
};

TEST_F(WaitTest, ShotZeroWaitsForTheDiagnosticAndWritesTheShotBack) {
    RpcSite rpc;
    DD_MAX_WAIT_TIME = 30; // a lost call-back fails the test instead of hanging it
    site.put_cache("KYRD/XYZ40010", ReadSite::shotfile("XYZ", 40010));
    // The writer finishes the shot once the wait has asked for it.
    pid_t writer = fork();
    if (writer == 0) {
        // The child polls for up to 3000 × 10 ms, about 30 seconds, until the wait's ds_sync_req
        // record appears.
        for (int i = 0; i < 3000 && entries(rpc.diagsync_log(), "record", "ds_sync_req").empty();
             ++i)
            usleep(10 * 1000);
        // The child then sends the completion for shot 40010 of XYZ and reports, through its exit
        // status, whether the call returned 0.
        _exit(zevurodiprog_1("localhost", "XYZ", 1, 58, 40010, 0, 0, getpid()) == 0 ? 0 : 1);
    }
    int error = -1, ref = 0;
    int shot = 0, ed = 0;
    char t[18];
    {
        Capture quiet(2);
        // The Fortran form takes shot and edition by address, with the string lengths 4, 3 and 18
        // at the end. Shot 0 means wait.
        EXPECT_EQ(ddopen_(&error, "KYRD", "XYZ", &shot, &ed, &ref, t, 4, 3, 18), 0);
    }
    int status = 0;
    waitpid(writer, &status, 0);
    DD_MAX_WAIT_TIME = 86400;
    // The shot the wait received is written back into `shot`.
    EXPECT_EQ(shot, 40010);
    EXPECT_EQ(ddclose(&error, ref), 0);
    auto asked = entries(rpc.diagsync_log(), "record", "ds_sync_req");
    // Exactly one sync request was logged, and it named XYZ.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["diag"], "XYZ");
}

TEST_F(WaitTest, WaitResultsBecomeOpenErrors) {
    TempDir dir;
    site.put_cache("KYRD/XYZ00099", ReadSite::shotfile("XYZ", 99));
    // Each case runs a program that echoes a number, with a given asked shot and current_ishot.
    // The case gives the expected error number and an optional line for the log file.
    struct Case {
        const char *name;
        const char *script;
        int shot;
        int current;
        int number;
        const char *logged;
    } cases[] = {
        {"crowded", "echo -20\n", 0, -1, 20, "Waitingroom of ZEVURODI of XYZ overcrowded\n"},
        {"noconn", "echo -2\n", 0, -1, 20, "cannot connect to ZEVURODI of XYZ\n"},
        {"illegal", "echo -1\n", 0, -1, 20, "Name of diagnostic XYZ illegal\n"},
        {"other", "echo -9\n", 0, -1, 20, "unknown error from ddwaitdiag(2) to XYZ -9\n"},
        {"inactive", "echo -21\n", 0, -1, 24, nullptr},
        {"exptype", "echo -22\n", 0, -1, 25, nullptr},
        {"older", "echo 98\n", 100, 100, 21, nullptr},
        {"current", "echo 99\n", 99, 99, 0, nullptr}, // in the cache: no wait at all
    };
    // Log lines are expected in /tmp/fort.<pid>; the file is removed before each case so old lines
    // cannot match.
    const std::string fort = "/tmp/fort." + std::to_string(getpid());
    for (const Case &c : cases) {
        ScopedEnv prog("SFKIT_DIAGWAIT_PROG", write_program(dir, c.name, c.script));
        current_ishot = c.current;
        ::unlink(fort.c_str());
        int error = -1, ref = 0;
        // A case of 0 expects no error at all.
        char t[19] = "..................";
        std::string err;
        {
            Capture e(2);
            ddopen(&error, "KYRD", "XYZ", c.shot, 0, &ref, t);
            err = e.text();
        }
        // Otherwise the expected code packs 33 into the top byte, 1 into the next and the case
        // number into the low bits. Case 20 gives 0x21010014.
        EXPECT_EQ(error, c.number == 0 ? 0 : (33 << 24) | (1 << 16) | c.number) << c.name;
        if (c.logged != nullptr) {
            EXPECT_NE(slurp(fort).find(c.logged), std::string::npos) << c.name;
        }
        // For the "older" case, the program answered 98 while current_ishot was 100, and standard
        // error reports both numbers.
        if (c.number == 21) {
            EXPECT_NE(err.find("ddwaitdiag(2) returned 98, current_ishot = 100\n"),
                      std::string::npos);
        }
        // Only cases that opened a file leave a handle to close.
        if (ref != 0) ddclose(&error, ref);
    }
    ::unlink(fort.c_str());
}

TEST_F(WaitTest, TheCurrentShotIsWaitedForWhenItIsNotThereYet) {
    TempDir dir;
    // The waiting program "writes" the shot before it answers.
    const std::string target = site.cache() + "/KYRD/XYZ00120";
    // The cache directory must exist before the program copies the shot into it.
    std::filesystem::create_directories(site.cache() + "/KYRD");
    ReadSite::put(dir.file("ready"), ReadSite::shotfile("XYZ", 120));
    // The program puts the shot into the cache and only then answers 120.
    ScopedEnv prog(
        "SFKIT_DIAGWAIT_PROG",
        write_program(dir, "writer", "cp " + dir.file("ready") + " " + target + "\necho 120\n"));
    // Shot 120 is current, but it is not in the cache when ddopen is called.
    current_ishot = 120;
    int error = -1, ref = 0;
    char t[19] = "..................";
    {
        Capture quiet(2);
        // The open waits, the file appears, and it is opened.
        EXPECT_EQ(ddopen(&error, "KYRD", "XYZ", 120, 0, &ref, t), 0);
    }
    EXPECT_EQ(ddclose(&error, ref), 0);
}

} // namespace
} // namespace sfkit::test
