// The cache clean-up (order, records, limits) and the file copy.
#include "read_support.hpp"

#include "read/cache.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sfkit::test {
namespace {

namespace fs = std::filesystem;

// Creates the parent directories first, so a test can place a file straight into a nested cache
// directory such as KYRD/. It writes `n` copies of `c` in binary mode and replaces any earlier
// content.
void write_bytes(const std::string &path, std::size_t n, char c = 'x') {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << std::string(n, c);
}

// Returns the file's allocated blocks. The result of stat is not checked, so for a missing file
// the zeroed struct gives 0. The removal test halves this figure to turn 512-byte blocks into KiB.
long blocks_of(const std::string &path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return static_cast<long>(st.st_blocks);
}

// Each test gets its own ReadSite. The tests write cached files under its cache() directory and
// scratch files under its root().
class CacheTest : public ::testing::Test {
  protected:
    ReadSite site;
};

// A request of 1 is expected to be met by the space already free, so the call reports 0 and the
// cached shotfile stays.
TEST_F(CacheTest, NothingIsRemovedWhileEnoughIsFree) {
    const std::string f = site.put_cache("KYRD/XYZ30001", ReadSite::shotfile("XYZ", 30001));
    EXPECT_EQ(ddremoveoldsf(1), 0);
    EXPECT_TRUE(fs::exists(f));
}

TEST_F(CacheTest, OldestFilesGoFirstUntilEnoughIsFree) {
    // Status changes one after the other, a second apart (the records keep
    // whole seconds); the newest two share their second.
    std::vector<std::string> files;
    // The files are created in this order, but removal must follow status-change time, not name.
    // XYZ00003 is the oldest even though it sorts last among the XYZ files.
    const char *names[] = {"KYRD/XYZ00003", "PRIV/ABC00001", "KYRD/XYZ00001", "TEST/QQQ00002"};
    for (const char *n : names) {
        files.push_back(site.cache() + "/" + n);
        write_bytes(files.back(), 16384);
    }
    // Sleeping 1.1 s after each of the first three chmod calls puts their ctimes in distinct whole
    // seconds. The fourth chmod comes right after the third, so those two share a second.
    for (int i : {0, 1, 2}) {
        chmod(files[i].c_str(), 0640);
        usleep(1100 * 1000);
    }
    chmod(files[3].c_str(), 0640);
    // Not cached files: names outside the rules stay.
    write_bytes(site.cache() + "/core.123/XYZ00001", 100);
    write_bytes(site.cache() + "/AB/XYZ00001", 100);
    write_bytes(site.cache() + "/KYRD/ab", 100);
    // Free space as if 0 KiB were free: exactly the two oldest files make room.
    const long need = blocks_of(files[0]) / 2 + blocks_of(files[1]) / 2;
    EXPECT_EQ(read::cache::remove_old_from(site.cache(), 0, static_cast<int>(need)), 0);
    EXPECT_FALSE(fs::exists(files[0]));
    EXPECT_FALSE(fs::exists(files[1]));
    EXPECT_TRUE(fs::exists(files[2]));
    EXPECT_TRUE(fs::exists(files[3]));
    // Asking for more than all of it removes every cached file, nothing else.
    EXPECT_EQ(read::cache::remove_old_from(site.cache(), 0, 1 << 30), 0);
    EXPECT_FALSE(fs::exists(files[2]));
    EXPECT_FALSE(fs::exists(files[3]));
    EXPECT_TRUE(fs::exists(site.cache() + "/core.123/XYZ00001"));
    EXPECT_TRUE(fs::exists(site.cache() + "/AB/XYZ00001"));
    EXPECT_TRUE(fs::exists(site.cache() + "/KYRD/ab"));
}

TEST_F(CacheTest, OverlongPathsAreSkipped) {
    // The cache path plus a 240-character name is longer than a record can hold. That file is
    // skipped, while the normal file beside it is still removed.
    const std::string longname = site.cache() + "/KYRD/" + std::string(240, 'L');
    write_bytes(longname, 100);
    const std::string normal = site.cache() + "/KYRD/XYZ00001";
    write_bytes(normal, 100);
    EXPECT_EQ(read::cache::remove_old_from(site.cache(), 0, 1 << 30), 0);
    EXPECT_TRUE(fs::exists(longname));
    EXPECT_FALSE(fs::exists(normal));
}

TEST_F(CacheTest, FilesAddedMeanwhileFillTheRecordsNoFurther) {
    write_bytes(site.cache() + "/KYRD/XYZ00001", 100);
    write_bytes(site.cache() + "/KYRD/XYZ00002", 100);
    // This callback runs during the removal, after the directory has been counted. It adds 40
    // files that compete for the records sized from that count.
    auto others = [&] {
        for (int i = 0; i < 40; ++i)
            write_bytes(site.cache() + "/PRIV/ABC" + std::to_string(10000 + i), 100);
    };
    EXPECT_EQ(read::cache::remove_old_from(site.cache(), 0, 1 << 30, others), 0);
    int left = 0;
    // Of the 42 files, 2 were counted and 16 more fit the spare records. The 18 recorded files are
    // removed, so 24 remain.
    for (const auto &e : fs::recursive_directory_iterator(site.cache()))
        left += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(left, 42 - (2 + 16)); // two counted, sixteen spare records
}

TEST_F(CacheTest, MissingCacheDirectory) {
    // With SFKIT_CACHE_DIR pointing at a directory that does not exist, the environment-driven
    // entry returns -2. The path-taking function returns -3 for the same directory.
    ScopedEnv none("SFKIT_CACHE_DIR", site.root() + "/no-cache");
    EXPECT_EQ(ddremoveoldsf(1 << 30), -2);
    EXPECT_EQ(read::cache::remove_old_from(site.root() + "/no-cache", 0, 1), -3);
}

// sfcompare gives -1, 0 or 1 by ctime alone, the form a qsort comparator needs. That puts the
// oldest record first.
TEST_F(CacheTest, CompareOrdersByTime) {
    sfcache_rec a{}, b{};
    a.ctime = 5;
    b.ctime = 7;
    EXPECT_EQ(sfcompare(&a, &b), -1);
    EXPECT_EQ(sfcompare(&b, &a), 1);
    EXPECT_EQ(sfcompare(&a, &a), 0);
}

// The return codes checked here are 0 for a copy, 2 when the source will not open, 3 when the
// target will not open and 4 when the source cannot be read. Capture(2) collects what is printed
// on descriptor 2, so the message text can be checked afterwards.
TEST_F(CacheTest, CopyFileResults) {
    const std::string src = site.root() + "/src", dst = site.root() + "/dst";
    write_bytes(src, 100000, 'q');
    {
        Capture e(2);
        EXPECT_EQ(ddcopyfile(src.c_str(), dst.c_str()), 0);
    }
    EXPECT_EQ(fs::file_size(dst), 100000u);

    const std::string empty = site.root() + "/empty", empty_copy = site.root() + "/empty-copy";
    // A zero-byte source still produces a zero-byte target and returns 0.
    write_bytes(empty, 0);
    EXPECT_EQ(ddcopyfile(empty.c_str(), empty_copy.c_str()), 0);
    EXPECT_TRUE(fs::exists(empty_copy));
    EXPECT_EQ(fs::file_size(empty_copy), 0u);

    std::string err;
    {
        Capture e(2);
        EXPECT_EQ(ddcopyfile((site.root() + "/none").c_str(), dst.c_str()), 2);
        EXPECT_EQ(ddcopyfile(src.c_str(), (site.root() + "/no/dir/x").c_str()), 3);
        // A directory opens but cannot be read: the partial target is removed.
        EXPECT_EQ(ddcopyfile(site.root().c_str(), (site.root() + "/partial").c_str()), 4);
        err = e.text();
    }
    EXPECT_FALSE(fs::exists(site.root() + "/partial"));
    // The two messages differ in form: the open failure carries the strerror text and a newline.
    // The read failure has two spaces before the path.
    EXPECT_NE(err.find("Could not open " + site.root() + "/none: No such file or directory\n"),
              std::string::npos);
    EXPECT_NE(err.find("Could not read file  " + site.root() + ": "), std::string::npos);

    // A copy onto itself leaves the file as it is.
    EXPECT_EQ(ddcopyfile(src.c_str(), src.c_str()), 0);
    EXPECT_EQ(fs::file_size(src), 100000u);
}

// The target is replaced rather than truncated in place. A descriptor opened on the old file
// before the copy still sees all 100000 bytes, while the name now leads to the 100-byte copy.
TEST_F(CacheTest, ACopyNeverShrinksTheFileAnEarlierReaderHolds) {
    const std::string src = site.root() + "/small", dst = site.root() + "/held";
    write_bytes(src, 100, 's');
    write_bytes(dst, 100000, 'o');
    const int held = ::open(dst.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    EXPECT_EQ(ddcopyfile(src.c_str(), dst.c_str()), 0);
    struct stat st {};
    ASSERT_EQ(fstat(held, &st), 0);
    EXPECT_EQ(st.st_size, 100000); // the reader's file is whole
    ::close(held);
    EXPECT_EQ(fs::file_size(dst), 100u);
    // No temporary name is left beside it.
    for (const auto &e : fs::directory_iterator(site.root()))
        EXPECT_NE(e.path().filename().string().rfind("held.", 0), 0u) << e.path();
}

TEST_F(CacheTest, CopyFileFailuresLeaveNoDescriptorOpen) {
    const std::string src = site.root() + "/src2";
    write_bytes(src, 5000);
    Capture e(2);
    // The baseline is taken after Capture has opened its own descriptor, so only descriptors left
    // by ddcopyfile would change the count. Twenty rounds of every outcome make a leak show up
    // clearly.
    const int fds = open_descriptors();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(ddcopyfile((site.root() + "/none").c_str(), "x"), 2);
        EXPECT_EQ(ddcopyfile(src.c_str(), (site.root() + "/no/dir/x").c_str()), 3);
        EXPECT_EQ(ddcopyfile(site.root().c_str(), (site.root() + "/p").c_str()), 4);
        EXPECT_EQ(ddcopyfile(src.c_str(), (site.root() + "/ok").c_str()), 0);
    }
    EXPECT_EQ(open_descriptors(), fds);
}

TEST_F(CacheTest, AShortWriteRemovesThePartialTarget) {
    const std::string src = site.root() + "/big", dst = site.root() + "/cut";
    write_bytes(src, 200000);
    // The test forks so that the file-size limit binds only the child. Ignoring SIGXFSZ makes a
    // write past 4096 bytes fail with an error instead of killing the process. The child's exit
    // status then carries ddcopyfile's code, which must be 5 with the partial target removed.
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &lim);
        freopen("/dev/null", "w", stderr);
        // _exit hands the return code over as the exit status without running exit handlers or
        // flushing stdio buffers inherited from the test process.
        _exit(ddcopyfile(src.c_str(), dst.c_str()));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
    EXPECT_FALSE(fs::exists(dst));
}

} // namespace
} // namespace sfkit::test
