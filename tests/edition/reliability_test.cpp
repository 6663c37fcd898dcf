// Edition control between processes: concurrent writers of one name, a
// writer killed in the middle, a control file held by someone else, and
// system calls that fail while an edition is being completed.
#include "edition_support.hpp"

#include <gmock/gmock.h>

#include <iostream>
#include <map>
#include <random>
#include <set>

using namespace edtest;
using ::testing::HasSubstr;

namespace {

// Every test here works on editions of this one name, so the edition files are 4711.<n>.
constexpr const char *kName = "4711";

// Each writer and round gets distinct, fixed content of 200 numbered tokens. A file's exact text
// therefore identifies its writer and round, and data mixed from two writers shows up as a
// mismatch.
std::string payload(int writer, int round) {
    std::string s =
        "BEGIN writer=" + std::to_string(writer) + " round=" + std::to_string(round) + "\n";
    for (int i = 0; i < 200; ++i)
        s += "w" + std::to_string(writer) + "r" + std::to_string(round) + ":" + std::to_string(i) +
             ";";
    s += "\nEND\n";
    return s;
}

// Repeats short writes until every byte is out; a failing or zero-byte write returns false.
bool write_all(int fd, const std::string &s) {
    std::size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// One writer: `rounds` times open a work edition of kName (flag 1), write its
// payload, and close it as the newest edition (dispose 1). Busy answers are
// waited out; anything else ends the writer with a failure status. Each
// completed edition is recorded as "edition writer round".
int writer(const std::string &dir, int id, int rounds, const std::string &record) {
    // Seeded by pid so the forked writers pick different 20 to 80 ms pauses instead of retrying in
    // step.
    std::mt19937 rng(static_cast<unsigned>(::getpid()));
    std::uniform_int_distribution<int> pause_us(20000, 80000);
    std::FILE *out = std::fopen(record.c_str(), "w");
    if (out == nullptr) return 20;
    int busy[3] = {0, 0, 0}; // control file (open), work edition, control file (close)
    for (int r = 0; r < rounds; ++r) {
        int fd = -1, edition = -1, error = 0;
        std::int64_t len = -1;
        for (;;) {
            edition = -1;
            fd = ed_openwork(dir.c_str(), kName, &edition, 1, &len, &error);
            if (fd >= 0) break;
            // Control-file busy, code(2,19), and work-edition busy, code(2,13), are counted and
            // retried after a pause. Any other error is recorded and ends the writer with status
            // 21.
            if (error == code(2, 19) || error == code(2, 13)) {
                ++busy[error == code(2, 19) ? 0 : 1];
            } else {
                std::fprintf(out, "openwork error %x\n", error);
                std::fclose(out);
                return 21;
            }
            ::usleep(static_cast<useconds_t>(pause_us(rng)));
        }
        // Anything other than error 0 and length 0 on the opened work edition is recorded and ends
        // the writer with status 22.
        if (error != 0 || len != 0) {
            std::fprintf(out, "openwork note %d len %lld\n", error, static_cast<long long>(len));
            std::fclose(out);
            return 22;
        }
        // Written in pieces, so that the others find the work edition in use.
        const std::string data = payload(id, r);
        // This splits the data into at most four pieces. A 1000-byte payload, for example, gives
        // piece 251, written at offsets 0, 251, 502 and 753 with 5 ms pauses between them.
        const std::size_t piece = data.size() / 4 + 1;
        for (std::size_t at = 0; at < data.size(); at += piece) {
            if (!write_all(fd, data.substr(at, piece))) return 23;
            ::usleep(5000);
        }
        int closed;
        for (;;) {
            // Close is retried at once on control-file busy, code(3,12). Its result must equal the
            // number openwork assigned, or the writer ends with status 25.
            closed = ed_closework(dir.c_str(), kName, fd, 1, &error);
            if (closed > 0) break;
            if (error == code(3, 12)) {
                ++busy[2];
            } else {
                std::fprintf(out, "closework error %x\n", error);
                std::fclose(out);
                return 24;
            }
        }
        if (closed != edition) return 25;
        // The test parses these "edition writer round" lines to match each file with the payload
        // it must hold.
        std::fprintf(out, "%d %d %d\n", closed, id, r);
        std::fflush(out);
    }
    // The test parses this final line and adds the busy counts up across all writers.
    std::fprintf(out, "busy %d %d %d\n", busy[0], busy[1], busy[2]);
    std::fclose(out);
    return 0;
}

// Four forked writers run four rounds each against one directory. From their records the parent
// then checks that 16 editions exist, numbered without gaps or repeats, each holding one whole
// payload.
TEST(EditionReliability, ConcurrentWritersLoseNothing) {
    constexpr int writers = 4, rounds = 4;
    TempDir dir;
    TempDir records;
    Env fetch("SFKIT_FETCH_CMD", fetch_ok());
    std::vector<pid_t> pids;
    // Flushing before fork keeps buffered stdio output from being written again by each child.
    std::fflush(nullptr);
    for (int w = 0; w < writers; ++w) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int rc = writer(dir.path(), w, rounds, records / std::to_string(w));
            // The child leaves with _exit, which skips the exit handlers and stdio flushing it
            // inherited from the test process.
            take_own_log();
            ::_exit(rc);
        }
        pids.push_back(pid);
    }
    for (std::size_t i = 0; i < pids.size(); ++i) {
        int st = 0;
        ASSERT_EQ(::waitpid(pids[i], &st, 0), pids[i]);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
            << "writer " << i << " status " << st << ": " << read_text(records / std::to_string(i));
    }

    // Which writer's payload each edition must hold.
    std::map<int, std::pair<int, int>> owner;
    int busy[3] = {0, 0, 0};
    for (int w = 0; w < writers; ++w) {
        std::istringstream in(read_text(records / std::to_string(w)));
        std::string word;
        // Records hold edition lines, whose first word is the edition number, and one busy line
        // with three counts; both are read token by token.
        while (in >> word) {
            if (word == "busy") {
                for (int &b : busy) {
                    int n = 0;
                    in >> n;
                    b += n;
                }
                continue;
            }
            int id, r;
            in >> id >> r;
            const int e = std::stoi(word);
            // emplace fails on a repeated number, so each edition must be claimed by exactly one
            // writer.
            EXPECT_TRUE(owner.emplace(e, std::pair{id, r}).second) << "edition " << e << " twice";
        }
    }
    std::cout << "busy answers: control file " << busy[0] << " + " << busy[2] << ", work edition "
              << busy[1] << "\n";
    // Sixteen distinct numbers running from 1 to 16 are consecutive. No 4711.17 may exist, and the
    // single entry must read last closed 16, count 17, status 0.
    ASSERT_EQ(owner.size(), static_cast<std::size_t>(writers * rounds));
    EXPECT_EQ(owner.begin()->first, 1);
    EXPECT_EQ(owner.rbegin()->first, writers * rounds) << "consecutive, no gaps";
    for (auto [e, who] : owner) {
        const std::string f = dir / (std::string(kName) + "." + std::to_string(e));
        // Each edition must be read-only and hold exactly the payload of the writer and round
        // recorded for it.
        EXPECT_EQ(mode_of(f), 0400u) << f;
        EXPECT_EQ(read_text(f), payload(who.first, who.second)) << f;
    }
    EXPECT_FALSE(exists(dir / (std::string(kName) + "." + std::to_string(writers * rounds + 1))));
    Decoded d = decode(read_bytes(dir / "ed_cntl"));
    ASSERT_EQ(d.entries.size(), 1u);
    EXPECT_EQ(d.entries[0], (Entry{kName, writers * rounds, writers * rounds + 1, 0}));
    EXPECT_EQ(mode_of(dir / "ed_cntl"), 0400u);
}

TEST(EditionReliability, KilledWriterLeavesARelicThatIsReused) {
    TempDir dir;
    Env fetch("SFKIT_FETCH_CMD", fetch_ok());
    int ready[2];
    // The child reports through the pipe once it has written into its work edition, so the kill
    // lands while that edition is still open.
    ASSERT_EQ(::pipe(ready), 0);
    std::fflush(nullptr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int edition = -1, error = 0;
        std::int64_t len;
        int fd = ed_openwork(dir.c_str(), kName, &edition, 1, &len, &error);
        char c = fd >= 0 && write_all(fd, "half of it") ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 'n';
    // The write end was closed just above, so if the child dies before writing, the read returns 0
    // and the assertion fails instead of blocking.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(c, 'y');
    ::kill(pid, SIGKILL);
    int st;
    ::waitpid(pid, &st, 0);

    const std::string work = dir / (std::string(kName) + ".1");
    // The killed writer never closed, leaving a relic (status 2) under count 1 that keeps its
    // partial data; ed_info reports work -2 for it.
    EXPECT_EQ(entry_on_disk(dir, kName), (Entry{kName, -1, 1, 2}));
    EXPECT_EQ(read_text(work), "half of it");
    int lc, we;
    EXPECT_EQ(ed_info(dir.c_str(), kName, &lc, &we), 0);
    EXPECT_EQ(we, -2);

    int edition = -1, error = 0;
    std::int64_t len = -1;
    // Reusing the relic reports error -1, hands out the same number 1 and empties the file before
    // the new data is written.
    int fd = ed_openwork(dir.c_str(), kName, &edition, 1, &len, &error);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(error, -1) << "a relic was reused";
    EXPECT_EQ(edition, 1);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(size_of(work), 0);
    EXPECT_TRUE(write_all(fd, "complete"));
    EXPECT_EQ(ed_closework(dir.c_str(), kName, fd, 1, &error), 1);
    EXPECT_EQ(entry_on_disk(dir, kName), (Entry{kName, 1, 2, 0}));
    EXPECT_EQ(read_text(work), "complete");
    EXPECT_EQ(mode_of(dir / "ed_cntl"), 0400u);
}

// The control file held by another process: every routine waits through the
// ten attempts (18 seconds; all of them at once) and answers "busy".
TEST(EditionReliability, HeldControlFileAnswersBusy) {
    TempDir dir;
    int error = 0;
    ASSERT_EQ(ed_install(dir.c_str(), kName, &error), 0);
    const Bytes before = read_bytes(dir / "ed_cntl");
    ed_file *image = nullptr;
    int err = 0;
    // Flag 1 holds the control file in this process until ed_unblk_cntl. Each forked child tries
    // one routine and exits 0 only on that routine's expected busy answer.
    const int held = ed_blk_cntl(dir.c_str(), &image, 1, &err, "ed_test");
    ASSERT_GE(held, 0);

    const std::string d = dir.path();
    // After fork each child has its own copy of error, so the lambdas sharing it by reference do
    // not interfere.
    std::vector<std::function<int()>> tries = {
        [&] {
            int edition = -1, e = 0;
            std::int64_t len;
            int rc = ed_openwork(d.c_str(), kName, &edition, 1, &len, &e);
            const std::string log = take_own_log();
            // Besides the busy code, openwork must have logged exactly one line naming the control
            // file and EAGAIN.
            const std::string line =
                "ed_open-FCNTL1 " + d + "/ed_cntl: " + std::strerror(EAGAIN) + "\n";
            return rc == -1 && e == code(2, 19) && log == line ? 0 : 1;
        },
        [&] {
            // Descriptor 0 stands in for the work edition here, and the busy code is still the
            // expected answer.
            return ed_closework(d.c_str(), kName, 0, 1, &error) == -1 && error == code(3, 12) ? 0
                                                                                              : 1;
        },
        [&] { return ed_install(d.c_str(), "other", &error) == -1 && error == code(1, 6) ? 0 : 1; },
        [&] {
            return ed_remove(d.c_str(), kName, 1, &error) == -1 && error == code(4, 10) ? 0 : 1;
        },
        [&] {
            int sys = 0;
            // ed_maint signals busy as -3, with the system error EAGAIN in its last argument.
            return ed_maint(d.c_str(), kName, 1, -1, 0, &sys) == -3 && sys == EAGAIN ? 0 : 1;
        },
    };
    std::vector<pid_t> pids;
    std::fflush(nullptr);
    for (auto &t : tries) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int rc = t();
            take_own_log();
            ::_exit(rc);
        }
        pids.push_back(pid);
    }
    for (std::size_t i = 0; i < pids.size(); ++i) {
        int st = 0;
        ::waitpid(pids[i], &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "routine " << i;
    }
    // After release the control file is byte-identical and still 0400, so none of the busy
    // routines wrote to it.
    EXPECT_EQ(ed_unblk_cntl(dir.c_str(), image, held, &err, "ed_test"), 0);
    EXPECT_EQ(read_bytes(dir / "ed_cntl"), before);
    EXPECT_EQ(mode_of(dir / "ed_cntl"), 0400u);
}

// Completing an edition when the work edition's close or the control file's
// flush fails: the entry goes back to the relic under the number whose file
// holds the data, and the file is writable again.
TEST(EditionReliability, FailedCompletionLeavesARelicUnderItsOwnNumber) {
    if (!seccomp_available()) GTEST_SKIP() << "no seccomp filters here";
    struct Case {
        const char *what;
        long nr;
        bool work_fd_only;
        int number;
        const char *first_line; // after the label
    };
    // The close failure hits only the work edition's descriptor and gives code(3,3). The fsync
    // failure hits every descriptor and gives code(3,8). Each logs a line starting with "ed_close"
    // plus its label.
    for (Case c : {Case{"close fails", __NR_close, true, 3, "-CLOSE "},
                   // The edition itself is flushed before the control file.
                   Case{"flush fails", __NR_fsync, false, 8, "-FSYNC "}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Env fetch("SFKIT_FETCH_CMD", fetch_ok());
        const std::string work = dir / (std::string(kName) + ".1");
        int rc = in_child([&] {
            int edition = -1, error = 0;
            std::int64_t len;
            int fd = ed_openwork(dir.c_str(), kName, &edition, 1, &len, &error);
            if (fd < 0 || !write_all(fd, "data")) return 1;
            // The failure is armed only after the data is written, so ed_closework is the call
            // that meets it, with EIO as the error.
            if (!fail_syscall(c.nr, c.work_fd_only ? std::optional<long>(fd) : std::nullopt, EIO))
                return 2;
            int r = ed_closework(dir.c_str(), kName, fd, 1, &error);
            const std::string log = take_own_log();
            if (r != -1 || error != code(3, c.number)) return 3;
            // rfind at position 0 tests that the log starts with the expected prefix.
            if (log.rfind(std::string("ed_close") + c.first_line, 0) != 0) return 4;
            return 0;
        });
        ASSERT_EQ(rc, 0);
        // Both failures leave a relic under number 1 that is writable (0600) and still holds the
        // data. The parent, outside the child that set the filter, reuses it as edition 1.
        EXPECT_EQ(entry_on_disk(dir, kName), (Entry{kName, -1, 1, 2}));
        EXPECT_EQ(mode_of(work), 0600u);
        EXPECT_EQ(read_text(work), "data");

        int edition = -1, error = 0;
        std::int64_t len;
        int fd = ed_openwork(dir.c_str(), kName, &edition, 1, &len, &error);
        ASSERT_GE(fd, 0) << std::hex << error;
        EXPECT_EQ(error, -1);
        EXPECT_EQ(edition, 1);
        ::close(fd);
    }
}

// A copy into a new work edition that cannot be flushed: over quota it is
// emptied and left as a relic; otherwise it is an initiation failure.
TEST(EditionReliability, UnflushableCopyIntoAWorkEdition) {
    if (!seccomp_available()) GTEST_SKIP() << "no seccomp filters here";
    struct Case {
        int sys;
        int number;
        std::int64_t size_after;
    };
    // EDQUOT gives code(2,16) and leaves the new work edition 2 empty. EIO gives code(2,10) and
    // leaves the 11 bytes of "edition one" in it. Either way the entry becomes a relic at count 2.
    for (Case c : {Case{EDQUOT, 16, 0}, Case{EIO, 10, 11}}) {
        SCOPED_TRACE(c.sys);
        TempDir dir;
        Env fetch("SFKIT_FETCH_CMD", fetch_ok());
        int edition = -1, error = 0;
        std::int64_t len;
        int fd = ed_openwork(dir.c_str(), kName, &edition, 1, &len, &error);
        ASSERT_TRUE(write_all(fd, "edition one"));
        ASSERT_EQ(ed_closework(dir.c_str(), kName, fd, 1, &error), 1);
        int rc = in_child([&] {
            // The control file takes the lowest free descriptor, the work edition the next.
            int a = ::open("/dev/null", O_RDONLY), b = ::open("/dev/null", O_RDONLY);
            ::close(a);
            ::close(b);
            // Going by the comment above, b is the descriptor the work edition will get, so only
            // that file's fsync fails.
            if (!fail_syscall(__NR_fsync, b, c.sys)) return 2;
            int ed = 0, e = 0;
            std::int64_t l;
            int r = ed_openwork(dir.c_str(), kName, &ed, 1, &l, &e);
            take_own_log();
            return r == -1 && e == code(2, c.number) ? 0 : 3;
        });
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(entry_on_disk(dir, kName), (Entry{kName, 1, 2, 2}));
        EXPECT_EQ(size_of(dir / (std::string(kName) + ".2")), c.size_after);
        // Reopening reuses relic 2 (error -1) and reports length 11 in both cases, including the
        // one whose file had been emptied.
        edition = 0;
        fd = ed_openwork(dir.c_str(), kName, &edition, 1, &len, &error);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(error, -1);
        EXPECT_EQ(edition, 2);
        EXPECT_EQ(len, 11);
        ::close(fd);
    }
}

} // namespace
