// Diagnostic synchronisation, status and statistics services over the real
// wire: every record's XDR bytes, the clients against the stand-in servers
// through rpcbind, and servers that are missing, silent or talk garbage.
#include <sfkit/diagsync.h>

#include "net/rpc.hpp"
#include "standins.hpp"
#include "wire.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

namespace {

using namespace sfkit::test;
using Clock = std::chrono::steady_clock;

// Elapsed seconds on the monotonic clock, used to bound how long a failing call may take.
double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Encodes `rec` with the filter into a 2048-byte buffer and returns the bytes up to the encoder's
// position as lower-case hex. It then decodes exactly those bytes into a zeroed record and
// requires a byte-for-byte match, so each filter is checked both ways.
template <class T> std::string encode(int (*filter)(XDR *, T *), T &rec) {
    char buf[2048];
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    EXPECT_TRUE(filter(&x, &rec));
    std::string out;
    for (u_int i = 0; i < xdr_getpos(&x); ++i) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", static_cast<unsigned char>(buf[i]));
        out += h;
    }
    // Decoding gives the record back.
    T back{};
    XDR d;
    // The decoder is given only the bytes the encoder wrote, so a filter that reads more than it
    // wrote fails here.
    xdrmem_create(&d, buf, xdr_getpos(&x), XDR_DECODE);
    EXPECT_TRUE(filter(&d, &back));
    EXPECT_EQ(std::memcmp(&back, &rec, sizeof rec), 0);
    xdr_destroy(&x);
    xdr_destroy(&d);
    return out;
}

// The canonical host name cut to width - 1 characters, leaving room for the terminating zero of a
// fixed field `width` bytes wide. It is what the version 3 request is expected to carry in its
// 256-byte host field.
std::string host_field(std::size_t width) {
    return sfkit::net::canonical_hostname().substr(0, width - 1);
}

// ---------------------------------------------------------------- records

TEST(Records, EncodeFieldByFieldInTheirOrder) {
    // diagstat goes out field by field in the order below, with fixed-width character fields of 4
    // and 80 bytes. sf_size 0xFFFFFFF0 checks that an unsigned value with the top bit set comes
    // out as the same 32 bits.
    diagstat ds{};
    ds.shotnr = 40123;
    std::strcpy(ds.diag, "XYZ");
    ds.uid = 7;
    ds.exp = 1;
    ds.level = 1;
    ds.edition = 3;
    std::strcpy(ds.hostname, "host.site.example");
    std::strcpy(ds.cwd, "/home/u");
    ds.diag_status = -2;
    ds.speed = 100;
    ds.sf_size = 0xFFFFFFF0u;
    ds.sf_limit = 5;
    std::strcpy(ds.prog_vers, "wwclose 1.0");
    ds.date = 1700000000;
    ds.compiled = 1700000001;
    EXPECT_EQ(encode(xdr_diagstat, ds),
              xdr_int(40123) + xdr_chars("XYZ", 4) + xdr_int(7) + xdr_int(1) + xdr_int(1) +
                  xdr_int(3) + xdr_chars("host.site.example", 80) + xdr_chars("/home/u", 80) +
                  xdr_int(-2) + xdr_int(100) + xdr_int(0xFFFFFFF0) + xdr_int(5) +
                  xdr_chars("wwclose 1.0", 80) + xdr_int(1700000000) + xdr_int(1700000001));

    // Aggregate initialisers in field order. ds_viewer_answer below is the same sequence preceded
    // by the count nofdiags, as its encoding shows.
    ds_status st{{'A', 'B', 'C', 0}, 1, 53, 40001, 99, 7, 1234};
    EXPECT_EQ(encode(xdr_ds_status, st), xdr_chars("ABC", 4) + xdr_int(1) + xdr_int(53) +
                                             xdr_int(40001) + xdr_int(99) + xdr_int(7) +
                                             xdr_int(1234));

    ds_question q{{'A', 'B', 'C', 0}};
    EXPECT_EQ(encode(xdr_ds_question, q), xdr_chars("ABC", 4));

    ds_viewer_answer a{2, {'A', 'B', 'C', 0}, 1, 58, 40002, 98, 6, 4321};
    EXPECT_EQ(encode(xdr_ds_viewer_answer, a), xdr_int(2) + xdr_chars("ABC", 4) + xdr_int(1) +
                                                   xdr_int(58) + xdr_int(40002) + xdr_int(98) +
                                                   xdr_int(6) + xdr_int(4321));

    ds_sync_req sr{};
    // The sync request's host field is 256 bytes wide, far wider than the 80 bytes of diagstat's
    // host name.
    std::strcpy(sr.host, "vm");
    std::strcpy(sr.diag, "ABC");
    sr.progno = 0x40001000;
    sr.typ = 3;
    sr.shotnr = 40003;
    EXPECT_EQ(encode(xdr_ds_sync_req, sr), xdr_chars("vm", 256) + xdr_chars("ABC", 4) +
                                               xdr_int(0x40001000) + xdr_int(3) + xdr_int(40003));

    ds_restart r{{'A', 'B', 'C', 0}};
    EXPECT_EQ(encode(xdr_ds_restart, r), xdr_chars("ABC", 4));

    shotstat ss{};
    // shotstat's experiment field is 8 bytes wide, twice the 4 bytes of a diagnostic.
    std::strcpy(ss.exp, "KYRD");
    std::strcpy(ss.diag, "ABC");
    ss.shotnr = 40004;
    ss.edition = 2;
    ss.seconds = 3;
    ss.uid = 7;
    ss.readfrom = 11;
    std::strcpy(ss.sccsid, "vm V8.1");
    EXPECT_EQ(encode(xdr_shotstat, ss), xdr_chars("KYRD", 8) + xdr_chars("ABC", 4) +
                                            xdr_int(40004) + xdr_int(2) + xdr_int(3) + xdr_int(7) +
                                            xdr_int(11) + xdr_chars("vm V8.1", 80));

    shstans sa{4, 5, -1, 2, 9};
    EXPECT_EQ(encode(xdr_shstans, sa),
              xdr_int(4) + xdr_int(5) + xdr_int(-1) + xdr_int(2) + xdr_int(9));
}

// ---------------------------------------------------------------- version 1: status messages

TEST(Zevurodiprog1, SendsADsStatus) {
    // The site starts the test servers registered with rpcbind and their log. It lives only for
    // this test's scope.
    RpcSite site;
    // Arguments in the order the record carries them after the diagnostic: type, status, shot,
    // date, uid, pid. A successful send returns 0.
    EXPECT_EQ(zevurodiprog_1("localhost", "XYZ", 1, 53, 40001, 1700000000, 7, 4321), 0);
    auto sent = entries(site.diagsync_log(), "record", "ds_status");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["prog"], "536871171");
    EXPECT_EQ(sent[0]["vers"], "1");
    EXPECT_EQ(sent[0]["proc"], "1");
    EXPECT_EQ(sent[0]["raw"], xdr_chars("XYZ", 4) + xdr_int(1) + xdr_int(53) + xdr_int(40001) +
                                  xdr_int(1700000000) + xdr_int(7) + xdr_int(4321));
}

TEST(Zevurodiprog1, ADiagnosticNotOfThreeCharactersIsRefusedWithoutACall) {
    RpcSite site;
    // Only a diagnostic of exactly three characters is sent. Four, two or null gives -1, and the
    // program never appears in the log.
    EXPECT_EQ(zevurodiprog_1("localhost", "XYZW", 1, 53, 1, 0, 0, 0), -1);
    EXPECT_EQ(zevurodiprog_1("localhost", "XY", 1, 53, 1, 0, 0, 0), -1);
    EXPECT_EQ(zevurodiprog_1("localhost", nullptr, 1, 53, 1, 0, 0, 0), -1);
    EXPECT_TRUE(entries(site.diagsync_log(), "prog", "536871171").empty());
}

// Three failures. With no diagsync server the call returns -2 and prints "localhost: RPC". A
// garbled reply still returns 0 after printing "call failed", within 10 seconds. An unresolvable
// host returns -2.
TEST(Zevurodiprog1, FailuresOfTheServerAreOnlyPrinted) {
    {
        RpcSite::Options o;
        o.diagsync = false;
        RpcSite site(o);
        StderrCapture cap;
        EXPECT_EQ(zevurodiprog_1("localhost", "XYZ", 1, 53, 1, 0, 0, 0), -2);
        EXPECT_NE(cap.text().find("localhost: RPC"), std::string::npos);
    }
    {
        RpcSite::Options o;
        o.diagsync_mode = "garbage";
        RpcSite site(o);
        auto t0 = Clock::now();
        StderrCapture cap;
        EXPECT_EQ(zevurodiprog_1("localhost", "XYZ", 1, 53, 1, 0, 0, 0), 0);
        EXPECT_NE(cap.text().find("call failed"), std::string::npos);
        EXPECT_LT(seconds_since(t0), 10.0);
    }
    // The capture keeps the printed error out of the test output.
    StderrCapture cap;
    EXPECT_EQ(zevurodiprog_1("no-such-host.invalid", "XYZ", 1, 53, 1, 0, 0, 0), -2);
}

// ---------------------------------------------------------------- version 2: questions

TEST(Zevurodiprog2, AnswersTheLastStatusOfTheDiagnostic) {
    // Two statuses for different diagnostics. The question for XYZ gets XYZ's own record back, and
    // nofdiags counts both diagnostics the server knows.
    RpcSite site;
    ASSERT_EQ(zevurodiprog_1("localhost", "XYZ", 1, 58, 40002, 1700000000, 7, 4321), 0);
    ASSERT_EQ(zevurodiprog_1("localhost", "QQA", 3, 52, 40002, 1700000005, 8, 99), 0);
    ds_viewer_answer a{};
    EXPECT_EQ(zevurodiprog_2("localhost", "XYZ", &a), 0);
    EXPECT_EQ(a.nofdiags, 2);
    EXPECT_EQ(std::string(a.diag, 3), "XYZ");
    EXPECT_EQ(a.typ, 1);
    EXPECT_EQ(a.status, 58);
    EXPECT_EQ(a.shotnr, 40002u);
    EXPECT_EQ(a.datum, 1700000000);
    EXPECT_EQ(a.uid, 7);
    EXPECT_EQ(a.pid, 4321);
    auto asked = entries(site.diagsync_log(), "record", "ds_question");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["vers"], "2");
    EXPECT_EQ(asked[0]["raw"], xdr_chars("XYZ", 4));
    // The question follows the same three-character rule and is refused with -1.
    EXPECT_EQ(zevurodiprog_2("localhost", "XYZW", &a), -1);
}

TEST(Zevurodiprog2, AGarbledAnswerIsMinus3) {
    RpcSite::Options o;
    o.diagsync_mode = "garbage";
    RpcSite site(o);
    StderrCapture cap;
    ds_viewer_answer a{};
    // A reply that cannot be decoded gives -3 to the caller.
    EXPECT_EQ(zevurodiprog_2("localhost", "XYZ", &a), -3);
}

// ---------------------------------------------------------------- version 3: sync requests

TEST(Zevurodiprog3, SendsTheCanonicalHostAndReturnsTheReply) {
    RpcSite site;
    // The request carries this host's canonical name, not the server name passed as the first
    // argument.
    EXPECT_EQ(zevurodiprog_3("localhost", "XYZ", 0x40001234, 1, 40003), 0);
    auto sent = entries(site.diagsync_log(), "record", "ds_sync_req");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["vers"], "3");
    EXPECT_EQ(sent[0]["raw"], xdr_chars(host_field(256), 256) + xdr_chars("XYZ", 4) +
                                  xdr_int(0x40001234) + xdr_int(1) + xdr_int(40003));
}

TEST(Zevurodiprog3, PassesTheServersRefusalAndFailures) {
    {
        RpcSite::Options o;
        // With no waits allowed the server refuses, and the client returns the refusal as -20. The
        // length check still gives -1. A garbled reply gives -3, and a missing server gives -2.
        o.diagsync_max_waits = 0;
        RpcSite site(o);
        EXPECT_EQ(zevurodiprog_3("localhost", "XYZ", 0x40001234, 1, 1), -20);
        EXPECT_EQ(zevurodiprog_3("localhost", "XYZW", 0x40001234, 1, 1), -1);
    }
    {
        RpcSite::Options o;
        o.diagsync_mode = "garbage";
        RpcSite site(o);
        StderrCapture cap;
        EXPECT_EQ(zevurodiprog_3("localhost", "XYZ", 0x40001234, 1, 1), -3);
    }
    RpcSite::Options o;
    o.diagsync = false;
    RpcSite site(o);
    StderrCapture cap;
    EXPECT_EQ(zevurodiprog_3("localhost", "XYZ", 0x40001234, 1, 1), -2);
}

// ---------------------------------------------------------------- version 4, status, statistics

TEST(RawCalls, RestartStatusAndStatisticsRecordsOnTheWire) {
    RpcSite site;
    {
        // The generated stubs are called directly on a client handle for program and version. The
        // handle tests false when it could not be made.
        sfkit::net::Client c("localhost", SFKIT_ZEVURODI_PROG, 4);
        ASSERT_TRUE(c);
        ds_restart r{{'X', 'Y', 'Z', 0}};
        int *res = zevurodi_4(&r, c.get());
        ASSERT_NE(res, nullptr);
        EXPECT_EQ(*res, 0);
    }
    {
        sfkit::net::Client c("localhost", SFKIT_DIAGSTAT_PROG, 1);
        ASSERT_TRUE(c);
        diagstat ds{};
        ds.shotnr = 40005;
        std::strcpy(ds.diag, "XYZ");
        ds.exp = 1;
        ds.level = 1;
        ds.edition = 2;
        std::strcpy(ds.hostname, "vm");
        std::strcpy(ds.prog_vers, "close");
        ds.sf_size = 65536;
        int *res = diagstat_1(&ds, c.get());
        ASSERT_NE(res, nullptr);
        EXPECT_EQ(*res, 0);
    }
    {
        sfkit::net::Client c("localhost", SFKIT_SHOTSTAT_PROG, 1);
        ASSERT_TRUE(c);
        shotstat ss{};
        std::strcpy(ss.exp, "KYRD");
        std::strcpy(ss.diag, "XYZ");
        ss.shotnr = 40006;
        ss.seconds = 4;
        // Reports are switched off: shotstat_1 sends nothing.
        EXPECT_EQ(shotstat_1(&ss, c.get()), nullptr);
        EXPECT_TRUE(entries(site.diagsync_log(), "record", "shotstat").empty());
        // The record itself goes over the wire as laid out.
        shstans ans{};
        timeval tv{10, 0};
        // Procedure 1 is called by hand with the shotstat and shstans filters. One record of 4
        // seconds comes back as count 1 and avg, min and max all 4.
        ASSERT_EQ(clnt_call(c.get(), 1, reinterpret_cast<xdrproc_t>(xdr_shotstat),
                            reinterpret_cast<char *>(&ss), reinterpret_cast<xdrproc_t>(xdr_shstans),
                            reinterpret_cast<char *>(&ans), tv),
                  RPC_SUCCESS);
        EXPECT_EQ(ans.count, 1);
        EXPECT_EQ(ans.avg, 4);
        EXPECT_EQ(ans.min, 4);
        EXPECT_EQ(ans.max, 4);
    }
    auto restart = entries(site.diagsync_log(), "record", "ds_restart");
    ASSERT_EQ(restart.size(), 1u);
    EXPECT_EQ(restart[0]["vers"], "4");
    EXPECT_EQ(restart[0]["raw"], xdr_chars("XYZ", 4));
    auto status = entries(site.diagsync_log(), "record", "diagstat");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0]["prog"], "536871169");
    // Fields the zeroed record left unset go out as zero integers and empty 80-byte strings. uid 0
    // comes right after the diagnostic, then exp, level and edition.
    EXPECT_EQ(status[0]["raw"], xdr_int(40005) + xdr_chars("XYZ", 4) + xdr_int(0) + xdr_int(1) +
                                    xdr_int(1) + xdr_int(2) + xdr_chars("vm", 80) +
                                    xdr_chars("", 80) + xdr_int(0) + xdr_int(0) + xdr_int(65536) +
                                    xdr_int(0) + xdr_chars("close", 80) + xdr_int(0) + xdr_int(0));
    auto stats = entries(site.diagsync_log(), "record", "shotstat");
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0]["prog"], "536871172");
    // Only exp, diag, shotnr and seconds were set. Edition, uid and readfrom go out as 0 and the
    // version string as an empty 80-byte field.
    EXPECT_EQ(stats[0]["raw"], xdr_chars("KYRD", 8) + xdr_chars("XYZ", 4) + xdr_int(40006) +
                                   xdr_int(0) + xdr_int(4) + xdr_int(0) + xdr_int(0) +
                                   xdr_chars("", 80));
}

TEST(RawCalls, ASilentStatusServerTimesOutAfter10Seconds) {
    RpcSite::Options o;
    o.diagsync_mode = "silent";
    // A silent server logs the record but never answers. The stub's 10-second timeout is expected,
    // allowing between 9.5 and 20 seconds.
    RpcSite site(o);
    sfkit::net::Client c("localhost", SFKIT_DIAGSTAT_PROG, 1);
    ASSERT_TRUE(c);
    diagstat ds{};
    auto t0 = Clock::now();
    EXPECT_EQ(diagstat_1(&ds, c.get()), nullptr);
    double took = seconds_since(t0);
    EXPECT_GE(took, 9.5);
    EXPECT_LT(took, 20.0);
    EXPECT_EQ(entries(site.diagsync_log(), "record", "diagstat").size(), 1u);
}

// ---------------------------------------------------------------- statistics report

TEST(Shotstatprog1, OutsideTheDomainDoesNothing) {
    RpcSite site;
    ScopedEnv domain("SFKIT_DOMAIN", "no-such-domain.invalid");
    // Outside the domain shotstatprog_1 returns 1 without forming a record.
    EXPECT_EQ(shotstatprog_1("KYRD", "XYZ", 40000, 1, 2, 0, 11, "vm V8.1 4. March 2010"), 1);
}

// Inside the domain (a private host name "127.0.0.1", domain "0.0.1"): the
// fields are formed and cut, a long experiment is refused, and still nothing
// reaches the server.
TEST(Shotstatprog1, InsideTheDomainFormsTheRecordButSendsNothing) {
    RpcSite site;
    ScopedEnv domain("SFKIT_DOMAIN", "0.0.1");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWUTS) != 0 || sethostname("127.0.0.1", 9) != 0) _exit(77);
        // A 200-character version string, a two-letter experiment and a five-letter diagnostic are
        // cut to fit, and the call returns 0. The 7-character experiment fits too, but the
        // 8-character one is refused with -1.
        std::string sccsid(200, 's');
        int ok = shotstatprog_1("AB", "XYZWV", 40000, 1, 2, 0, 11, sccsid.c_str());
        int full = shotstatprog_1("PRIVATE", "XYZ", 40000, 1, 2, 0, 11, "x");
        int refused = shotstatprog_1("PRIVATE8", "XYZ", 40000, 1, 2, 0, 11, "x");
        _exit(ok == 0 && full == 0 && refused == -1 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private host-name namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Even the accepted calls leave no shotstat record in the log.
    EXPECT_TRUE(entries(site.diagsync_log(), "record", "shotstat").empty());
}

} // namespace
