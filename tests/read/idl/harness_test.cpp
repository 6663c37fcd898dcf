// Whole IDL programs written in C against ddgetkyr: refusals, a read of
// numbers and character data, and a new edition from wwopen to wwclose.
#include "idl_support.hpp"

#include "write_support.hpp"

#include <gtest/gtest.h>

namespace sfkit::test {
namespace {

TEST(IdlHarness, RefusalsTouchNothing) {
    const char *failure = idl_scenario_refusals();
    EXPECT_EQ(failure, nullptr) << failure;
}

TEST(IdlHarness, ReadsNumbersAndCharacters) {
    OpenedShotfile keep(idl_file()); // the site and the cached file; its own handle unused
    const char *failure = idl_scenario_read("TST", 12345);
    EXPECT_EQ(failure, nullptr) << failure;
}

TEST(IdlHarness, WritesANewEditionFromOpenToClose) {
    WriteSite site;
    site.put_template(idl_template());
    Capture quiet(2);
    const char *failure = idl_scenario_write("TST", 12345);
    quiet.text();
    EXPECT_EQ(failure, nullptr) << failure;
}

} // namespace
} // namespace sfkit::test
