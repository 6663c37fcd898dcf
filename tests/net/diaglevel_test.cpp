// Diagnostic classification: the compiled-in tables, level-0 and new level-1
// tests, directory prefixes, announcement hosts and the domain test.
#include <sfkit/diagsync.h>

#include "net/rpc.hpp"
#include "net/tables.hpp"
#include "standins.hpp"

#include <gtest/gtest.h>

#include <netdb.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

namespace {

using sfkit::test::ScopedEnv;
namespace net = sfkit::net;

// Both classification tables must hold three-letter names that are distinct across the two tables.
// Every announcement host must name a diagnostic outside both tables. Entries marked level0 must
// point at a name in the level-0 table. Seven entries are marked level0 and two are not.
TEST(DiagTables, HoldTheirCountsOfDistinctThreeLetterNames) {
    EXPECT_EQ(net::level0_diags().size(), 101u);
    EXPECT_EQ(net::new_level1_diags().size(), 5u);
    std::set<std::string> seen;
    for (const char *n : net::level0_diags()) {
        EXPECT_EQ(std::strlen(n), 3u) << n;
        EXPECT_TRUE(seen.insert(n).second) << "twice: " << n;
    }
    // The new level-1 names go into the same set, so a name found in both tables fails here.
    for (const char *n : net::new_level1_diags()) EXPECT_TRUE(seen.insert(n).second) << n;
    for (const net::AnnounceHost &h : net::announce_hosts()) {
        EXPECT_FALSE(seen.count(h.diag)) << "a level-0 diagnostic needs no host entry: " << h.diag;
        if (h.level0) {
            bool served_by_level0 = false;
            for (const char *n : net::level0_diags())
                served_by_level0 |= std::strcmp(n, h.target) == 0;
            EXPECT_TRUE(served_by_level0) << h.diag << " -> " << h.target;
        }
    }
    int served = 0, fixed = 0;
    // The conditional picks which counter each entry adds to.
    for (const net::AnnounceHost &h : net::announce_hosts()) (h.level0 ? served : fixed)++;
    EXPECT_EQ(served, 7);
    EXPECT_EQ(fixed, 2);
}

// No name in either table or among the announcement hosts may begin with one of the letters A, D,
// Q, T, X, Y or Z.
TEST(DiagTables, LeaveTheDocumentedFreeNamesFree) {
    // Demos and other tests rely on names beginning with these letters being
    // level-1 diagnostics of KYRD.
    for (const char *n : net::level0_diags()) EXPECT_EQ(std::strchr("ADQTXYZ", n[0]), nullptr) << n;
    for (const char *n : net::new_level1_diags())
        EXPECT_EQ(std::strchr("ADQTXYZ", n[0]), nullptr) << n;
    for (const net::AnnounceHost &h : net::announce_hosts())
        EXPECT_EQ(std::strchr("ADQTXYZ", h.diag[0]), nullptr) << h.diag;
    // The demo's diagnostic.
    ScopedEnv domain("SFKIT_DOMAIN", "invalid");
    // With a domain under which nothing resolves, MAG is in no table and has no host, so KYRD
    // gives it the level-1 prefix.
    EXPECT_EQ(islevel0diag("MAG", "KYRD"), 0);
    EXPECT_EQ(isnewlevel1diag("MAG", "KYRD"), 0);
    EXPECT_EQ(net::find_announce_host("MAG"), nullptr);
    EXPECT_STREQ(get_diagprefix("KYRD", "MAG"), "L1");
}

// Whole-string matches only, among the first `count` entries. A null name or a null list answers
// 0.
TEST(InStringList, MatchesWholeNamesOnly) {
    const char *list[] = {"ABC", "DEF", "GHI"};
    EXPECT_EQ(in_string_list("DEF", list, 3), 1);
    EXPECT_EQ(in_string_list("GHI", list, 2), 0); // beyond the count
    EXPECT_EQ(in_string_list("DE", list, 3), 0);
    EXPECT_EQ(in_string_list("DEFG", list, 3), 0);
    EXPECT_EQ(in_string_list(nullptr, list, 3), 0);
    EXPECT_EQ(in_string_list("ABC", nullptr, 3), 0);
}

TEST(IsLevel0Diag, TableNamesOfKyrdAreLevel0) {
    // A domain under which nothing resolves: only the table can say yes.
    ScopedEnv domain("SFKIT_DOMAIN", "invalid");
    // Every level-0 table name answers 1 for KYRD even though no host lookup can succeed here.
    for (const char *n : net::level0_diags()) EXPECT_EQ(islevel0diag(n, "KYRD"), 1) << n;
    EXPECT_EQ(islevel0diag("XYZ", "KYRD"), 0);
    EXPECT_EQ(islevel0diag("EQH", "KYRD"), 0);
    // The table is the official experiment's only.
    EXPECT_EQ(islevel0diag("MHA", "PRIV"), 0);
    // A null diagnostic or a null experiment answers 0.
    EXPECT_EQ(islevel0diag(nullptr, "KYRD"), 0);
    EXPECT_EQ(islevel0diag("MHA", nullptr), 0);
}

TEST(IsLevel0Diag, OtherNamesAreLevel0WhenTheirHostResolves) {
    // "127" followed by the domain "0.0.1" is the host 127.0.0.1.
    {
        ScopedEnv domain("SFKIT_DOMAIN", "0.0.1");
        EXPECT_EQ(islevel0diag("127", "KYRD"), 1);
        // NVD does not look at SFKIT_DOMAIN, so "127" with SFKIT_DOMAIN alone does not count for
        // it.
        EXPECT_EQ(islevel0diag("127", "NVD"), 0); // NVD has a domain of its own
    }
    {
        ScopedEnv domain("SFKIT_NVD_DOMAIN", "0.0.1");
        EXPECT_EQ(islevel0diag("127", "NVD"), 1);
    }
    // Any other experiment: the bare name.
    EXPECT_EQ(islevel0diag("localhost", "PRIV"), 1);
    // XYZ as a bare host name is expected not to resolve.
    EXPECT_EQ(islevel0diag("XYZ", "PRIV"), 0);
}

TEST(IsNewLevel1Diag, OnlyTheTableOfKyrd) {
    // The new level-1 table applies to KYRD only, and a level-0 name such as MHA is not among its
    // entries.
    for (const char *n : net::new_level1_diags()) {
        EXPECT_EQ(isnewlevel1diag(n, "KYRD"), 1) << n;
        EXPECT_EQ(isnewlevel1diag(n, "PRIV"), 0) << n;
    }
    EXPECT_EQ(isnewlevel1diag("MHA", "KYRD"), 0);
    EXPECT_EQ(isnewlevel1diag("XYZ", "KYRD"), 0);
}

// Other experiments always give "". KYRD level-1 names give "L1". Level-0 names give either a
// two-letter group prefix (MH, SX, XX) or "L0". The experiment name is matched without regard to
// case, as "kyrd" and "Kyrd" show.
TEST(GetDiagprefix, FollowsLevelAndTable) {
    ScopedEnv domain("SFKIT_DOMAIN", "invalid");
    struct Case {
        const char *exp, *diag, *prefix;
    } cases[] = {
        {"PRIV", "MHA", ""},   {"NVD", "SXA", ""},    {"KYRD", "XYZ", "L1"}, {"KYRD", "EQH", "L1"},
        {"KYRD", "MHA", "MH"}, {"KYRD", "MHH", "MH"}, {"KYRD", "SXA", "SX"}, {"KYRD", "SXR", "L0"},
        {"KYRD", "CEA", "XX"}, {"KYRD", "IOB", "XX"}, {"KYRD", "IOA", "L0"}, {"KYRD", "RMC", "XX"},
        {"KYRD", "BLA", "L0"}, {"kyrd", "CEA", "XX"}, {"Kyrd", "XYZ", "L1"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(get_diagprefix(c.exp, c.diag), c.prefix) << c.exp << ":" << c.diag;
}

// announce_host gives the diagnostic itself for a level-0 table name (MHA), the target of a
// host-table entry (CEF gives CEC, GIW a full host name), and SFKIT_SYNC_HOST for any other name
// (XYZ).
TEST(AnnounceHost, Level0DiagnosticTableOrSyncServer) {
    ScopedEnv domain("SFKIT_DOMAIN", "invalid");
    ScopedEnv sync("SFKIT_SYNC_HOST", "sync.example");
    EXPECT_EQ(net::announce_host("MHA"), "MHA");
    EXPECT_EQ(net::announce_host("CEF"), "CEC");
    EXPECT_EQ(net::announce_host("GIW"), "giw-acq.site.example");
    EXPECT_EQ(net::announce_host("XYZ"), "sync.example");
}

// The domain of the canonical name of this host, or "" when it has none.
std::string own_domain() {
    // canonical_name gives no value when the local name cannot be canonicalised. The host then has
    // no domain.
    auto canon = net::canonical_name(net::local_hostname());
    if (!canon) return {};
    auto dot = canon->find('.');
    // The domain is everything after the first dot: "a.b.c" gives "b.c", and a name without a dot
    // gives "".
    return dot == std::string::npos ? std::string() : canon->substr(dot + 1);
}

// isTORANdomain compares SFKIT_DOMAIN with the domain of the host's canonical name. A domain that
// matches nothing gives 0 on any host. The upper-cased match shows that case is ignored.
TEST(IsTORANdomain, ComparesTheCanonicalNamesDomain) {
    std::string domain = own_domain();
    {
        ScopedEnv env("SFKIT_DOMAIN", "no-such-domain.invalid");
        EXPECT_EQ(isTORANdomain(), 0);
    }
    // A host whose canonical name has no dot can only be checked for the negative answer.
    if (domain.empty()) {
        ScopedEnv env("SFKIT_DOMAIN", "site.example");
        EXPECT_EQ(isTORANdomain(), 0) << "a name without a domain is outside every domain";
        return;
    }
    std::string upper = domain;
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ScopedEnv env("SFKIT_DOMAIN", upper);
    EXPECT_EQ(isTORANdomain(), 1);
}

// In a private host-name namespace the host can be given a dotted name whose
// canonical form needs no name service: "127.0.0.1", domain "0.0.1".
TEST(IsTORANdomain, InsideTheDomainOfADottedHostName) {
    // The child alone changes namespace and host name, so the test runner keeps its own. Exit code
    // 77 reports that no private namespace could be made, and the parent turns that into a skip.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWUTS) != 0 || sethostname("127.0.0.1", 9) != 0) _exit(77);
        setenv("SFKIT_DOMAIN", "0.0.1", 1);
        int inside = isTORANdomain();
        setenv("SFKIT_DOMAIN", "0.0.2", 1);
        int outside = isTORANdomain();
        // _exit ends the child without running the parent's exit handlers or the test framework's
        // teardown a second time.
        _exit(inside == 1 && outside == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private host-name namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
