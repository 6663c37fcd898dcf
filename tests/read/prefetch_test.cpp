// Prefetch of archived shots: which entries are queued, the limit of 32, the
// private script and the quoting of the paths it names.
#include "read_support.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sfkit::test {
namespace {

// Returns what follows the command word and a space on each matching log line, in file order. A
// line "prefetch /c/u/x" yields "/c/u/x", and a missing log yields an empty vector.
std::vector<std::string> log_lines(const std::string &path, const std::string &command) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (line.rfind(command + " ", 0) == 0) out.push_back(line.substr(command.size() + 1));
    return out;
}

// Leftover scripts of this process in /tmp.
int scripts_left() {
    // The process id in the prefix keeps scripts of other processes out of the count. rfind at
    // position 0 serves as a prefix test.
    const std::string prefix = "shotprefetch." + std::to_string(getpid());
    int n = 0;
    if (DIR *d = opendir("/tmp")) {
        while (dirent *e = readdir(d)) n += std::string(e->d_name).rfind(prefix, 0) == 0 ? 1 : 0;
        closedir(d);
    }
    return n;
}

// Fixture over one ReadSite: tests lay out entries with on_tape or the site's put calls, make the
// call, then read back what the fs log recorded.
class PrefetchTest : public ::testing::Test {
  protected:
    ReadSite site;

    // Shot `shot` of KYRD:XYZ archived in the classic layout but on tape only.
    std::string on_tape(int shot) {
        // Shot 31005 gives "/u/kyrd/shotfiles/XYZ/31/005", with the thousands as two digits and
        // the rest as three. The shotfile goes to tape while the archive keeps an empty stub, so
        // the entry is not online until staged and its file size shows whether that happened.
        const std::string rel =
            "/u/kyrd/shotfiles/XYZ/" + two(shot / 1000) + "/" + three(shot % 1000);
        site.put_tape(rel, ReadSite::shotfile("XYZ", shot));
        site.put_archive(rel, {}); // the stub the cell shows
        return site.cell() + rel;
    }
    static std::string two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }
    // Pads to three digits, so 5 becomes "005".
    static std::string three(int v) {
        std::string s = std::to_string(v);
        return std::string(3 - s.size(), '0') + s;
    }
};

TEST_F(PrefetchTest, FortyOnTapeQueueExactlyThirtyTwo) {
    const int n = 40;
    // state starts at 99 so an entry the call sets can be told from one it left alone.
    std::vector<int> shots, eds(n, 0), state(n, 99);
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) {
        shots.push_back(31000 + i);
        paths.push_back(on_tape(31000 + i));
    }
    std::string exps, diags;
    for (int i = 0; i < n; ++i) {
        // Each experiment takes eight characters and each diagnostic three, the 8 and 3 passed
        // last as the width of one entry in each string; EachEntryByWhereItIs packs them at 4 and
        // 3.
        exps += "KYRD    ";
        diags += "XYZ";
    }
    // wait is 1, so queued entries are staged before the call returns.
    int entries = n, wait = 1;
    std::string out;
    {
        Capture o(1);
        EXPECT_EQ(ddshot_prefetch_(state.data(), exps.data(), diags.data(), shots.data(),
                                   eds.data(), &entries, &wait, 8, 3),
                  0);
        out = o.text();
    }
    // More than 32 entries not online give exactly this one line on stdout.
    EXPECT_EQ(out, "Only the first 32 shots which are not online are queued for fetch!\n");
    // Entries past the 32nd report 0 without being queued, the same value a queued but unstaged
    // entry gets.
    for (int i = 0; i < n; ++i) EXPECT_EQ(state[i], i < 32 ? 1 : 0) << i;
    auto queued = log_lines(site.fs_log(), "prefetch");
    ASSERT_EQ(queued.size(), 32u);
    // Queued paths keep the order of the input entries.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(queued[i], paths[i]);
    // Staged with -wait before the call returned.
    EXPECT_EQ(std::filesystem::file_size(paths[0]), ReadSite::shotfile("XYZ", 31000).size());
    // Entry 35 was never queued, so its stub is still empty.
    EXPECT_EQ(std::filesystem::file_size(paths[35]), 0u);
    // The script the call wrote in /tmp is gone afterwards.
    EXPECT_EQ(scripts_left(), 0);
}

TEST_F(PrefetchTest, EachEntryByWhereItIs) {
    // One entry per place a shot can be: cache, archive disk, tape only, disk and tape under an
    // edition, and nowhere, since 32005 is never created.
    site.put_cache("KYRD/XYZ32001", ReadSite::shotfile("XYZ", 32001));                  // cache
    site.put_archive("/u/kyrd/shotfiles/XYZ/32/002", ReadSite::shotfile("XYZ", 32002)); // on disk
    const std::string tape = on_tape(32003);                                            // tape only
    const std::string both = "/u/kyrd/shotfiles/XYZ/32/004.2"; // disk and tape
    site.put_archive(both, ReadSite::shotfile("XYZ", 32004));
    site.put_tape(both, ReadSite::shotfile("XYZ", 32004));
    // This control file lets entry 32004, asked with edition 0, be found as 004.2 and reported
    // with edition 2.
    ReadSite::put_control(site.cell() + "/u/kyrd/shotfiles/XYZ/32", "004", 2, 3, 0);
    int shots[] = {32001, 32002, 32003, 32004, 32005};
    int eds[] = {0, 0, 0, 0, 0};
    int state[5] = {9, 9, 9, 9, 9};
    // wait is 0, so the tape entry is queued and the call returns with its state 0.
    int entries = 5, wait = 0;
    {
        Capture o(1);
        ddshot_prefetch_(state, "KYRDKYRDKYRDKYRDKYRD", "XYZXYZXYZXYZXYZ", shots, eds, &entries,
                         &wait, 4, 3);
        // Fewer than 32 entries are off line, so no notice is printed.
        EXPECT_EQ(o.text(), "");
    }
    EXPECT_EQ(state[0], 1); // in the cache
    EXPECT_EQ(state[1], 1); // resident on disk
    EXPECT_EQ(state[2], 0); // queued, without waiting
    EXPECT_EQ(state[3], 1); // resident, edition found through the control file
    EXPECT_EQ(eds[3], 2);
    EXPECT_EQ(state[4], -1); // nowhere
    // Without -wait the script runs in the background.
    for (int i = 0; i < 200 && log_lines(site.fs_log(), "prefetch").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // The loop above polls up to 200 times 25 ms, five seconds, for the background script to log.
    // Only the tape-only entry is prefetched; resident ones are not.
    EXPECT_EQ(log_lines(site.fs_log(), "prefetch"), std::vector<std::string>{tape});
    auto asked = log_lines(site.fs_log(), "getres");
    // Three of the five entries lead to a residency query.
    EXPECT_EQ(asked.size(), 3u);
}

TEST_F(PrefetchTest, PlainFormServesOneEntry) {
    const std::string path = on_tape(33001);
    int shots[] = {33001, 33002};
    int state[2] = {9, 9};
    {
        Capture o(1);
        // state 1 shows the entry was staged before the call returned.
        EXPECT_EQ(ddshot_prefetch(state, "KYRD", "XYZ", shots, 0, 2, 1), 0);
    }
    EXPECT_EQ(state[0], 1);
    // Only the first entry is looked at, although shots holds two.
    EXPECT_EQ(state[1], 9); // not looked at
    EXPECT_EQ(log_lines(site.fs_log(), "prefetch"), std::vector<std::string>{path});
}

TEST_F(PrefetchTest, PathsAreQuotedAsOneWord) {
    // A cell root that a shell or csh would split, expand or substitute.
    const std::string odd = site.root() + "/it's a cell! $HOME `true` *";
    // Both scoped variables point the call at the odd cell root and the test's tape directory for
    // this test only.
    ScopedEnv cell("SFKIT_CELL_ROOT", odd);
    ScopedEnv tapedir("SFKIT_TAPE_DIR", site.tape());
    const std::string rel = "/u/kyrd/shotfiles/XYZ/34/001";
    ReadSite::put(site.tape() + rel, ReadSite::shotfile("XYZ", 34001));
    ReadSite::put(odd + rel, {});
    int shot = 34001, state = 9;
    {
        Capture o(1);
        ddshot_prefetch(&state, "KYRD", "XYZ", &shot, 0, 1, 1);
    }
    EXPECT_EQ(state, 1);
    // getres and prefetch each got the whole path as built, so nothing in it was split, expanded
    // or substituted.
    EXPECT_EQ(log_lines(site.fs_log(), "getres"), std::vector<std::string>{odd + rel});
    EXPECT_EQ(log_lines(site.fs_log(), "prefetch"), std::vector<std::string>{odd + rel});
    EXPECT_EQ(std::filesystem::file_size(odd + rel), ReadSite::shotfile("XYZ", 34001).size());
}

TEST_F(PrefetchTest, AScriptThatCannotBeWrittenIsNotRun) {
    // An fs command that marks its prefetch with an empty file (which no
    // file size limit stops).
    const std::string marker = site.root() + "/prefetched";
    // The stub answers every getres with tape residency and on prefetch only creates the marker;
    // it copies nothing.
    const std::string fs = site.root() + "/fs";
    {
        std::ofstream f(fs);
        f << "#!/bin/sh\ncase \"$1\" in getres) echo 'residency: tape' ;; prefetch) : > '" << marker
          << "' ;; esac\n";
    }
    chmod(fs.c_str(), 0755);
    ScopedEnv fs_cmd("SFKIT_FS", fs);
    on_tape(36001);
    // Runs the call in a child so the size limit and redirected output never reach the test
    // process. The child exits 0 only when state comes back 1.
    auto prefetch_in_child = [&](bool limited) {
        pid_t pid = fork();
        if (pid == 0) {
            if (limited) {
                // With SIGXFSZ ignored, a write past the limit fails with an error instead of
                // killing the child.
                signal(SIGXFSZ, SIG_IGN);
                rlimit lim{16, 16}; // shorter than any script
                setrlimit(RLIMIT_FSIZE, &lim);
            }
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            int shot = 36001, state = 9;
            ddshot_prefetch(&state, "KYRD", "XYZ", &shot, 0, 1, 1);
            // _exit keeps the child from running the parent's exit handlers and test teardown.
            _exit(state == 1 ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // -1 when the child did not exit normally.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // The limited run's result is not checked, only that the stub never ran.
    prefetch_in_child(true);
    EXPECT_FALSE(std::filesystem::exists(marker));
    // Without the limit the same call writes and runs its script, and the stub leaves its marker.
    EXPECT_EQ(prefetch_in_child(false), 0);
    EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST_F(PrefetchTest, APlantedScriptIsNeitherUsedNorRemoved) {
    // The very name scripts_left counts for this process.
    const std::string planted = "/tmp/shotprefetch." + std::to_string(getpid());
    {
        std::ofstream f(planted);
        f << "#!/bin/sh\necho planted > " << site.root() << "/ran\n";
    }
    chmod(planted.c_str(), 0777);
    on_tape(35001);
    int shot = 35001, state = 9;
    {
        Capture o(1);
        ddshot_prefetch(&state, "KYRD", "XYZ", &shot, 0, 1, 1);
    }
    // The call still succeeds through a script of its own.
    EXPECT_EQ(state, 1);
    EXPECT_FALSE(std::filesystem::exists(site.root() + "/ran"));
    std::ifstream in(planted);
    std::stringstream ss;
    ss << in.rdbuf();
    // The planted file is left as written, neither run nor rewritten; the test removes it itself.
    EXPECT_EQ(ss.str(), "#!/bin/sh\necho planted > " + site.root() + "/ran\n");
    ::unlink(planted.c_str());
    // Exactly one prefetch was logged, by the call's own script.
    EXPECT_EQ(log_lines(site.fs_log(), "prefetch").size(), 1u);
}

} // namespace
} // namespace sfkit::test
