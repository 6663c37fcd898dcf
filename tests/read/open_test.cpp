// ddopen and ddclose: argument checks, the descriptor table, handles, errors
// of the open, and release of everything a failed open took.
#include "read_support.hpp"

#include "read/descriptors.hpp"

#include <sfkit/container.h>
#include <sfkit/errors.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace sfkit::test {
namespace {

constexpr int dd_open_code(int number) {
    return (33 << 24) | (1 << 16) | number;
}
constexpr int dd_close_code(int number) {
    return (33 << 24) | (2 << 16) | number;
}

class OpenTest : public ::testing::Test {
  protected:
    ReadSite site;
    char time[19] = "..................";

    int open_plain(const char *exp, const char *diag, int shot, int edition, int *ref) {
        int error = -1;
        return ddopen(&error, exp, diag, shot, edition, ref, time);
    }
};

TEST_F(OpenTest, OpensACachedFileAndCloses) {
    site.put_cache("KYRD/XYZ30123", ReadSite::shotfile("XYZ", 30123, 0));
    EnvVar tz("TZ", "UTC");
    tzset();
    int ref = -1;
    ASSERT_EQ(open_plain("kyrd", "xyz", 30123, 0, &ref), 0);
    EXPECT_EQ(ref, 321);
    EXPECT_STREQ(time, " 1Jan1970;00:00:00");
    EXPECT_GE(ww_get_sfid(ref), 0);
    diag_descr *slot = nullptr;
    EXPECT_EQ(ww_get_sfiddg(ref, &slot), ww_get_sfid(ref));
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->package, 33);
    EXPECT_EQ(slot->SYS, 789);
    EXPECT_EQ(slot->shotnr, 30123);
    EXPECT_EQ(slot->ed, -1);
    EXPECT_STREQ(slot->exp, "KYRD");
    EXPECT_STREQ(slot->diag, "XYZ");
    int error = -1;
    EXPECT_EQ(ddclose(&error, ref), 0);
    EXPECT_EQ(ww_get_sfid(ref), -1);
    EXPECT_EQ(ddclose(&error, ref), dd_close_code(1));
}

} // namespace
} // namespace sfkit::test
