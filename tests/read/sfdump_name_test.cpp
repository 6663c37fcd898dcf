// sfdump opening a shotfile by experiment, diagnostic, shot and edition, run
// as a process against the test site.
#include "read_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace sfkit::test {
namespace {

ProgramRun sfdump(const std::string &args) {
    return run_program(std::string(SFKIT_SFDUMP) + " " + args + " 2>/dev/null");
}

TEST(SfdumpByName, OpensTheNewestClosedEditionOrTheOneAskedFor) {
    ReadSite site;
    const std::string dir = site.cell() + "/u/kyrd/shots/3012/L1/XYZ";
    fixtures::Shotfile one("XYZ", 30123), two("XYZ", 30123);
    one.edition(1);
    two.edition(2);
    ReadSite::put(dir + "/30123.1", one.bytes());
    ReadSite::put(dir + "/30123.2", two.bytes());
    ReadSite::put_control(dir, "30123", 2, 3, 0);

    ProgramRun newest = sfdump("KYRD XYZ 30123");
    EXPECT_EQ(newest.rc, 0);
    EXPECT_EQ(newest.out.rfind("file        KYRD:XYZ shot 30123 edition 2, written", 0), 0u)
        << newest.out;
    EXPECT_NE(newest.out.find("\nedition     2\n"), std::string::npos);

    ProgramRun first = sfdump("kyrd xyz 30123 1");
    EXPECT_EQ(first.rc, 0);
    EXPECT_NE(first.out.find("\nedition     1\n"), std::string::npos);

    ProgramRun missing = sfdump("KYRD XYZ 30999");
    EXPECT_EQ(missing.rc, 1);
    EXPECT_EQ(sfdump("KYRD XYZ shot").rc, 2);
    EXPECT_EQ(sfdump("KYRD XYZ").rc, 2);
}

} // namespace
} // namespace sfkit::test
