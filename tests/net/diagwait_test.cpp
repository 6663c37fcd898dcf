// Waiting for a diagnostic's data: the wconf wait against the stand-in daemon
// (answer, keep-alives, abort, short and missing replies), the pipe wait
// through the stand-in waiting program and the synchronisation server, and the
// caller's SIGALRM state around every wait.
#include <sfkit/diagsync.h>
#include <sfkit/shotnr.h>

#include "net/rpc.hpp"
#include "standins.hpp"
#include "wire.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace {

using namespace sfkit::test;
using Clock = std::chrono::steady_clock;

// Measures on the steady clock, so a change to the wall clock during a long wait cannot move the
// timing bounds the tests check.
double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// A wconf request as the daemon logs its raw bytes (host byte order).
std::string wconf_raw(std::uint16_t type, std::uint32_t shot, const char (&diag)[4]) {
    // Zero-filled 12-byte message: type at offset 0, with bytes 2 and 3 left zero, shot at offset
    // 4 and diagnostic at offset 8. memcpy keeps host byte order, so type 11 on a little-endian
    // host starts "0b000000".
    unsigned char m[12] = {};
    std::memcpy(m, &type, 2);
    std::memcpy(m + 4, &shot, 4);
    // Always copies four bytes, so callers pass a four-char array with their own zero padding,
    // e.g. {'X','Y','Z',0}.
    std::memcpy(m + 8, diag, 4);
    std::string out;
    // Each byte becomes two lowercase hex digits, so the result is always 24 characters, matching
    // the daemon's "raw" field.
    for (unsigned char c : m) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", c);
        out += h;
    }
    return out;
}

// ---------------------------------------------------------------- wconf

TEST(Wconf, AnAnswerGivesItsShot) {
    WconfDaemon daemon("shot:40123");
    // The caller's alarm is armed before the wait; expect_unchanged afterwards checks that the
    // wait left it as it found it.
    CallerAlarm caller(100);
    EXPECT_EQ(ddwaitdiag("XYZ", 40000), 40123);
    caller.expect_unchanged();
    // Only log entries of type 11 are the wait's requests; any other traffic in the log is ignored
    // by this filter.
    auto requests = entries(daemon.log(), "type", "11");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["bytes"], "12");
    EXPECT_EQ(requests[0]["shot"], "40000");
    EXPECT_EQ(requests[0]["diag"], "XYZ");
    EXPECT_EQ(requests[0]["raw"], wconf_raw(11, 40000, {'X', 'Y', 'Z', 0}));
}

TEST(Wconf, TheDiagnosticFillsAtMostFourBytes) {
    WconfDaemon daemon("next");
    // With the "next" script the expected answer is the requested shot plus one, so 7 must give 8.
    EXPECT_EQ(ddwaitdiag("ABCDEF", 7), 8);
    auto requests = entries(daemon.log(), "type", "11");
    ASSERT_EQ(requests.size(), 1u);
    // Only "ABCD" of the six-letter name reaches the wire: the field is four bytes and leaves no
    // room for a terminator.
    EXPECT_EQ(requests[0]["raw"], wconf_raw(11, 7, {'A', 'B', 'C', 'D'}));
}

TEST(Wconf, KeepAlivesAndUnknownMessagesAreWaitedThrough) {
    // Two keep-alives, a 200 ms pause and a message of unknown type 99 all come before the answer;
    // the wait must pass over each of them and still return 5.
    WconfDaemon daemon("ka,sleep:200,ka,type:99,shot:5");
    EXPECT_EQ(ddwaitdiag("XYZ", 1), 5);
}

TEST(Wconf, AnAbortEndsTheWait) {
    // The abort arrives once as the first reply and once after a keep-alive, so both the first
    // read and the read inside the loop are covered.
    for (const char *script : {"abort", "ka,abort"}) {
        WconfDaemon daemon(script);
        CallerAlarm caller(100);
        // Cleared first so that only the wait itself can leave ECONNABORTED behind.
        errno = 0;
        EXPECT_EQ(ddwaitdiag("XYZ", 1), -1) << script;
        EXPECT_EQ(errno, ECONNABORTED) << script;
        caller.expect_unchanged();
    }
}

TEST(Wconf, AShortReplyIsCountedNeverRead) {
    struct Case {
        const char *script, *text;
    } cases[] = {
        {"short:5", "Read wconf: got only 5 bytes\n"},
        {"short:0", "Read wconf: got only 0 bytes\n"},
        // Inside the loop, after a keep-alive, the same.
        {"ka,short:7", "Read wconf: got only 7 bytes\n"},
    };
    // Each case gets a fresh daemon and its own stderr capture, so one case's message cannot leak
    // into the next comparison.
    for (const Case &c : cases) {
        WconfDaemon daemon(c.script);
        StderrCapture cap;
        errno = 0;
        // A short reply must fail with -1 and EPROTO, and print the received byte count instead of
        // parsing a partial message.
        EXPECT_EQ(ddwaitdiag("XYZ", 1), -1) << c.script;
        EXPECT_EQ(errno, EPROTO) << c.script << ": the failure has a cause";
        EXPECT_EQ(cap.text(), c.text);
    }
}

// Replies of the daemon for another request are passed over: an answer for
// another diagnostic, an abort of another shot.
TEST(Wconf, RepliesToOtherRequestsArePassedOver) {
    // In each script a reply that belongs to another request comes before the real answer; the
    // wait must skip it and return 40123.
    for (const char *script : {"other-diag,shot:40123", "other-shot,shot:40123"}) {
        WconfDaemon daemon(script);
        errno = 0;
        EXPECT_EQ(ddwaitdiag("XYZ", 40000), 40123) << script;
    }
}

// Another local program that learns the wait's port and sends it an answer
// from its own port is not heard: only the daemon's port counts.
TEST(Wconf, AnAnswerFromAnotherPortIsNotTaken) {
    // The daemon holds its answer for 1.5 s, which gives the child time to send its own answers
    // first.
    WconfDaemon daemon("sleep:1500,shot:40123");
    // The child polls the daemon log every 10 ms, up to 200 times (about 2 s). It reads the wait's
    // source port from the request's "from" field and sends three 12-byte type-12 answers carrying
    // shot 66666 from a socket of its own.
    pid_t spoofer = fork();
    ASSERT_GE(spoofer, 0);
    if (spoofer == 0) {
        for (int i = 0; i < 200; ++i) {
            usleep(10 * 1000);
            auto requests = entries(daemon.log(), "type", "11");
            if (requests.empty()) continue;
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(requests[0]["from"])));
            unsigned char m[12] = {};
            const std::uint16_t answer = 12;
            const std::uint32_t shot = 66666;
            std::memcpy(m, &answer, 2);
            std::memcpy(m + 4, &shot, 4);
            std::memcpy(m + 8, "XYZ", 3);
            for (int k = 0; k < 3; ++k)
                sendto(fd, m, sizeof m, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
            _exit(0);
        }
        // Exit code 1 tells the parent that no request ever showed up in the log.
        _exit(1);
    }
    // Must be the daemon's 40123, not the 66666 sent from the other port.
    EXPECT_EQ(ddwaitdiag("XYZ", 40000), 40123);
    int status = 0;
    waitpid(spoofer, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the spoofer never saw the request";
}

TEST(Wconf, NoFirstReplyTimesOutAfter5Seconds) {
    // The daemon stays silent for 5.5 s, past the 5 s allowed for a first reply.
    WconfDaemon daemon("sleep:5500");
    CallerAlarm caller(100, 30);
    auto t0 = Clock::now();
    errno = 0;
    EXPECT_EQ(ddwaitdiag("XYZ", 1), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    double took = seconds_since(t0);
    // Bounds of 4.9 to 7.5 s bracket the 5 s limit while allowing for scheduling delay.
    EXPECT_GE(took, 4.9);
    EXPECT_LT(took, 7.5);
    caller.expect_unchanged();
}

TEST(Wconf, AKeepAliveThenSilenceTimesOutAfter45Seconds) {
    // One keep-alive and then silence: after a keep-alive the limit becomes 45 s, bounded here by
    // 44.9 and 52 s.
    WconfDaemon daemon("ka");
    CallerAlarm caller(300);
    auto t0 = Clock::now();
    errno = 0;
    EXPECT_EQ(ddwaitdiag("XYZ", 1), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    double took = seconds_since(t0);
    EXPECT_GE(took, 44.9);
    EXPECT_LT(took, 52.0);
    caller.expect_unchanged();
}

// Binding the zeroed address uses port 0, so the kernel picks a free port. getsockname reads that
// port back, and closing the socket leaves a port with no listener, which SFKIT_WCONF_PORT then
// points the wait at.
TEST(Wconf, NoDaemonEndsTheWait) {
    // A port nobody listens on: taken and released again.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    close(fd);
    ScopedEnv port("SFKIT_WCONF_PORT", std::to_string(ntohs(sa.sin_port)));
    CallerAlarm caller(100);
    auto t0 = Clock::now();
    EXPECT_EQ(ddwaitdiag("XYZ", 1), -1);
    // Only an upper bound is checked: with nobody listening, the wait must give up within about
    // the first-reply limit.
    EXPECT_LT(seconds_since(t0), 7.5);
    caller.expect_unchanged();
}

TEST(Wconf, ConnectOnItsOwnReadsTheFirstReply) {
    WconfDaemon daemon("ka,sleep:50,shot:3");
    // This first call leaves the request in place for the two connect calls that follow.
    EXPECT_EQ(ddwaitdiag("XYZ", 5), 3); // prepares the request
    CallerAlarm caller(100);
    EXPECT_EQ(ddconnect_diag(), 0);
    EXPECT_EQ(ddconnectto("127.0.0.1"), 0);
    caller.expect_unchanged();
    auto sent = entries(daemon.log(), "bytes", "12");
    // Three 12-byte requests reach the daemon across the three calls; the third still carries shot
    // 5 and XYZ from the first call.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2]["raw"], wconf_raw(11, 5, {'X', 'Y', 'Z', 0}));
    StderrCapture cap;
    // An unresolvable host gives -1; its message goes to the capture and not to the test output.
    EXPECT_EQ(ddconnectto("no-such-host.invalid"), -1);
}

// ---------------------------------------------------------------- pipe wait through Vizudidezo

// Tells the synchronisation server, after `delay_ms`, that `diag` finished
// writing `shot` (as the writer's close does), from a child process.
pid_t finish_later(const char *diag, int shot, int delay_ms) {
    // In the child: sleep, call zevurodiprog_1, and exit 0 only if that call returned 0. The
    // parent gets the pid, or -1 if fork failed, which the callers check.
    pid_t pid = fork();
    if (pid == 0) {
        usleep(static_cast<useconds_t>(delay_ms) * 1000);
        _exit(zevurodiprog_1("localhost", diag, 1, 58, shot, 0, 0, getpid()) == 0 ? 0 : 1);
    }
    return pid;
}

TEST(Ddwaitdiag2, IsCalledBackWhenTheDiagnosticHasWrittenTheShot) {
    RpcSite site;
    CallerAlarm caller(200);
    pid_t writer = finish_later("XYZ", 40000, 800);
    ASSERT_GT(writer, 0);
    // The writer finishes 0.8 s into the wait, so the call must block until the server calls back
    // and then return the shot.
    EXPECT_EQ(ddwaitdiag2("XYZ", 40000, "KYRD"), 40000);
    int status = 0;
    waitpid(writer, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    caller.expect_unchanged();

    auto asked = entries(site.diagsync_log(), "record", "ds_sync_req");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["diag"], "XYZ");
    EXPECT_EQ(asked[0]["typ"], "1");
    EXPECT_EQ(asked[0]["shotnr"], "40000");
    // The host in the request is the canonical host name, cut to 255 characters.
    EXPECT_EQ(asked[0]["host"], sfkit::net::canonical_hostname().substr(0, 255));
    EXPECT_GE(std::stol(asked[0]["progno"]), 0x40001000L);
    // The server logs its callback once the call has returned: the waiter may
    // have printed its answer a moment before.
    auto calls = entries(site.diagsync_log(), "kind", "callback");
    // Polls up to 100 times, 20 ms apart (about 2 s), because the callback is logged only after
    // the call has returned.
    for (int i = 0; i < 100 && calls.empty(); ++i) {
        usleep(20 * 1000);
        calls = entries(site.diagsync_log(), "kind", "callback");
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["result"], "ok");
    // The callback went to the same program number that the wait put in its request.
    EXPECT_EQ(calls[0]["progno"], asked[0]["progno"]);
}

TEST(Ddwaitdiag2, AShotAlreadyWrittenAnswersAtOnce) {
    RpcSite site;
    // Records before any wait that QQA finished 40005; a wait for 40003 is then answered at once
    // with 40005.
    ASSERT_EQ(zevurodiprog_1("localhost", "QQA", 3, 58, 40005, 0, 0, 1), 0);
    EXPECT_EQ(ddwaitdiag2("QQA", 40003, "PRIV"), 40005);
    auto asked = entries(site.diagsync_log(), "record", "ds_sync_req");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["typ"], "3");
}

TEST(Ddwaitdiag2, PassesTheWaitingProgramsCodes) {
    {
        RpcSite::Options o;
        // With no wait slots the server refuses (-20). A two-letter name is refused as illegal
        // (-1) under the same setup.
        o.diagsync_max_waits = 0;
        RpcSite site(o);
        EXPECT_EQ(ddwaitdiag2("XYZ", 1, "KYRD"), -20); // waiting room overcrowded
        EXPECT_EQ(ddwaitdiag2("XY", 1, "KYRD"), -1);   // illegal name
    }
    RpcSite::Options o;
    // Without the synchronisation server the wait cannot connect and returns -2; its message goes
    // to the capture.
    o.diagsync = false;
    RpcSite site(o);
    StderrCapture cap;
    EXPECT_EQ(ddwaitdiag2("XYZ", 1, "KYRD"), -2); // cannot connect
}

TEST(Ddwaitdiag2, RunsTheProgramWithEachNameOneWordAndTheMaximumWait) {
    TempDir dir;
    // The program writes each argument as <arg> on its own line into "got" and then answers 40007.
    std::string prog = write_program(
        dir, "args", "printf '<%s>\\n' \"$@\" > " + dir.file("got") + "\necho 40007\n");
    ScopedEnv env("SFKIT_DIAGWAIT_PROG", prog);
    // Names outside the rules are refused as illegal before the program runs.
    EXPECT_EQ(ddwaitdiag2("X Z", 40006, "KYRD"), -1);
    EXPECT_EQ(ddwaitdiag2("XYZ", 40006, "KY;RD"), -1);
    EXPECT_NE(access(dir.file("got").c_str(), F_OK), 0) << "the program ran";
    // Underscores are allowed; the arguments arrive as experiment, diagnostic, shot and
    // DD_MAX_WAIT_TIME, each one word.
    EXPECT_EQ(ddwaitdiag2("X_Z", 40006, "KY_RD"), 40007);
    std::ifstream in(dir.file("got"));
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "<KY_RD>\n<X_Z>\n<40006>\n<" + std::to_string(DD_MAX_WAIT_TIME) + ">\n");
}

TEST(Ddwaitdiag2, MisbehavingPrograms) {
    TempDir dir;
    struct Case {
        const char *name, *script;
        int result;
    } cases[] = {
        {"nothing", "exit 0\n", -22},
        {"junk", "echo soon\n", -22},
        {"killed", "kill -9 $$\n", -22},
        {"code", "echo -20\n", -20},
    };
    // No output, a non-number or a killed program gives -22, while a negative number printed by
    // the program is passed through as the result.
    for (const Case &c : cases) {
        ScopedEnv env("SFKIT_DIAGWAIT_PROG", write_program(dir, c.name, c.script));
        EXPECT_EQ(ddwaitdiag2("XYZ", 1, "KYRD"), c.result) << c.name;
    }
}

TEST(Ddwaitdiag2, TheAlarmAtTheMaximumWaitPlusOneInterruptsTheRead) {
    TempDir dir;
    ScopedEnv env("SFKIT_DIAGWAIT_PROG", write_program(dir, "hang", "exec sleep 30\n"));
    // Lowering the maximum wait to 1 s puts the alarm at 2 s, which interrupts the read from a
    // program sleeping 30 s. The value is restored before any check.
    int saved = DD_MAX_WAIT_TIME;
    DD_MAX_WAIT_TIME = 1;
    CallerAlarm caller(100);
    auto t0 = Clock::now();
    int r = ddwaitdiag2("XYZ", 1, "KYRD");
    double took = seconds_since(t0);
    DD_MAX_WAIT_TIME = saved;
    EXPECT_EQ(r, -23);
    EXPECT_GE(took, 1.9);
    EXPECT_LT(took, 8.0);
    caller.expect_unchanged();
}

} // namespace
