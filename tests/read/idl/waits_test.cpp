// Waits, shot numbers, the calibration shot search and the prefetch through
// ddgetkyr: the waits against the shot-number stand-in, the search in a
// private archive cell, and the prefetch's lists of names from IDL strings.
#include "idl_support.hpp"

#include "read_support.hpp"

#include <sfkit/shotnr.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace sfkit::test {
namespace {

// The process-wide wait state, put back after each case.
class WaitState {
  public:
    WaitState() : shot_(current_ishot), timeout_(DD_MAX_WAIT_TIME) {
        std::memcpy(exp_, global_exp, sizeof exp_);
        std::memcpy(diag_, global_diag, sizeof diag_);
    }
    ~WaitState() {
        current_ishot = shot_;
        DD_MAX_WAIT_TIME = timeout_;
        std::memcpy(global_exp, exp_, sizeof exp_);
        std::memcpy(global_diag, diag_, sizeof diag_);
    }

  private:
    int shot_, timeout_;
    char exp_[9], diag_[4];
};

TEST(IdlWaits, TimeOutSetAndAsked) {
    WaitState keep;
    int error = -1, seconds = 123;
    EXPECT_EQ(idl("ddtmout", {&error, &seconds}), 0);
    EXPECT_EQ(DD_MAX_WAIT_TIME, 123);
    seconds = -1;
    EXPECT_EQ(idl("ddtmout", {&error, &seconds}), 0);
    EXPECT_EQ(seconds, 123);
}

TEST(IdlWaits, NextShotAndLastShotFromTheServer) {
    WaitState keep;
    RpcSite::Options o;
    o.last_shot = 40000;
    RpcSite site(o);
    std::strcpy(global_exp, "KYRD");
    std::strcpy(global_diag, "TST");
    int error = -1, shot = 40000, timeout = 20;
    site.announce(40001, 500);
    {
        StderrCapture quiet;
        EXPECT_EQ(idl("ddwaitt", {&error, &shot, &timeout}), 0);
    }
    EXPECT_EQ(error, 0);
    EXPECT_EQ(shot, 40001);
    site.announce(40002, 500);
    {
        StderrCapture quiet;
        EXPECT_EQ(idl("ddwait", {&error, &shot}), 0);
    }
    EXPECT_EQ(shot, 40002);
    shot = 0;
    EXPECT_EQ(idl("ddlastshotnr", {&error, &shot}), 0);
    EXPECT_EQ(shot, 40002);
}

TEST(IdlWaits, NoServerIsTheWaitsOwnError) {
    RpcSite::Options o;
    o.shotnr = false;
    RpcSite site(o);
    int error = 0, shot = 5;
    StderrCapture quiet;
    const int answer = idl("ddlastshotnr", {&error, &shot});
    EXPECT_NE(answer, 0);
    EXPECT_EQ(answer, error);
    EXPECT_EQ(err::routine_of(error), err::dd::Lastshotnr);
}

// Missing arguments of the waits are refused as in every dispatched routine:
// no shot variable is no shot to wait after (and no program is started), a
// missing timeout reads as 0, a missing shot of ddlastshotnr goes nowhere.
TEST(IdlWaits, MissingArgumentsAreRefusedNotFollowed) {
    WaitState keep;
    TempDir dir;
    std::string ran = dir.file("ran");
    ScopedEnv prog("SFKIT_SHOTNR_PROG",
                   write_program(dir, "waiter", "echo \"$4\" > " + ran + "\necho 77\n"));
    std::strcpy(global_exp, "KYRD");
    std::strcpy(global_diag, "TST");
    const int no_shot = err::make(err::Pack::Read, err::dd::Wait, 2);
    int error = -1, shot = 40000, timeout = 20;
    StderrCapture quiet;
    EXPECT_EQ(idl("ddwait", {&error, nullptr}), no_shot);
    EXPECT_EQ(error, no_shot);
    EXPECT_EQ(idl("ddwaitt", {&error, nullptr, &timeout}), no_shot);
    EXPECT_EQ(idl("ddwait", {nullptr, nullptr}), no_shot);
    EXPECT_NE(access(ran.c_str(), F_OK), 0) << "a wait without a shot started the program";
    EXPECT_EQ(idl("ddwaitt", {&error, &shot, nullptr}), 0);
    EXPECT_EQ(shot, 77);
    std::ifstream in(ran);
    std::string seconds;
    in >> seconds;
    EXPECT_EQ(seconds, "0");

    RpcSite::Options o;
    o.shotnr = false;
    RpcSite site(o);
    const int no_server = err::make(err::Pack::Read, err::dd::Lastshotnr, 1);
    EXPECT_EQ(idl("ddlastshotnr", {&error, nullptr}), no_server);
    EXPECT_EQ(idl("ddlastshotnr", {nullptr, nullptr}), no_server);
}

TEST(IdlShots, CalibrationShotFoundOrNotSearchable) {
    ReadSite site;
    site.put_archive("/u/kyrd/shots/3123/L1/CIA/31220", fixtures::Bytes(4, 0));
    Str exp("KYRD"), diag("CIA"), nodiag("A/B");
    int shot = 31234, cal = -1;
    // The routine's own result: 0, its answer in `cal`.
    EXPECT_EQ(idl("ddcshotnr", {exp.p(), diag.p(), &shot, &cal}), 0);
    EXPECT_EQ(cal, 31220);
    cal = -1;
    EXPECT_EQ(idl("ddcshotnr", {exp.p(), nodiag.p(), &shot, &cal}), -1);
    EXPECT_EQ(cal, 0);
}

TEST(IdlShots, PrefetchListsOfNamesOfAnyLength) {
    ReadSite site;
    site.put_cache("KYRD/XYZ32001", ReadSite::shotfile("XYZ", 32001));
    site.put_cache("KYRD/XYZ32003", ReadSite::shotfile("XYZ", 32003));
    // Strings of different lengths: each padded to the longest.
    StrArr exps({"KYRD", "KYRD    ", "KYRD"});
    StrArr diags({"XYZ", "XYZ", "XYZ  "});
    int shots[] = {32001, 32002, 32003};
    int eds[] = {0, 0, 0};
    int state[] = {9, 9, 9};
    int entries = 3, wait = 0;
    EXPECT_EQ(idl("ddshot_prefetch", {state, exps.p(), diags.p(), shots, eds, &entries, &wait}), 0);
    EXPECT_EQ(state[0], 1);
    EXPECT_EQ(state[1], -1);
    EXPECT_EQ(state[2], 1);
    // Only `entries` strings of each list are read (the sanitizers watch).
    StrArr one_exp({"KYRD"}), one_diag({"XYZ"});
    entries = 1;
    state[0] = 9;
    EXPECT_EQ(
        idl("ddshot_prefetch", {state, one_exp.p(), one_diag.p(), shots, eds, &entries, &wait}), 0);
    EXPECT_EQ(state[0], 1);
    // The lists are the caller's: nothing is written back into them.
    EXPECT_EQ(exps.all(), (std::vector<std::string>{"KYRD", "KYRD    ", "KYRD"}));
}

} // namespace
} // namespace sfkit::test
