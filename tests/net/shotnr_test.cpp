// Shot-number service over the real wire: the shot_req record, the RPC client
// against the stand-in server through rpcbind, the pipe wait through the
// waiting program (the stand-in and scripted misbehaving ones), the texts of
// the result codes and the caller's SIGALRM state around every wait.
#include <sfkit/shotnr.h>

#include "errors/codes.hpp"
#include "net/rpc.hpp"
#include "standins.hpp"
#include "wire.hpp"

#include <gtest/gtest.h>

#include <rpc/pmap_clnt.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace sfkit::test;
namespace err = sfkit::err;

using Clock = std::chrono::steady_clock;
// Elapsed seconds on the steady clock, unaffected by changes to the wall clock during a wait.
double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// err::make builds the packed codes that ddwaitt and ddlastshotnr report; the two Lastshotnr codes
// differ only in their last argument.
const std::int32_t wait_failed = err::make(err::Pack::Read, err::dd::Wait, 1);
const std::int32_t no_dirida = err::make(err::Pack::Read, err::dd::Lastshotnr, 1);
const std::int32_t dirida_lost = err::make(err::Pack::Read, err::dd::Lastshotnr, 2);

// The id under which the library looks for the waiting program's pid file.
long pid_file_id() {
    // Parent leading the group gives the own pid, otherwise the group id. For example, pid 500 in
    // group 400 gives 500 if its parent is 400, and 400 if its parent is 300.
    return getppid() == getpgrp() ? getpid() : getpgrp();
}

// The wait state announced by wwonline, for the duration of a test.
struct Announced {
    // Saves global_exp (9 bytes) and global_diag (4 bytes), then overwrites them with snprintf,
    // which cuts and terminates. The destructor copies the saved bytes back, so later tests see
    // the earlier state.
    char exp[9], diag[4];
    Announced(const char *e, const char *d) {
        std::memcpy(exp, global_exp, sizeof exp);
        std::memcpy(diag, global_diag, sizeof diag);
        std::snprintf(global_exp, sizeof global_exp, "%s", e);
        std::snprintf(global_diag, sizeof global_diag, "%s", d);
    }
    ~Announced() {
        std::memcpy(global_exp, exp, sizeof exp);
        std::memcpy(global_diag, diag, sizeof diag);
    }
};

// ---------------------------------------------------------------- the record

TEST(ShotReq, EveryCharIsAnXdrCharOnTheWire) {
    shot_req rq{};
    rq.requestor = 0;
    // Byte 0xe9 is a negative char where char is signed, which the wire check below depends on.
    std::strcpy(rq.hostname, "h\xe9st");
    std::strcpy(rq.expname, "KYRD");
    std::strcpy(rq.diagname, "XYZ");
    rq.uid = 1234;
    rq.shotno = 40123;
    char buf[1024];
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    ASSERT_TRUE(xdr_shot_req(&x, &rq));
    // Each char of a fixed array takes a 4-byte XDR unit: 80 + 5 + 4 chars plus three ints make 92
    // units, or 368 bytes.
    ASSERT_EQ(xdr_getpos(&x), 4u * (1 + 80 + 5 + 4 + 1 + 1));
    std::string expected = xdr_int(0) + xdr_chars("h\xe9st", 80) + xdr_chars("KYRD", 5) +
                           xdr_chars("XYZ", 4) + xdr_int(1234) + xdr_int(40123);
    std::string got;
    // Hex-dumps only the encoded bytes, for comparison with the xdr_int and xdr_chars strings.
    for (u_int i = 0; i < xdr_getpos(&x); ++i) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", static_cast<unsigned char>(buf[i]));
        got += h;
    }
    EXPECT_EQ(got, expected);
    // The accented character is a negative char: sign-extended, ffffffe9.
    EXPECT_NE(got.find("ffffffe9"), std::string::npos);

    shot_req back{};
    XDR d;
    xdrmem_create(&d, buf, xdr_getpos(&x), XDR_DECODE);
    ASSERT_TRUE(xdr_shot_req(&d, &back));
    // Decoding must give back a byte-identical record, including 0xe9 and the zero padding of
    // every field.
    EXPECT_EQ(std::memcmp(&back, &rq, sizeof rq), 0);
    xdr_destroy(&x);
    xdr_destroy(&d);
}

TEST(ShotReq, FieldsAreCutAndTerminated) {
    char field[5];
    // Filling with 'x' first means a missing terminator would show up as trailing x's.
    std::memset(field, 'x', sizeof field);
    // A 5-byte field keeps four characters plus NUL; an 80-byte field keeps 79.
    sfkit::net::put_field(field, "PRIVATE");
    EXPECT_STREQ(field, "PRIV");
    char host[80];
    sfkit::net::put_field(host, std::string(300, 'h'));
    EXPECT_EQ(std::strlen(host), 79u);
}

// ---------------------------------------------------------------- texts

TEST(RshotPerror, PrintsTheTextOfEveryCode) {
    // Codes -1 to -23 each have a fixed text. -8 and 3, which have none, print "unknown error"
    // with the number.
    struct Case {
        int code;
        const char *text;
    } cases[] = {
        {-1, "ddwait: DIRIDA rejects request due to table overflow.\n"},
        {-2, "ddwait: DIRIDA rejects request.\n"},
        {-3, "ddwait: Request for last shotnumber.\n"},
        {-4, "ddwait: No such request found.\n"},
        {-5, "ddwait: Don't wait for shotnumber in the past.\n"},
        {-6, "ddwait: This requesttype is not impemented.\n"},
        {-7, "ddwait: DIRIDA is going down - try later again.\n"},
        {-10, "ddwait: cannot connect to DIRIDA.\n"},
        {-11, "ddwait: DIRIDA probably died.\n"},
        {-12, "ddwait: callback returned, but no shotnumber\n"},
        {-13, "ddwait: couldt not contact my local portmapper.\n"},
        {-14, "ddwait: couldt not create socket.\n"},
        {-15, "ddwait: Usage: KYRshotnr EXP DIAG SHOTNR TIMEOUT\n"},
        {-16, "ddwait: KYRshotnr received SIGPIPE\n"},
        {-17, "ddwait: Waiting for KYRshotnr timed out\n"},
        {-21, "ddwait: Can`t open pipe to KYRshotnr\n"},
        {-22, "ddwait: Couldn`t read shotnr from pipe to KYRshotnr\n"},
        {-23, "ddwait: Error reading shotnr from pipe to KYRshotnr\n"},
        {-8, "ddwait: unknown error -8 from DIRIDA.\n"},
        {3, "ddwait: unknown error 3 from DIRIDA.\n"},
    };
    for (const Case &c : cases) {
        StderrCapture cap;
        rshot_perror("ddwait", c.code);
        EXPECT_EQ(cap.text(), c.text) << c.code;
    }
}

TEST(ControlZCont, SaysControlZIsOff) {
    StderrCapture cap;
    // Called directly with SIGTSTP; the handler only prints the notice shown.
    controlZ_cont(SIGTSTP);
    EXPECT_EQ(cap.text(), "\n>>>While awaiting shotnumber Control-Z is switched off.>>>\n");
}

// ---------------------------------------------------------------- RPC client

TEST(LastShot, AsksTheServerWithAKind2Request) {
    // Three calls, each sending one kind-2 request: ddlast_rshot, ddlastshotnr and ddlastshotnr_.
    RpcSite::Options o;
    o.last_shot = 40123;
    RpcSite site(o);
    Announced a("KYRD", "XYZ");
    EXPECT_EQ(ddlast_rshot(), 40123);
    int error = -1, shot = -1;
    EXPECT_EQ(ddlastshotnr(&error, &shot), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(shot, 40123);
    error = -1;
    EXPECT_EQ(ddlastshotnr_(&error, &shot), 0);
    EXPECT_EQ(error, 0);

    auto requests = entries(site.shotnr_log(), "requestor", "2");
    ASSERT_EQ(requests.size(), 3u);
    // Expected bytes: kind 2, the host name cut to 79 characters in an 80-char field, KYRD and XYZ
    // from Announced, the caller's uid and shot 0.
    std::string host = sfkit::net::canonical_hostname().substr(0, 79);
    std::string expected = xdr_int(2) + xdr_chars(host, 80) + xdr_chars("KYRD", 5) +
                           xdr_chars("XYZ", 4) + xdr_int(getuid()) + xdr_int(0);
    EXPECT_EQ(requests[0]["raw"], expected);
    EXPECT_EQ(requests[0]["prog"], "536871168");
    EXPECT_EQ(requests[0]["vers"], "1");
    EXPECT_EQ(requests[0]["proc"], "1");
}

TEST(LastShot, PassesANegativeServerReplyThrough) {
    RpcSite::Options o;
    // A negative server answer is not an error: the call returns 0 with error 0, and -7 arrives as
    // the shot.
    o.answer_last = -7;
    RpcSite site(o);
    int error = -1, shot = 0;
    EXPECT_EQ(ddlastshotnr(&error, &shot), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(shot, -7);
}

TEST(LastShot, NoServerIsError1AtOnce) {
    RpcSite::Options o;
    // No program is registered, so ddlastshotnr_ returns 1 with error no_dirida and shot 0, while
    // ddlast_rshot gives -11. The message names localhost, and all of it must take under 10 s.
    o.shotnr = false; // the program is not registered
    RpcSite site(o);
    auto t0 = Clock::now();
    StderrCapture cap;
    int error = 0, shot = 5;
    EXPECT_EQ(ddlastshotnr_(&error, &shot), 1);
    // The text is taken before ddlast_rshot runs, so the localhost check covers ddlastshotnr_'s
    // message only.
    std::string text = cap.text();
    EXPECT_EQ(error, no_dirida);
    EXPECT_EQ(shot, 0);
    EXPECT_EQ(ddlast_rshot(), -11);
    EXPECT_LT(seconds_since(t0), 10.0);
    EXPECT_NE(text.find("localhost"), std::string::npos) << text;
}

TEST(LastShot, AGarbledReplyIsError2AtOnce) {
    RpcSite::Options o;
    // With garbled replies ddlastshotnr returns the code itself (dirida_lost), whereas
    // ddlastshotnr_ above returned 1 and put the code in error.
    o.shotnr_mode = "garbage";
    RpcSite site(o);
    auto t0 = Clock::now();
    StderrCapture cap;
    int error = 0, shot = 5;
    EXPECT_EQ(ddlastshotnr(&error, &shot), dirida_lost);
    EXPECT_EQ(shot, 0);
    EXPECT_LT(seconds_since(t0), 10.0);
    EXPECT_NE(cap.text().find("localhost"), std::string::npos);
}

TEST(LastShot, ASilentServerTimesOutAfter25Seconds) {
    RpcSite::Options o;
    // A server that never replies gives -12 after about 25 s, and "Timed out" appears on stderr.
    o.shotnr_mode = "silent";
    RpcSite site(o);
    CallerAlarm caller(300);
    auto t0 = Clock::now();
    StderrCapture cap;
    EXPECT_EQ(ddlast_rshot(), -12);
    double took = seconds_since(t0);
    EXPECT_GE(took, 24.5);
    EXPECT_LT(took, 40.0);
    EXPECT_NE(cap.text().find("Timed out"), std::string::npos);
    // Here the caller's 300 s alarm is checked against the time the wait took, not for being
    // unchanged.
    caller.expect_running_for(took);
}

TEST(RpcWait, IsAnsweredByTheNextAnnouncedShot) {
    RpcSite::Options o;
    o.last_shot = 40000;
    RpcSite site(o);
    // 40001 is announced while the wait for shots after 40000 is running.
    site.announce(40001, 500);
    EXPECT_EQ(ddget_rshot("KYRD", "XYZ", 40000, 20), 40001);
    auto waits = entries(site.shotnr_log(), "requestor", "0");
    ASSERT_GE(waits.size(), 1u);
    EXPECT_EQ(waits[0]["expname"], "KYRD");
    EXPECT_EQ(waits[0]["diagname"], "XYZ");
    // The wait request carries kind 0, both names, the last shot seen and the caller's uid.
    EXPECT_EQ(waits[0]["shotno"], "40000");
    EXPECT_EQ(waits[0]["uid"], std::to_string(getuid()));
}

TEST(RpcWait, RefusesAShotInThePast) {
    RpcSite::Options o;
    o.last_shot = 40010;
    RpcSite site(o);
    // The server's last shot, 40010, is already past 40000, so the wait is refused with -5.
    EXPECT_EQ(ddget_rshot("KYRD", "XYZ", 40000, 5), -5);
}

TEST(RpcWait, CutsTheDiagnosticAndRefusesALongExperimentWithoutACall) {
    RpcSite::Options o;
    o.last_shot = 40010;
    RpcSite site(o);
    // A six-letter experiment is refused with -2 before any request is sent, so no entry under the
    // program number is logged.
    EXPECT_EQ(ddget_rshot("PRIVAT", "XYZ", 40000, 5), -2);
    EXPECT_TRUE(entries(site.shotnr_log(), "prog", "536871168").empty());
    // Four characters fill the field; a long diagnostic is cut to three.
    EXPECT_EQ(ddget_rshot("ABCD", "XYZWVU", 40000, 5), -5);
    auto sent = entries(site.shotnr_log(), "prog", "536871168");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["expname"], "ABCD");
    EXPECT_EQ(sent[0]["diagname"], "XYZ");
    EXPECT_NE(sent[0]["raw"].find(xdr_chars("ABCD", 5) + xdr_chars("XYZ", 4)), std::string::npos);
}

TEST(RpcWait, TimesOutAndIsWithdrawnWithTheSameRequest) {
    RpcSite::Options o;
    o.last_shot = 40000;
    RpcSite site(o);
    auto t0 = Clock::now();
    {
        StderrCapture cap;
        // Timeout 2 with nothing announced gives -11 after at least 1.9 s.
        EXPECT_EQ(ddget_rshot("KYRD", "XYZ", 40000, 2), -11);
    }
    EXPECT_GE(seconds_since(t0), 1.9);
    // The withdrawal resends the saved request with kind 3. Hex after the first 8 characters (the
    // 4-byte kind) must equal the wait's bytes.
    dddisclaim_request();
    auto waits = entries(site.shotnr_log(), "requestor", "0");
    auto withdrawals = entries(site.shotnr_log(), "requestor", "3");
    ASSERT_GE(waits.size(), 1u);
    ASSERT_EQ(withdrawals.size(), 1u);
    // The withdrawal is the saved request with kind 3.
    EXPECT_EQ(withdrawals[0]["raw"].substr(8), waits[0]["raw"].substr(8));
    EXPECT_EQ(withdrawals[0]["raw"].substr(0, 8), xdr_int(3));
}

TEST(RpcWait, ASilentServerEndsTheWaitAtItsTimeout) {
    RpcSite::Options o;
    o.shotnr_mode = "silent";
    RpcSite site(o);
    auto t0 = Clock::now();
    StderrCapture cap;
    // Timeout 2 against a silent server ends with -11 within 6 s.
    EXPECT_EQ(ddget_rshot("KYRD", "XYZ", 0, 2), -11);
    EXPECT_LT(seconds_since(t0), 6.0);
}

TEST(RpcWait, NoServerIsMinus10) {
    RpcSite::Options o;
    o.shotnr = false;
    RpcSite site(o);
    StderrCapture cap;
    // No registered program gives -10 instead of waiting.
    EXPECT_EQ(ddget_rshot("KYRD", "XYZ", 0, 2), -10);
}

// ---------------------------------------------------------------- pipe wait

TEST(Ddwait, WaitsThroughTheWaitingProgramForTheNextShot) {
    RpcSite::Options o;
    o.last_shot = 40000;
    RpcSite site(o);
    Announced a("KYRD", "XYZ");
    CallerAlarm caller(200);
    // 40001 is announced 800 ms into the wait; the 200 s caller alarm must be unchanged
    // afterwards.
    site.announce(40001, 800);
    int error = -1, shot = 40000;
    StderrCapture cap;
    EXPECT_EQ(ddwaitt(&error, &shot, 20), 0);
    // \b\b\b moves back over "..." so the shot number prints in its place.
    EXPECT_EQ(cap.text(), "Waiting for shot(dirida2) ...\b\b\b40001\n");
    EXPECT_EQ(error, 0);
    EXPECT_EQ(shot, 40001);
    // A successful wait also stores the shot in current_ishot.
    EXPECT_EQ(current_ishot, 40001);
    caller.expect_unchanged();
    auto waits = entries(site.shotnr_log(), "requestor", "0");
    ASSERT_GE(waits.size(), 1u);
    EXPECT_EQ(waits[0]["expname"], "KYRD");
    EXPECT_EQ(waits[0]["shotno"], "40000");
}

TEST(Ddwait, TheWaitingProgramsTimeoutIsReportedWithItsText) {
    RpcSite::Options o;
    o.last_shot = 40000;
    RpcSite site(o);
    Announced a("KYRD", "XYZ");
    // ddwaitt_ takes the timeout by pointer. After 1 s with nothing announced it returns 1, with
    // error wait_failed, shot 0, current_ishot -1 and the -17 text on stderr.
    int error = 0, shot = 40000, timeout = 1;
    StderrCapture cap;
    EXPECT_EQ(ddwaitt_(&error, &shot, &timeout), 1);
    std::string text = cap.text();
    EXPECT_EQ(error, wait_failed);
    EXPECT_EQ(shot, 0);
    EXPECT_EQ(current_ishot, -1);
    EXPECT_NE(text.find("ddwaitt: Waiting for KYRshotnr timed out\n"), std::string::npos) << text;
    // The waiting program withdrew its wait from the server.
    EXPECT_EQ(entries(site.shotnr_log(), "requestor", "3").size(), 1u);
}

TEST(Ddwait, AServerGoingDownIsReportedWithItsText) {
    RpcSite::Options o;
    o.last_shot = 40000;
    RpcSite site(o);
    Announced a("KYRD", "XYZ");
    // After 0.8 s the child reads the server's pid from the site's shotnr/pid file and sends it
    // SIGTERM, which the wait reports with the -7 text.
    pid_t stopper = fork();
    ASSERT_GE(stopper, 0);
    if (stopper == 0) {
        usleep(800 * 1000);
        std::ifstream pid_file(site.dir() + "/shotnr/pid");
        long pid = 0;
        if (pid_file >> pid && pid > 0) kill(static_cast<pid_t>(pid), SIGTERM);
        _exit(0);
    }
    int error = 0, shot = 40000;
    StderrCapture cap;
    // Unlike ddwaitt_, ddwaitt returns the packed code itself.
    EXPECT_EQ(ddwaitt(&error, &shot, 20), wait_failed);
    std::string text = cap.text();
    waitpid(stopper, nullptr, 0);
    EXPECT_NE(text.find("ddwaitt: DIRIDA is going down - try later again.\n"), std::string::npos)
        << text;
}

TEST(Ddwait, TheWithdrawnWaitingProgramWithdrawsItsWaitFromTheServer) {
    RpcSite::Options o;
    o.last_shot = 40000;
    RpcSite site(o);
    Announced a("KYRD", "QQE");
    // What the alarm handler does, from outside: SIGINT to the pid in the
    // waiting program's pid file.
    std::string pid_file = "/tmp/KYRshotnrpid." + std::to_string(pid_file_id()) + ".QQE";
    // The child polls every 20 ms, up to 200 times (4 s), for the pid file. It gives the program
    // 300 ms to send its wait, then sends SIGINT; exit code 1 means the file never appeared.
    pid_t interrupter = fork();
    ASSERT_GE(interrupter, 0);
    if (interrupter == 0) {
        for (int i = 0; i < 200; ++i) {
            usleep(20 * 1000);
            std::ifstream in(pid_file);
            long pid = 0;
            if (in >> pid && pid > 0) {
                usleep(300 * 1000); // let it send its wait first
                kill(static_cast<pid_t>(pid), SIGINT);
                _exit(0);
            }
        }
        _exit(1);
    }
    int error = 0, shot = 40000;
    StderrCapture cap;
    EXPECT_EQ(ddwaitt(&error, &shot, 20), wait_failed);
    int status = 0;
    waitpid(interrupter, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(cap.text().find("ddwaitt: Couldn`t read shotnr from pipe to KYRshotnr"),
              std::string::npos);
    // The pid file must be gone once the waiting program has ended.
    EXPECT_NE(access(pid_file.c_str(), F_OK), 0) << "the pid file outlived the program";
    auto waits = entries(site.shotnr_log(), "requestor", "0");
    auto withdrawals = entries(site.shotnr_log(), "requestor", "3");
    ASSERT_GE(waits.size(), 1u);
    ASSERT_EQ(withdrawals.size(), 1u);
    // The withdrawal repeats the wait's request after its kind field, as in the RPC withdrawal
    // above.
    EXPECT_EQ(withdrawals[0]["raw"].substr(8), waits[0]["raw"].substr(8));
}

TEST(Ddwait, UsesTheAnnouncedExperimentAndMaxWaitTime) {
    TempDir dir;
    // The program writes its arguments one per line and answers 77. ddwait_ must pass TEST and QQA
    // from Announced, the shot 5 and DD_MAX_WAIT_TIME 123.
    std::string prog =
        write_program(dir, "args", "printf '%s\\n' \"$@\" > " + dir.file("got") + "\necho 77\n");
    ScopedEnv env("SFKIT_SHOTNR_PROG", prog);
    Announced a("TEST", "QQA");
    int saved = DD_MAX_WAIT_TIME;
    DD_MAX_WAIT_TIME = 123;
    int error = -1, shot = 5;
    StderrCapture cap;
    EXPECT_EQ(ddwait_(&error, &shot), 0);
    // Restored right after the call, before any check runs.
    DD_MAX_WAIT_TIME = saved;
    EXPECT_EQ(shot, 77);
    std::ifstream in(dir.file("got"));
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "TEST\nQQA\n5\n123\n");
}

// Scripted waiting programs: what they print and what the wait returns.
TEST(PipeWait, ResultsOfMisbehavingPrograms) {
    // Leading spaces and trailing text are tolerated, and a sign is accepted. The 100-digit line
    // is read only up to 80 characters, all zeros, which gives 0. A number past the int range, no
    // output, a blank line, a killed program or a missing program each give -22.
    struct Case {
        const char *name, *script;
        int result;
    } cases[] = {
        {"number", "echo 40123\n", 40123},
        {"spaces", "echo '   40124 and more'\n", 40124},
        {"negative", "echo -5\n", -5},
        {"nothing", "exit 0\n", -22},
        {"junk", "echo 'no shot here'\n", -22},
        {"empty-line", "echo\n", -22},
        {"killed", "kill -9 $$\n", -22},
        {"long-line", "printf '%0100d\\n' 7\n", 0}, // 80 zeros read, parsed as 0
        {"too-large", "echo 99999999999\n", -22},
        {"plus", "echo +17\n", 17},
        {"missing", nullptr, -22}, // the shell cannot run it
    };
    TempDir dir;
    for (const Case &c : cases) {
        // A null script stands for a path with no program behind it.
        std::string prog = c.script != nullptr ? write_program(dir, c.name, c.script)
                                               : dir.file("no-such-program");
        ScopedEnv env("SFKIT_SHOTNR_PROG", prog);
        StderrCapture cap;
        EXPECT_EQ(ddget_rshot2("KYRD", "QQA", 1, 10), c.result) << c.name;
    }
}

TEST(PipeWait, DdwaitReportsWhatTheProgramSaid) {
    TempDir dir;
    struct Case {
        const char *script, *text;
    } cases[] = {
        {"exit 0\n", "ddwait: Couldn`t read shotnr from pipe to KYRshotnr\n"},
        {"echo -5\n", "ddwait: Don't wait for shotnumber in the past.\n"},
        {"echo -99\n", "ddwait: unknown error -99 from DIRIDA.\n"},
    };
    // Announced supplies the names ddwait uses; each case expects the progress prefix followed by
    // the code's text.
    Announced a("KYRD", "QQA");
    int i = 0;
    for (const Case &c : cases) {
        // Each case gets its own program name, because dir persists across the loop.
        ScopedEnv env("SFKIT_SHOTNR_PROG", write_program(dir, "p" + std::to_string(i++), c.script));
        int error = 0, shot = 40000;
        StderrCapture cap;
        EXPECT_EQ(ddwait(&error, &shot), wait_failed);
        EXPECT_EQ(shot, 0);
        EXPECT_EQ(cap.text(), std::string("Waiting for shot(dirida2) ...") + c.text);
    }
}

TEST(PipeWait, NamesOutsideTheRulesNeverReachTheCommandLine) {
    TempDir dir;
    std::string prog =
        write_program(dir, "args", "printf '<%s>\\n' \"$@\" > " + dir.file("got") + "\necho 1\n");
    ScopedEnv env("SFKIT_SHOTNR_PROG", prog);
    std::string marker = dir.file("pwned");
    // Quotes, a semicolon and $(...) would create the marker if a name were ever run as shell
    // text; each such name, like the one with a space, must give -2.
    std::string exp = "K'; touch " + marker + "; '";
    std::string diag = "$(touch " + marker + ")";
    EXPECT_EQ(ddget_rshot2(exp.c_str(), "QQA", 40000, 30), -2);
    EXPECT_EQ(ddget_rshot2("KYRD", diag.c_str(), 40000, 30), -2);
    EXPECT_EQ(ddget_rshot2("KY RD", "QQA", 40000, 30), -2);
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a name ran as a command";
    EXPECT_NE(access(dir.file("got").c_str(), F_OK), 0) << "the program ran";
    // Proper names are words of their own.
    EXPECT_EQ(ddget_rshot2("KYRD", "QQA", 40000, 30), 1);
    std::ifstream in(dir.file("got"));
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "<KYRD>\n<QQA>\n<40000>\n<30>\n");
}

TEST(PipeWait, TheAlarmAtTimeoutPlusOneWithdrawsTheWait) {
    TempDir dir;
    std::string pid_file = "/tmp/KYRshotnrpid." + std::to_string(pid_file_id()) + ".QQB";
    // The program puts its own pid in the pid file and traps SIGINT to kill its sleep, write the
    // marker and exit 0. Sleeping in the background and using wait lets the trap run as soon as
    // the signal arrives.
    std::string prog =
        write_program(dir, "hang",
                      "echo $$ > " + pid_file + "\ntrap 'kill $! 2>/dev/null; echo withdrawn > " +
                          dir.file("marker") + "; exit 0' INT\nsleep 30 &\nwait\n");
    ScopedEnv env("SFKIT_SHOTNR_PROG", prog);
    CallerAlarm caller(100);
    auto t0 = Clock::now();
    // Timeout 1 puts the alarm at 2 s. The pid file is removed afterwards, since this program
    // never deletes it.
    int r = ddget_rshot2("KYRD", "QQB", 0, 1);
    double took = seconds_since(t0);
    unlink(pid_file.c_str());
    EXPECT_EQ(r, -23); // the alarm interrupted the read
    EXPECT_GE(took, 1.9) << "the alarm is at timeout + 1, not at the timeout";
    EXPECT_LT(took, 6.0);
    EXPECT_EQ(access(dir.file("marker").c_str(), F_OK), 0) << "no SIGINT reached the program";
    caller.expect_unchanged();
}

TEST(PipeWait, AProgramThatIgnoresTheWithdrawalIsEndedAfterAGrace) {
    TempDir dir;
    // The program ignores SIGINT; the wait must still end with -23 within 8 s.
    std::string prog = write_program(dir, "stubborn", "trap '' INT\nexec sleep 30\n");
    ScopedEnv env("SFKIT_SHOTNR_PROG", prog);
    auto t0 = Clock::now();
    EXPECT_EQ(ddget_rshot2("KYRD", "QQC", 0, 1), -23);
    double took = seconds_since(t0);
    EXPECT_GE(took, 1.9);
    EXPECT_LT(took, 8.0);
}

TEST(PipeWait, RestoresTheCallersIntervalTimer) {
    TempDir dir;
    ScopedEnv env("SFKIT_SHOTNR_PROG", write_program(dir, "quick", "echo 12\n"));
    // A quick answer must leave the caller's timer, set here with two values, exactly as it was.
    CallerAlarm caller(60, 50);
    EXPECT_EQ(ddget_rshot2("KYRD", "QQA", 0, 10), 12);
    caller.expect_unchanged();
}

TEST(PipeWait, NoPipeIsMinus21AndRestoresTheCallersAlarm) {
    TempDir dir;
    ScopedEnv env("SFKIT_SHOTNR_PROG", write_program(dir, "quick", "echo 12\n"));
    CallerAlarm caller(100);
    // No descriptor left for a pipe.
    rlimit old{};
    // dup(0) then close finds the lowest free descriptor; setting the soft limit to that number
    // leaves none free for the pipe. For example, lowest 5 makes the limit 5, so only descriptors
    // 0 to 4 are allowed.
    getrlimit(RLIMIT_NOFILE, &old);
    int lowest = dup(0);
    close(lowest);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    int r = ddget_rshot2("KYRD", "QQA", 0, 10);
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(r, -21);
    caller.expect_unchanged();
}

TEST(PipeWait, ControlCWithdrawsTheWaitAndEndsTheProcess) {
    TempDir dir;
    std::string marker = dir.file("marker");
    // Parent and child compute the same pid file name from the child's pid. The child leads its
    // own group, and pid_file_id then gives its pid.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    std::string pid_file =
        "/tmp/KYRshotnrpid." + std::to_string(child == 0 ? getpid() : child) + ".QQD";
    if (child == 0) {
        setpgid(0, 0); // a group of its own: the pid file is named by its pid
        std::string waiter = write_program(dir, "waiter",
                                           "echo $$ > " + pid_file +
                                               "\ntrap 'kill $! 2>/dev/null; echo withdrawn > " +
                                               marker + "; exit 0' INT\nsleep 30 &\nwait\n");
        setenv("SFKIT_SHOTNR_PROG", waiter.c_str(), 1);
        // controlC_exit handles SIGINT for the whole wait with timeout 20.
        signal(SIGINT, controlC_exit);
        ddget_rshot2("KYRD", "QQD", 0, 20);
        _exit(3); // not reached: the control-C ends the process
    }
    // The caller's control-C while the waiting program waits.
    for (int i = 0; i < 250 && access(pid_file.c_str(), F_OK) != 0; ++i) usleep(20 * 1000);
    usleep(100 * 1000);
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    // Polls up to 2 s for the marker, which the waiting program may write after the child has
    // exited.
    for (int i = 0; i < 100 && access(marker.c_str(), F_OK) != 0; ++i) usleep(20 * 1000);
    unlink(pid_file.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(access(marker.c_str(), F_OK), 0);
}

// The pid file lies in the shared /tmp: whatever another user (or anything
// but the program this wait started) left there is never signalled.
TEST(PipeWait, TheWithdrawalSignalsOnlyTheProgramItStarted) {
    TempDir dir;
    std::string pid_file = "/tmp/KYRshotnrpid." + std::to_string(pid_file_id()) + ".QQF";
    // A bystander that records a SIGINT.
    std::string bystander_marker = dir.file("bystander-hit");
    std::string bystander_prog =
        write_program(dir, "bystander",
                      "trap 'echo hit > " + bystander_marker + "; exit 0' INT\nsleep 30 &\nwait\n");
    pid_t bystander = fork();
    ASSERT_GE(bystander, 0);
    if (bystander == 0) {
        execl(bystander_prog.c_str(), bystander_prog.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // 200 ms for the bystander to install its trap before any case runs.
    usleep(200 * 1000);
    // Changing a file's owner needs root, so the third case is skipped otherwise.
    const bool root = geteuid() == 0;
    struct Case {
        const char *name;
        std::string plant; // what the waiting program does to its pid file
        bool skip;
    } cases[] = {
        {"the pid of another process", "echo " + std::to_string(bystander) + " > " + pid_file,
         false},
        {"a second link", "echo $$ > " + pid_file + "\nln -f " + pid_file + " " + dir.file("link"),
         false},
        {"another user's file", "echo $$ > " + pid_file + "\nchown 65534 " + pid_file, !root},
    };
    // In every case the wait still ends with -23, while neither the hanging program's marker nor
    // the bystander's may appear.
    for (const Case &c : cases) {
        if (c.skip) continue;
        SCOPED_TRACE(c.name);
        std::string marker = dir.file("withdrawn");
        // Removed before each case so that an earlier case cannot satisfy the check.
        unlink(marker.c_str());
        std::string prog =
            write_program(dir, "hang",
                          c.plant + "\ntrap 'kill $! 2>/dev/null; echo withdrawn > " + marker +
                              "; exit 0' INT\nsleep 30 &\nwait\n");
        ScopedEnv env("SFKIT_SHOTNR_PROG", prog);
        EXPECT_EQ(ddget_rshot2("KYRD", "QQF", 0, 1), -23);
        unlink(pid_file.c_str());
        EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a pid file it may not trust was obeyed";
        usleep(100 * 1000);
        EXPECT_NE(access(bystander_marker.c_str(), F_OK), 0) << "a stranger was interrupted";
    }
    kill(bystander, SIGKILL);
    waitpid(bystander, nullptr, 0);
}

// A FIFO planted at the pid file's name must not block the alarm handler:
// the wait ends within its timeout and grace.
TEST(PipeWait, AFifoAtThePidFileDoesNotHoldTheWait) {
    TempDir dir;
    ScopedEnv env("SFKIT_SHOTNR_PROG", write_program(dir, "hang", "exec sleep 30\n"));
    // In a child, so that a hang fails the test instead of stopping it; in a
    // group of its own, so that the pid file is named by its pid.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    std::string pid_file =
        "/tmp/KYRshotnrpid." + std::to_string(child == 0 ? getpid() : child) + ".QQG";
    if (child == 0) {
        setpgid(0, 0);
        unlink(pid_file.c_str());
        if (mkfifo(pid_file.c_str(), 0600) != 0) _exit(2);
        _exit(ddget_rshot2("KYRD", "QQG", 0, 1) == -23 ? 0 : 1);
    }
    auto t0 = Clock::now();
    int status = 0;
    pid_t r = 0;
    while ((r = waitpid(child, &status, WNOHANG)) == 0 && seconds_since(t0) < 15) usleep(50 * 1000);
    if (r == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    unlink(pid_file.c_str());
    ASSERT_NE(r, 0) << "the wait still hangs after 15 s";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---------------------------------------------------------------- transient numbers

TEST(Transient, RegistersTheNextFreeNumbersWithThePortMapper) {
    // The registrations below need a running rpcbind.
    ASSERT_TRUE(rpcbind_running());
    // Two calls for ports 40001 and 40002 must give two distinct increasing numbers, each mapped
    // to its own port by pmap_getport and then unset.
    unsigned long a = SFKIT_gettransient(IPPROTO_UDP, 1, 40001);
    unsigned long b = SFKIT_gettransient(IPPROTO_UDP, 1, 40002);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_GE(a, 0x40001000UL);
    EXPECT_GT(b, a);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(pmap_getport(&local, a, 1, IPPROTO_UDP), 40001);
    EXPECT_EQ(pmap_getport(&local, b, 1, IPPROTO_UDP), 40002);
    pmap_unset(a, 1);
    pmap_unset(b, 1);
}

} // namespace
