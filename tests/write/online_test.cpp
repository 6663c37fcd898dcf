// The writer's announcements over the real wire: wwonline's codes, classes and
// saved state, wwonline_exit, the host of a diagnostic's messages, and
// wwannounce inside and outside the experiment's network domain, each checked
// in the bytes the stand-in servers logged.
#include "close_support.hpp"

#include "net/tables.hpp"
#include "wire.hpp"

#include <sfkit/shotnr.h>
#include <sfkit/write.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <ctime>
#include <string>

namespace sfkit::test {
namespace {

// Builds the packed code of a wwonline refusal from its number; in the tests below 1 marks the
// experiment name, 2 the diagnostic name and 3 a level-zero diagnostic.
constexpr int online_code(std::uint8_t n) {
    return ww_code(err::ww::Online, n);
}

// SetUp starts each test with a fresh RPC site, empty global_exp and global_diag, and
// wwonline_exptype at 3, so state saved by one test cannot pass for the next test's result.
class OnlineTest : public ::testing::Test {
  protected:
    WriteSite site; // names the service refuses without a query: no stalls
    // Held in an optional so serve() can destroy the running servers before building others; SetUp
    // builds the default ones.
    std::optional<RpcSite> rpc;
    int error = 0;

    // Re-reads the diagnostic synchronisation log on every call, so back() is always the newest
    // ds_status record.
    std::vector<Entry> sent() const { return entries(rpc->diagsync_log(), "record", "ds_status"); }
    std::vector<Entry> reports() const {
        return entries(rpc->diagsync_log(), "record", "diagstat");
    }
    // The old site is reset before the new one is built, so two sites never exist at the same
    // time.
    void serve(const RpcSite::Options &o) {
        rpc.reset();
        rpc.emplace(o);
    }
    // wwonline_exptype starts at 3 here, so a test that finds 1 or 2 knows wwonline set it.
    void SetUp() override {
        rpc.emplace();
        global_exp[0] = '\0';
        global_diag[0] = '\0';
        wwonline_exptype = 3;
    }
};

// Every refusal comes before any state is saved: global_exp keeps "OLD" and no record reaches the
// service.
TEST_F(OnlineTest, ArgumentRowsComeFirstAndSetNothing) {
    std::strcpy(global_exp, "OLD");
    // Experiment names of 2 and 9 characters are refused, as are diagnostics of 2 and 4.
    EXPECT_EQ(wwonline(&error, "KY", "TST", 1), online_code(1));
    EXPECT_EQ(wwonline(&error, "KYRDKYRDK", "TST", 1), online_code(1));
    EXPECT_EQ(wwonline(&error, "KYRD", "TS", 1), online_code(2));
    EXPECT_EQ(wwonline(&error, "KYRD", "TSTX", 1), online_code(2));
    // Names go to the wait programs' command lines and the services' requests.
    EXPECT_EQ(wwonline(&error, "K;RD", "TST", 1), online_code(1));
    // A name that climbs out of a directory is refused like one with a separator.
    EXPECT_EQ(wwonline(&error, "../x", "TST", 1), online_code(1));
    EXPECT_EQ(wwonline(&error, "KYRD", "T S", 1), online_code(2));
    EXPECT_EQ(wwonline(&error, "KYRD", "T'T", 1), online_code(2));
    // A null experiment is refused too, and error receives the same code as the result.
    EXPECT_EQ(wwonline(&error, nullptr, "TST", 1), online_code(1));
    EXPECT_EQ(error, online_code(1));
    int state = 1;
    // The Fortran entry takes its lengths from the arguments (9 and 3), and with a stated
    // experiment length of 9 it refuses with code 1.
    EXPECT_EQ(wwonline_(&error, "KYRD    ", "TST", &state, 9, 3), online_code(1));
    EXPECT_STREQ(global_exp, "OLD");
    EXPECT_TRUE(sent().empty());
}

// The states 1, 2 and 3 become the codes 52, 53 and 58; 49, 50 and 68 pass through unchanged; 0,
// 70, 48 and -1 all become 63.
TEST_F(OnlineTest, EachStateSendsItsCode) {
    CurrentShot current(40100);
    const struct {
        int state, code;
    } table[] = {{1, 52},  {2, 53}, {3, 58},  {50, 50}, {49, 49},
                 {68, 68}, {0, 63}, {70, 63}, {48, 63}, {-1, 63}};
    for (const auto &row : table) {
        // Taken before the call, so the record's datum must lie between this and the time read
        // after it.
        const auto before = std::time(nullptr);
        EXPECT_EQ(wwonline(&error, "KYRD", "TST", row.state), 0);
        auto s = sent();
        ASSERT_FALSE(s.empty());
        Entry e = s.back();
        EXPECT_EQ(e["status"], std::to_string(row.code)) << "state " << row.state;
        EXPECT_EQ(e["diag"], "TST");
        EXPECT_EQ(e["typ"], "1");
        EXPECT_EQ(e["shotnr"], "40100");
        EXPECT_EQ(e["uid"], std::to_string(::getuid()));
        EXPECT_EQ(e["pid"], std::to_string(::getpid()));
        const long datum = std::stol(e["datum"]);
        EXPECT_GE(datum, before);
        EXPECT_LE(datum, std::time(nullptr));
        // The record as it went over the wire.
        EXPECT_EQ(e["raw"], xdr_chars("TST", 4) + xdr_int(1) + xdr_int(row.code) + xdr_int(40100) +
                                xdr_int(datum) + xdr_int(::getuid()) + xdr_int(::getpid()));
    }
    // One record per call: ten calls give ten records.
    EXPECT_EQ(sent().size(), std::size(table));
}

// The class sent as typ: KYRD, KYR and kyrd give 1; NVD and NVDX give 2; PRIV and "AB " give typ 3
// but leave wwonline_exptype at 2. global_exp loses trailing blanks, so "KYRD    " is saved as
// "KYRD".
TEST_F(OnlineTest, TheExperimentClassAndTheSavedState) {
    // Diagnostics with an underscore are no host names, so the level test of
    // other experiments finds nothing for them.
    const struct {
        const char *exp, *diag;
        int typ, exptype;
        const char *global;
    } table[] = {{"KYRD", "TST", 1, 1, "KYRD"},    {"kyrd", "tst", 1, 1, "kyrd"},
                 {"KYR", "T_S", 1, 1, "KYR"},      {"NVD", "TST", 2, 2, "NVD"},
                 {"NVDX", "T_S", 2, 2, "NVDX"},    {"PRIV", "T_S", 3, 2, "PRIV"},
                 {"AB ", "T_S", 3, 2, "AB"},       {"KYRDEXTR", "T_S", 1, 1, "KYRDEXTR"},
                 {"KYRD    ", "T_S", 1, 1, "KYRD"}};
    for (const auto &row : table) {
        SCOPED_TRACE(row.exp);
        EXPECT_EQ(wwonline(&error, row.exp, row.diag, 2), 0);
        EXPECT_EQ(sent().back()["typ"], std::to_string(row.typ));
        EXPECT_EQ(wwonline_exptype, row.exptype);
        EXPECT_STREQ(global_exp, row.global);
        EXPECT_STREQ(global_diag, row.diag);
        EXPECT_STREQ(wwonline_diagname, row.diag);
        // The message names the diagnostic in upper case.
        std::string upper = row.diag;
        for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Only the start of the raw record is compared, which holds the upper-cased diagnostic
        // name.
        EXPECT_EQ(sent().back()["raw"].substr(0, 32), xdr_chars(upper, 4));
    }
    // wwonline also saves the caller's uid and pid.
    EXPECT_EQ(wwonline_uid, static_cast<int>(::getuid()));
    EXPECT_EQ(wwonline_pid, static_cast<int>(::getpid()));
}

// The experiment and diagnostic are saved before the level test refuses with code 3, so the state
// is kept although nothing is sent.
TEST_F(OnlineTest, ALevelZeroDiagnosticIsRefusedAfterTheStateIsKept) {
    const std::string level0 = net::level0_diags()[0];
    EXPECT_EQ(wwonline(&error, "KYRD", level0.c_str(), 2), online_code(3));
    EXPECT_STREQ(global_exp, "KYRD");
    EXPECT_EQ(std::string(global_diag), level0);
    EXPECT_TRUE(sent().empty());
}

// The scope of CurrentShot ends before the checks, so wwonline_lastshot still holds 40200 after
// current_ishot is restored.
TEST_F(OnlineTest, TheShotOfLaterMessagesIsTheCurrentShotAtTheCall) {
    {
        CurrentShot current(40200);
        EXPECT_EQ(wwonline(&error, "KYRD", "TST", 1), 0);
    }
    EXPECT_EQ(wwonline_lastshot, 40200);
    EXPECT_EQ(sent().back()["shotnr"], "40200");
}

// Runs in a child because wwonline_exit ends the process. Exit status 0 comes from wwonline_exit;
// 3 would mean it returned. The second record is the end code 63 with typ 2 (from NVD) and shot
// 40300, not the later current_ishot of 1.
TEST_F(OnlineTest, WwonlineExitSendsTheEndAndEndsTheProcess) {
    CurrentShot current(40300);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int e = 0;
        wwonline(&e, "NVD", "TST", 1);
        current_ishot = 1; // later shots do not change the message
        wwonline_exit();
        _exit(3); // never reached
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    auto s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1]["status"], "63");
    EXPECT_EQ(s[1]["typ"], "2");
    EXPECT_EQ(s[1]["shotnr"], "40300");
    EXPECT_EQ(s[1]["diag"], "TST");
    // The pid in the record is the child's, not the test's.
    EXPECT_EQ(s[1]["pid"], std::to_string(pid));
}

// With the servers down, wwonline still returns 0, leaves error at 0 and saves the experiment;
// stderr is silenced.
TEST_F(OnlineTest, DeadServersChangeNoResult) {
    serve(diagnostic_services(false));
    Capture quiet(2);
    EXPECT_EQ(wwonline(&error, "KYRD", "TST", 2), 0);
    EXPECT_EQ(error, 0);
    EXPECT_STREQ(global_exp, "KYRD");
}

// A level-zero diagnostic maps to its own name, CEF maps to CEC and GIW to a fixed host; any other
// name, null included, maps to the SFKIT_SYNC_HOST value.
TEST_F(OnlineTest, TheHostOfADiagnosticsMessages) {
    ScopedEnv sync("SFKIT_SYNC_HOST", "sync.example");
    const std::string level0 = net::level0_diags()[0];
    EXPECT_EQ(std::string(zevurodidiag_to_host(level0.c_str())), level0);
    EXPECT_STREQ(zevurodidiag_to_host("CEF"), "CEC");
    EXPECT_STREQ(zevurodidiag_to_host("GIW"), "giw-acq.site.example");
    EXPECT_STREQ(zevurodidiag_to_host("TST"), "sync.example");
    EXPECT_STREQ(zevurodidiag_to_host(nullptr), "sync.example");
}

// ---- wwannounce -----------------------------------------------------------------------------

TEST_F(OnlineTest, OutsideTheDomainNothingIsAnnounced) {
    // Outside the domain, wwannounce returns 0 without sending a report.
    EXPECT_EQ(wwannounce(40400, "TST", 1, 1, 2, 0, 4096, 0, "vers", 5), 0);
    EXPECT_TRUE(reports().empty());
}

// inside_domain gives 77 where it cannot run, and 0 when the lambda returned true.
TEST_F(OnlineTest, InsideTheDomainTheStatusServiceGetsTheRecord) {
    // Version and working directory are cut to 79 characters in 80-byte fields. DD_TRANSFER_RATE
    // (7) goes in the record right after the value 4.
    const std::string long_vers(200, 'v');
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    const int rc = inside_domain([&] {
        DD_TRANSFER_RATE = 7;
        return wwannounce(40401, "TST", 1, 2, 3, 4, 123456, 9, long_vers.c_str(), 1234) == 0;
    });
    if (rc == 77) GTEST_SKIP() << "no private host-name namespace here";
    ASSERT_EQ(rc, 0);
    auto got = reports();
    ASSERT_EQ(got.size(), 1u);
    // The record's date must fall within the last minute.
    const long date = std::stol(got[0]["date"]);
    EXPECT_LE(date, std::time(nullptr));
    EXPECT_GE(date, std::time(nullptr) - 60);
    EXPECT_EQ(got[0]["raw"], xdr_int(40401) + xdr_chars("TST", 4) + xdr_int(::getuid()) +
                                 xdr_int(1) + xdr_int(2) + xdr_int(3) + xdr_chars("127.0.0.1", 80) +
                                 xdr_chars(std::string(cwd).substr(0, 79), 80) + xdr_int(4) +
                                 xdr_int(7) + xdr_int(123456) + xdr_int(9) +
                                 xdr_chars(long_vers.substr(0, 79), 80) + xdr_int(date) +
                                 xdr_int(1234));
}

// With no server registered wwannounce returns -10. A server that answers garbage gives -11 and
// some text on stderr.
TEST_F(OnlineTest, InsideTheDomainAMissingOrBrokenServiceIsReported) {
    // No server: no client. A server that answers garbage: the call fails.
    serve(diagnostic_services(false));
    int rc = inside_domain([] {
        Capture quiet(2);
        return wwannounce(40402, "TST", 1, 1, 1, 0, 1, 0, "v", 0) == -10;
    });
    if (rc == 77) GTEST_SKIP() << "no private host-name namespace here";
    EXPECT_EQ(rc, 0);
    serve(diagnostic_services(true, "garbage"));
    rc = inside_domain([] {
        StderrCapture err;
        const int r = wwannounce(40403, "TST", 1, 1, 1, 0, 1, 0, "v", 0);
        return r == -11 && !err.text().empty();
    });
    EXPECT_EQ(rc, 0);
}

} // namespace
} // namespace sfkit::test
