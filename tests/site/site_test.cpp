// Site settings: compiled-in defaults and their run-time overrides.
#include "site/site.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Sets or clears one environment variable for a test, and unsets it again when the guard ends, so
// a change a test makes does not reach the tests after it.
struct EnvGuard {
    std::string name;
    // A null value starts the test with the variable unset, so the settings return their
    // compiled-in defaults.
    explicit EnvGuard(std::string n, const char *value) : name(std::move(n)) {
        if (value)
            setenv(name.c_str(), value, 1);
        else
            unsetenv(name.c_str());
    }
    ~EnvGuard() { unsetenv(name.c_str()); }
};

// cache_dir reads the variable again on every call: setting it changes the next result, and
// unsetting it brings back the same default as before.
TEST(Site, EnvironmentOverridesDefaultEachTime) {
    EnvGuard g("SFKIT_CACHE_DIR", nullptr);
    std::string def = sfkit::site::cache_dir();
    EXPECT_FALSE(def.empty());
    setenv("SFKIT_CACHE_DIR", "/tmp/elsewhere", 1);
    EXPECT_EQ(sfkit::site::cache_dir(), "/tmp/elsewhere");
    unsetenv("SFKIT_CACHE_DIR");
    EXPECT_EQ(sfkit::site::cache_dir(), def);
}

// With only the cell root set, each program path is <root>/common/bin/<program>, e.g. "/tmp/cell"
// gives "/tmp/cell/common/bin/fetch"; SFKIT_FETCH_PROG then replaces fetch_prog's built path.
TEST(Site, ProgramsFollowTheCellRootUnlessConfigured) {
    EnvGuard root("SFKIT_CELL_ROOT", "/tmp/cell");
    EnvGuard fetch("SFKIT_FETCH_PROG", nullptr);
    EXPECT_EQ(sfkit::site::fetch_prog(), "/tmp/cell/common/bin/viduvi");
    EXPECT_EQ(sfkit::site::fetch_cmd(), "/tmp/cell/common/bin/fetch");
    EXPECT_EQ(sfkit::site::shotnr_prog(), "/tmp/cell/common/bin/KYRshotnr");
    EXPECT_EQ(sfkit::site::diagwait_prog(), "/tmp/cell/common/bin/Vizudidezo");
    setenv("SFKIT_FETCH_PROG", "/opt/fetch", 1);
    EXPECT_EQ(sfkit::site::fetch_prog(), "/opt/fetch");
}

// When both variables are set, "ddbhost" is taken over SFKIT_DDB_HOST.
TEST(Site, DdbhostWinsOverTheSiteSetting) {
    EnvGuard a("SFKIT_DDB_HOST", "db.example");
    EnvGuard b("ddbhost", nullptr);
    EXPECT_EQ(sfkit::site::ddb_host(), "db.example");
    setenv("ddbhost", "other.example", 1);
    EXPECT_EQ(sfkit::site::ddb_host(), "other.example");
    unsetenv("ddbhost");
}

// A value that is not a number, or 70000, which lies above the highest TCP port 65535, gives the
// defaults 10007 and 5415 instead.
TEST(Site, PortsFallBackOnGarbage) {
    EnvGuard a("SFKIT_DDB_PORT", "12345");
    EXPECT_EQ(sfkit::site::ddb_port(), 12345);
    setenv("SFKIT_DDB_PORT", "notaport", 1);
    EXPECT_EQ(sfkit::site::ddb_port(), 10007);
    EnvGuard b("SFKIT_WCONF_PORT", "70000");
    EXPECT_EQ(sfkit::site::wconf_port(), 5415);
}

// Unset, empty and "0" are not quiet; any other value, such as "1" or "yes", is quiet and moves
// output_lines from stdout to stderr.
TEST(Site, QuietIsOffUnlessSetToSomethingButZero) {
    EnvGuard g("SFKIT_QUIET", nullptr);
    struct Case {
        const char *value;
        bool quiet;
    };
    for (const Case &c : {Case{nullptr, false}, Case{"", false}, Case{"0", false}, Case{"1", true},
                          Case{"yes", true}}) {
        // An unset case has no string of its own, so the trace labels it "(unset)".
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("SFKIT_QUIET", c.value, 1);
        else
            unsetenv("SFKIT_QUIET");
        EXPECT_EQ(sfkit::site::quiet(), c.quiet);
        EXPECT_EQ(sfkit::site::output_lines(), c.quiet ? stderr : stdout);
    }
}

} // namespace
