// The calibration shot search over real archive directories of both layouts,
// and its process-wide cache. Every test uses diagnostics of its own, so that
// the cache one test fills never answers another.
#include "read_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace sfkit::test {
namespace {

namespace fx = sfkit::fixtures;

class CalshotTest : public ::testing::Test {
  protected:
    ReadSite site;

    // An entry of an archive directory below the cell root.
    std::string entry(const std::string &rel) { return site.put_archive(rel, fx::Bytes(4, 0)); }
    static void remove(const std::string &path) { std::filesystem::remove(path); }

    static int search(const char *exp, const char *diag, int shot, int *cal) {
        *cal = -1;
        return ddcshotnr(exp, diag, shot, cal);
    }
};

TEST_F(CalshotTest, NewLayoutFromTheShotDownwards) {
    // Shot 31234 looks into directory 3123 first: its largest shot not above
    // 31234 wins, whatever lower directories hold.
    const std::string hit = entry("/u/kyrd/shots/3123/L1/CSA/31220.2");
    entry("/u/kyrd/shots/3123/L1/CSA/31219");
    entry("/u/kyrd/shots/3123/L1/CSA/31239");
    entry("/u/kyrd/shots/3123/L1/CSA/ed_cntl");
    entry("/u/kyrd/shots/3124/L1/CSA/31240");
    entry("/u/kyrd/shots/3121/L1/CSA/31215");
    int cal = -1;
    int shot = 31234;
    EXPECT_EQ(ddcshotnr_("kyrd    ", "CSA", &shot, &cal, 8, 3), 0);
    EXPECT_EQ(cal, 31220);
    // Cached for shots 31220 .. 31234: no directory is read for them again.
    remove(hit);
    EXPECT_EQ(search("KYRD", "CSA", 31225, &cal), 0);
    EXPECT_EQ(cal, 31220);
    EXPECT_EQ(search("kyrd", "CSA", 31220, &cal), 0);
    EXPECT_EQ(cal, 31220);
    // Below the cached range the directories are read, from 3121 on.
    EXPECT_EQ(search("kyrd", "CSA", 31219, &cal), 0);
    EXPECT_EQ(cal, 31215);
}

TEST_F(CalshotTest, TheLowerBoundOfACachedSearch) {
    const std::string first = entry("/u/kyrd/shots/2000/L1/CSC/20003");
    int cal = -1;
    EXPECT_EQ(search("KYRD", "CSC", 20005, &cal), 0);
    EXPECT_EQ(cal, 20003);
    // A later shot scans down to the cached one's directory only, and falls
    // back on its answer; the cached range then grows to the later shot.
    remove(first);
    entry("/u/kyrd/shots/1999/L1/CSC/19990");
    EXPECT_EQ(search("KYRD", "CSC", 20150, &cal), 0);
    EXPECT_EQ(cal, 20003);
    EXPECT_EQ(search("KYRD", "CSC", 20100, &cal), 0);
    EXPECT_EQ(cal, 20003);
    // A new shotfile in range is found by a shot beyond the cached range.
    entry("/u/kyrd/shots/2016/L1/CSC/20160");
    EXPECT_EQ(search("KYRD", "CSC", 20170, &cal), 0);
    EXPECT_EQ(cal, 20160);
}

TEST_F(CalshotTest, OldLayoutForPrivateExperiments) {
    entry("/u/abcd/shotfiles/CSB/05/100");
    entry("/u/abcd/shotfiles/CSB/05/020.1");
    entry("/u/abcd/shotfiles/CSB/04/999");
    int cal = -1;
    EXPECT_EQ(search("ABCD", "CSB", 5123, &cal), 0);
    EXPECT_EQ(cal, 5100);
    EXPECT_EQ(search("abcd", "CSB", 5050, &cal), 0);
    EXPECT_EQ(cal, 5020);
    // Nothing in directory 05 lies below 5010: directory 04 answers.
    EXPECT_EQ(search("abcd", "CSB", 5010, &cal), 0);
    EXPECT_EQ(cal, 4999);
    // The official experiment's shots are in the new layout only.
    entry("/u/kyrd/shotfiles/CSE/00/007");
    EXPECT_EQ(search("KYRD", "CSE", 9, &cal), 0);
    EXPECT_EQ(cal, 0);
    entry("/u/kyrd/shots/0000/L1/CSD/00007");
    EXPECT_EQ(search("KYRD", "CSD", 9, &cal), 0);
    EXPECT_EQ(cal, 7);
}

TEST_F(CalshotTest, NothingFoundAndNothingToSearch) {
    int cal = -1;
    EXPECT_EQ(search("KYRD", "CSF", 1234, &cal), 0);
    EXPECT_EQ(cal, 0);
    // No directory number lies in the range, and nothing is cached.
    EXPECT_EQ(search("KYRD", "CSG", -15, &cal), -1);
    EXPECT_EQ(cal, 0);
}

TEST_F(CalshotTest, NamesThatAreNoDiagnosticsReachNoDirectory) {
    // Were these names used, they would find this entry.
    entry("/u/kyrd/shotfiles/00/100");
    int cal = -1;
    for (const char *diag : {"..", "../", "A/B", "AB", "", "A B", "*", "C;D"}) {
        EXPECT_EQ(search("KYRD", diag, 100, &cal), -1) << '"' << diag << '"';
        EXPECT_EQ(cal, 0);
    }
    for (const char *exp : {"", "../x", "a/b", "a b"})
        EXPECT_EQ(search(exp, "CSH", 100, &cal), -1) << '"' << exp << '"';
}

TEST_F(CalshotTest, AFullCacheAnswersWithoutRemembering) {
    // In a child process, so that the full cache stays there.
    EXPECT_EXIT(
        {
            int cal = 0;
            for (int i = 0; i < 16; ++i) {
                const std::string diag = "CF" + std::string(1, static_cast<char>('A' + i));
                ddcshotnr("KYRD", diag.c_str(), 100, &cal);
            }
            const std::string file = entry("/u/kyrd/shots/0010/L1/CFZ/00100");
            if (search("KYRD", "CFZ", 100, &cal) != 0 || cal != 100) std::_Exit(1);
            remove(file);
            if (search("KYRD", "CFZ", 100, &cal) != 0 || cal != 0) std::_Exit(2);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace sfkit::test
