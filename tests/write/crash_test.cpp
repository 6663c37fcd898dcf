// The close under faults, in a child writer with the system-call shim
// preloaded: killed at each call the close makes, the file is either a relic
// (the newest closed edition unchanged, the next open reusing the relic) or a
// complete closed edition; every injected failure is reported with its code.
// And the edition control's reuse of a relic left read-only.
#include "close_support.hpp"

#include "common/bytes.hpp"
#include "ddb_support.hpp"

#include <sfkit/edition.h>
#include <sfkit/write.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sfkit::test {
namespace {

namespace fx = sfkit::fixtures;

// What the writer writes into SIG1, and what the previous edition holds.
const std::vector<float> &written = sig1_values();
const std::vector<float> previous(10, 0.0f);

constexpr int ed_code(int routine, int number) {
    return err::make(err::Pack::Edition, static_cast<std::uint8_t>(routine),
                     static_cast<std::uint8_t>(number));
}

// What a writer run gave: killed, or the close's result and code.
struct WriterRun {
    bool killed = false;
    bool finished = false;
    int result = 0, error = 0, edition = 0;
    long calls = 0;
};

struct Fault {
    const char *call = nullptr; // nullptr: none
    long nth = 0;
    int error = 0;
};

// Runs the writer (preloaded with the shim) on a new edition of KYRD TST
// `shot`, closing with `disp`/`space`; `kill_at` and `fault` as the shim takes
// them; `trace` receives the calls of the close.
WriterRun run_writer(const WriteSite &site, int shot, const char *disp, const char *space,
                     long kill_at, const Fault &fault = {}, const std::string &trace = "-") {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::setenv("LD_PRELOAD", SFKIT_CLOSE_SHIM, 1);
        // A sanitizer runtime of the writer must tolerate the shim ahead of it.
        const char *asan = std::getenv("ASAN_OPTIONS");
        const std::string options =
            std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0:detect_leaks=0";
        ::setenv("ASAN_OPTIONS", options.c_str(), 1);
        const std::string shot_s = std::to_string(shot), kill_s = std::to_string(kill_at),
                          nth_s = std::to_string(fault.nth), err_s = std::to_string(fault.error);
        ::execl(SFKIT_CLOSE_WRITER, SFKIT_CLOSE_WRITER, site.workdir().c_str(), "KYRD", "TST",
                shot_s.c_str(), disp, space, kill_s.c_str(),
                fault.call != nullptr ? fault.call : "-", nth_s.c_str(), err_s.c_str(),
                trace.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    WriterRun r;
    r.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    r.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                 std::sscanf(text.c_str(), "result=%d error=%d edition=%d calls=%ld", &r.result,
                             &r.error, &r.edition, &r.calls) == 4;
    return r;
}

std::vector<std::string> read_trace(const std::string &path) {
    std::vector<std::string> calls;
    std::ifstream in(path);
    std::string number, name;
    while (in >> number >> name) calls.push_back(name);
    return calls;
}

class CrashTest : public CloseFixture {
  protected:
    // Closed edition 1 of `shot`, whose SIG1 holds zeros.
    void put_previous(int shot) { put_closed(site, close_template(shot).bytes(), 1, "TST", shot); }
    // The state after a writer of edition 2 of `shot` ended: a relic that the
    // next open reuses, or a complete closed edition. True for a relic.
    bool expect_relic_or_closed(int shot) {
        const EditionState s = edition_state(site, "TST", shot);
        EXPECT_EQ(s.rc, 0);
        const std::string file = kyrd_edition(site, 2, "TST", shot);
        if (s.last_closed == 2) {
            EXPECT_EQ(s.work, -1);
            EXPECT_EQ(mode_of(file), 0400);
            const fx::Bytes image = file_bytes(file);
            EXPECT_GE(image.size(), 128u);
            if (image.size() >= 128) {
                const std::int64_t end = std::int64_t{bytes::load_i32(image.data() + 32)} +
                                         bytes::load_i32(image.data() + 36);
                EXPECT_EQ(end, static_cast<std::int64_t>(image.size()));
            }
            EXPECT_EQ(read_sig1(shot), written);
            return false;
        }
        EXPECT_EQ(s.last_closed, 1);
        EXPECT_EQ(s.work, -2);
        EXPECT_EQ(read_sig1(shot), previous);
        // The next writer reuses the relic, as a work edition again.
        Opened next = open_write("KYRD", "TST", shot);
        EXPECT_EQ(next.error, 0);
        EXPECT_EQ(next.edition, 2);
        EXPECT_EQ(mode_of(file), 0600);
        if (next.error == 0) {
            EXPECT_EQ(wwsignal(&error, next.diaref, "SIG1", 2, 10, written.data(), 1), 0);
            Capture quiet(2);
            EXPECT_EQ(wwclose(&error, next.diaref, "NODDB", "MAXSPACE"), 0);
        }
        EXPECT_EQ(edition_state(site, "TST", shot).last_closed, 2);
        EXPECT_EQ(read_sig1(shot), written);
        return true;
    }
};

TEST_F(CrashTest, KilledAtEachCallOfTheClose) {
    // The calls a whole close makes.
    const std::string trace = site.workdir() + "/trace";
    put_previous(20000);
    const WriterRun whole = run_writer(site, 20000, "LOCK", "COMPRESS", 0, {}, trace);
    ASSERT_TRUE(whole.finished);
    ASSERT_EQ(whole.result, 0);
    ASSERT_EQ(whole.edition, 2);
    const std::vector<std::string> calls = read_trace(trace);
    ASSERT_EQ(static_cast<long>(calls.size()), whole.calls);
    ASSERT_GT(calls.size(), 5u);
    std::string names;
    for (const std::string &c : calls) names += c + " ";
    RecordProperty("calls", names);
    EXPECT_EQ(calls.front(), "msync");

    int relics = 0, closed = 0, read_only_relics = 0;
    for (std::size_t k = 1; k <= calls.size(); ++k) {
        SCOPED_TRACE("killed at call " + std::to_string(k) + " (" + calls[k - 1] + ")");
        const int shot = 20000 + static_cast<int>(k);
        put_previous(shot);
        const WriterRun r = run_writer(site, shot, "LOCK", "COMPRESS", static_cast<long>(k));
        ASSERT_TRUE(r.killed);
        const bool read_only = mode_of(kyrd_edition(site, 2, "TST", shot)) == 0400;
        if (expect_relic_or_closed(shot)) {
            ++relics;
            read_only_relics += read_only ? 1 : 0;
        } else {
            ++closed;
        }
    }
    // Both outcomes occur, and a relic was left read-only by a writer that
    // died between the permission change and the control file's update.
    EXPECT_GT(relics, 0);
    EXPECT_GT(closed, 0);
    EXPECT_GT(read_only_relics, 0);
}

TEST_F(CrashTest, TheEditionIsOnDiskBeforeTheControlFileCallsItClosed) {
    const std::string trace = site.workdir() + "/trace";
    put_previous(20500);
    const WriterRun whole = run_writer(site, 20500, "LOCK", "MAXSPACE", 0, {}, trace);
    ASSERT_TRUE(whole.finished);
    ASSERT_EQ(whole.result, 0);
    const std::vector<std::string> calls = read_trace(trace);
    // From the final length to the control file's write: the edition and its
    // folder are synced.
    auto cut = std::find(calls.begin(), calls.end(), "ftruncate");
    ASSERT_NE(cut, calls.end());
    auto control = std::find(cut, calls.end(), "write");
    ASSERT_NE(control, calls.end());
    EXPECT_GE(std::count(cut, control, "fsync"), 2);
}

TEST_F(CrashTest, EveryFailureOfTheCloseIsReported) {
    const struct Row {
        Fault fault;
        int result; // the Fortran result: the packed error, or 1 with a foreign code
        int error;
        bool closed;      // the edition became closed nevertheless
        bool emptied = 0; // the relic was cut to nothing
    } table[] = {
        {{"msync", 0, ENOSPC}, close_code(14), close_code(14), false, true},
        {{"msync", 0, EDQUOT}, close_code(14), close_code(14), false, true},
        {{"msync", 0, EIO}, close_code(7), close_code(7), false, true},
        {{"ftruncate", 0, EIO}, close_code(7), close_code(7), false},
        {{"close", 1, EIO}, 1, ed_code(3, 3), false},
        {{"close", 0, EIO}, 1, ed_code(3, 3), false},
        {{"fchmod", 1, EPERM}, 1, ed_code(3, 8), false},
        {{"fsync", 1, EIO}, 1, ed_code(3, 8), false},
        {{"write", 1, ENOSPC}, 1, ed_code(3, 8), false},
        {{"chmod", 1, EACCES}, 1, ed_code(3, 10), false},
        {{"open", 1, EMFILE}, 1, ed_code(3, 10), false},
        {{"read", 1, EIO}, 1, ed_code(3, 10), false},
        {{"stat", 1, EIO}, 1, ed_code(3, 5), false},
        {{"munmap", 0, EINVAL}, close_code(7), close_code(7), true},
        {{"connect", 0, ECONNREFUSED}, 1, ddb_code(err::ddb::Control, 1), true},
    };
    int shot = 21000;
    for (const Row &row : table) {
        SCOPED_TRACE(std::string(row.fault.call) + " #" + std::to_string(row.fault.nth) + " " +
                     std::strerror(row.fault.error));
        ++shot;
        put_previous(shot);
        const WriterRun r = run_writer(site, shot, "LOCK", "MAXSPACE", 0, row.fault);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.result, row.result);
        EXPECT_EQ(r.error, row.error);
        const EditionState s = edition_state(site, "TST", shot);
        EXPECT_EQ(s.last_closed, row.closed ? 2 : 1);
        if (row.emptied) {
            EXPECT_EQ(file_bytes(kyrd_edition(site, 2, "TST", shot)).size(), 0u);
        }
        expect_relic_or_closed(shot);
    }
}

// ---- a relic left read-only --------------------------------------------------------------

// Drops the capabilities that let the super-user write any file.
bool drop_file_overrides() {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &head, data) != 0) return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
        data[cap / 32].permitted &= ~(1u << (cap % 32));
    }
    return ::syscall(SYS_capset, &head, data) == 0;
}

TEST_F(CrashTest, AWorkEditionLeftReadOnlyIsWritableAgain) {
    // Status 2: a relic; status 1: a complete work edition that the next
    // "NEW" makes closed first. Both were left 0400 by a writer that died.
    const struct {
        int status, flag, edition, last_closed;
    } table[] = {{2, 1, 1, -1}, {1, 1, 2, 1}};
    int shot = 22000;
    for (const auto &row : table) {
        SCOPED_TRACE(row.status);
        ++shot;
        const std::string dir = kyrd_dir(site, "TST", shot), name = kyrd_name(shot);
        ReadSite::put_control(dir, name, -1, 1, row.status);
        const std::string work = dir + "/" + name + ".1";
        ReadSite::put(work, close_template(shot).bytes());
        ::chmod(work.c_str(), 0400);
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (!drop_file_overrides()) _exit(100);
            int edition = -1, e = 0;
            std::int64_t length = 0;
            const int fd = ed_openwork(dir.c_str(), name.c_str(), &edition, row.flag, &length, &e);
            _exit(fd >= 0 && edition == row.edition ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "capabilities cannot be dropped here";
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // The edition opened is a work edition; one made closed on the way is
        // read-only again.
        const std::string opened = dir + "/" + name + "." + std::to_string(row.edition);
        EXPECT_EQ(mode_of(opened), 0600);
        EXPECT_EQ(mode_of(work), row.status == 1 ? 0400 : 0600);
        int last_closed = 0, work_edition = 0;
        EXPECT_EQ(ed_info(dir.c_str(), name.c_str(), &last_closed, &work_edition), 0);
        EXPECT_EQ(last_closed, row.last_closed);
        EXPECT_EQ(work_edition, -2);
    }
}

} // namespace
} // namespace sfkit::test
