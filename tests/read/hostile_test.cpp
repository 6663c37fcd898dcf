// The read family on a host shared with hostile users: names that would lead
// out of the cache or the archive, and links, FIFOs, folders and devices
// planted in the shared cache.
#include "read_support.hpp"

#include "container/table.hpp"
#include "read/cache.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sfkit::test {
namespace {

namespace fs = std::filesystem;
namespace fx = sfkit::fixtures;

class HostileTest : public ::testing::Test {
  protected:
    ReadSite site;

    // ddopen of `exp`/`diag`, closed again: the error code.
    static int open_read(const char *exp, const char *diag, int shot = 12345) {
        Capture e(2);
        int error = 0, ref = 0;
        char time[] = "..................";
        ddopen(&error, exp, diag, shot, 0, &ref, time);
        if (error == 0) ddclose(&error, ref);
        return error;
    }
};

TEST_F(HostileTest, NamesLeadingOutOfTheCacheAreRefusedWithTheNameErrors) {
    // Valid shotfiles where the climbing names lead from the cache folder.
    ReadSite::put(site.root() + "/X/XYZ12345", ReadSite::shotfile("XYZ", 12345));
    ReadSite::put(site.cache() + "/12345", ReadSite::shotfile("XYZ", 12345));
    struct Case {
        const char *exp, *diag;
        int code;
    } cases[] = {
        {"../X", "XYZ", dd_code(1, 1)}, {"KY D", "XYZ", dd_code(1, 1)},
        {"KY;D", "XYZ", dd_code(1, 1)}, {"   ", "XYZ", dd_code(1, 1)},
        {"KYRD", "../", dd_code(1, 2)}, {"KYRD", "X Z", dd_code(1, 2)},
        {"KYRD", "X*Z", dd_code(1, 2)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(open_read(c.exp, c.diag), c.code) << c.exp << ":" << c.diag;
        int ed = 0;
        EXPECT_EQ(ddtestopen(c.exp, c.diag, 12345, &ed), 0) << c.exp << ":" << c.diag;
        int shot = 12345;
        ed = 0;
        EXPECT_LT(ddrqshotfile(&shot, c.diag, c.exp, &ed), 0) << c.exp << ":" << c.diag;
    }
    // The same file under a proper name opens.
    ReadSite::put(site.cache() + "/KYRD/XYZ12345", ReadSite::shotfile("XYZ", 12345));
    EXPECT_EQ(open_read("KYRD", "XYZ"), 0);
    EXPECT_EQ(open_read("kyrd", "xyz"), 0);
}

TEST_F(HostileTest, APrefetchOfAClimbingNameFindsNothing) {
    ReadSite::put(site.root() + "/X/XYZ12345", ReadSite::shotfile("XYZ", 12345));
    int state = 7, shot = 12345;
    EXPECT_EQ(ddshot_prefetch(&state, "../X", "XYZ", &shot, 0, 1, 0), 0);
    EXPECT_EQ(state, -1); // in neither place
}

// A cache copy that is not a regular shotfile is passed over for the archive copy.
TEST_F(HostileTest, PlantedCacheFilesFallBackToTheArchive) {
    const std::string rel = "/u/kyrd/shots/1234/L1/XYZ/12345";
    site.put_archive(rel, ReadSite::shotfile("XYZ", 12345));
    const std::string cached = site.cache() + "/KYRD/XYZ12345";
    fs::create_directories(site.cache() + "/KYRD");
    struct Plant {
        const char *what;
        void (*make)(const std::string &);
    } plants[] = {
        {"fifo", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); }},
        {"folder", [](const std::string &p) { fs::create_directory(p); }},
        {"empty file", [](const std::string &p) { std::ofstream{p}; }},
        {"link to a device", [](const std::string &p) { fs::create_symlink("/dev/zero", p); }},
    };
    for (const Plant &p : plants) {
        SCOPED_TRACE(p.what);
        fs::remove_all(cached);
        p.make(cached);
        // In a child: a FIFO that blocks the open must end the test, not hang it.
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(20);
            _exit(open_read("KYRD", "XYZ") == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        int ed = 0;
        EXPECT_EQ(ddtestopen("KYRD", "XYZ", 12345, &ed), 0);
    }
}

// The program's own SIGBUS handler: 42 once armed (after the guarded read),
// 3 when it is reached during the read.
volatile sig_atomic_t handler_armed = 0;
void program_handler(int) {
    _exit(handler_armed != 0 ? 42 : 3);
}

TEST_F(HostileTest, AShotfileCutShortWhileOpenEndsTheReadWithItsError) {
    // Twice the size that is read whole instead of mapped: pages beyond the headers.
    constexpr int samples = static_cast<int>(2 * sfkit::container::copy_max_bytes / 4);
    const std::vector<double> values(samples, 1.5);
    fx::Shotfile sf("XYZ", 12345);
    sf.add("BIG", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("num_dimension", 1)
        .set("index_1", samples)
        .data(fx::be_values(fx::IEEE_FLOAT, values));
    const std::string path = site.put_cache("KYRD/XYZ12345", sf.bytes());
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGBUS, program_handler);
        Capture e(2);
        int error = 0, ref = 0;
        char time[] = "..................";
        if (ddopen(&error, "KYRD", "XYZ", 12345, 0, &ref, time) != 0) _exit(10);
        // Another process cuts the file short: the data pages are gone.
        if (::truncate(path.c_str(), 4096) != 0) _exit(11);
        std::vector<float> out(samples);
        int leng = 0;
        ddsignal(&error, ref, "BIG", 1, samples, 2, samples, out.data(), &leng);
        if (error != dd_code(err::dd::Signal, 11)) _exit(12);
        // The library's guard passes a SIGBUS of the program's own on to its handler.
        handler_armed = 1;
        ::raise(SIGBUS);
        _exit(13);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 42);
}

// A file larger than is always copied is copied when all of it is in the
// page cache, and mapped when it is not (so that only the pages read come
// from the disk): cut short after the open, the copy keeps its values, the
// mapping's read ends with the routine's error.
TEST_F(HostileTest, AMediumFileIsCopiedWhenCachedAndMappedWhenNot) {
    namespace limits = sfkit::container;
    constexpr int samples =
        static_cast<int>((limits::uncached_copy_max_bytes + limits::copy_max_bytes) / 8);
    fx::Shotfile sf("XYZ", 12345);
    sf.add("BIG", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("num_dimension", 1)
        .set("index_1", samples)
        .data(fx::be_values(fx::IEEE_FLOAT, std::vector<double>(samples, 1.5)));
    const fx::Bytes bytes = sf.bytes();
    Quiet quiet;
    for (const bool cached : {true, false}) {
        SCOPED_TRACE(cached ? "cached" : "not cached");
        const std::string path = site.put_cache("KYRD/XYZ12345", bytes);
        if (!cached) {
            const int fd = ::open(path.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::fsync(fd), 0);
            ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
            ::close(fd);
        }
        int error = 0, ref = 0, leng = 0;
        char time[] = "..................";
        ASSERT_EQ(ddopen(&error, "KYRD", "XYZ", 12345, 0, &ref, time), 0) << error;
        ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
        std::vector<float> out(samples);
        ddsignal(&error, ref, "BIG", 1, samples, 2, samples, out.data(), &leng);
        if (cached) {
            EXPECT_EQ(error, 0);
            EXPECT_EQ(out.back(), 1.5f);
        } else {
            EXPECT_EQ(error, dd_code(err::dd::Signal, 11));
        }
        ddclose(&error, ref);
    }
}

// Routines that read headers, status words and parameters through the
// mapping, on a file another process cut short after the open: each ends with
// its own error (again on a second call), never with SIGBUS.
TEST_F(HostileTest, HeaderReadsOfAShotfileCutShortWhileOpenEndWithTheRoutinesError) {
    // Beyond the size that is read whole instead of mapped.
    constexpr int samples = static_cast<int>(2 * sfkit::container::copy_max_bytes / 4);
    fx::Shotfile sf("XYZ", 12345);
    auto &tb = sf.add("TIME", fx::TIME_BASE)
                   .format(fx::IEEE_FLOAT)
                   .set("timebase_type", 2)
                   .set("n_steps", 3)
                   .data(fx::be_f32({0.f, .1f, .2f}));
    sf.add("SIG", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("num_dimension", 1)
        .set("index_1", samples)
        .rel(0, tb.nr())
        .data(fx::be_values(fx::IEEE_FLOAT, std::vector<double>(samples, 2.5)));
    sf.add("PS", fx::PARAM_SET).param(fx::Param::numeric("GAIN", fx::IEEE_FLOAT, {2.0}, 0, 0));
    const fx::Bytes bytes = sf.bytes();
    struct Case {
        const char *routine;
        int code;
        int (*call)(int *error, int ref);
    } cases[] = {
        {"ddobjhdr", dd_code(err::dd::Objhdr, 1),
         [](int *e, int ref) {
             int buf[32] = {};
             char text[65] = {};
             return ddobjhdr(e, ref, "SIG", buf, text);
         }},
        {"ddobjval", dd_code(err::dd::Objval, 1),
         [](int *e, int ref) {
             int v = 0;
             return ddobjval(e, ref, "SIG", "LENGTH", &v);
         }},
        {"ddobjname", dd_code(err::dd::Objname, 1),
         [](int *e, int ref) {
             char name[] = "........"; // the plain form's room is the string's length
             return ddobjname(e, ref, 1, name);
         }},
        {"ddsinfo", dd_code(err::dd::Sinfo, 1),
         [](int *e, int ref) {
             int type = 0, dims[4] = {};
             char tname[9] = {};
             return ddsinfo(e, ref, "SIG", &type, tname, dims);
         }},
        {"ddparm", dd_code(err::dd::Parm, 1),
         [](int *e, int ref) {
             float v = 0;
             int unit = 0;
             return ddparm(e, ref, "PS", "GAIN", 2, 1, &v, &unit);
         }},
        {"ddprinfo", dd_code(err::dd::Prinfo, 1),
         [](int *e, int ref) {
             int npar = 1, items = 0, status = 0;
             short format = 0;
             char names[9] = {};
             return ddprinfo(e, ref, "PS", &npar, names, &items, &format, &status);
         }},
        {"ddtbase", dd_code(err::dd::Tbase, 5),
         [](int *e, int ref) {
             float t[3] = {};
             int leng = 0;
             return ddtbase(e, ref, "SIG", 1, 3, 2, 3, t, &leng);
         }},
        {"ddtindex", dd_code(err::dd::Tindex, 1),
         [](int *e, int ref) {
             int k1 = 0, k2 = 0;
             return ddtindex(e, ref, "SIG", 0.f, .1f, &k1, &k2);
         }},
        {"ddtrange", dd_code(err::dd::Trange, 1),
         [](int *e, int ref) {
             float b = 0, t = 0;
             int n = 0, pre = 0;
             return ddtrange(e, ref, "SIG", &b, &t, &n, &pre);
         }},
        {"ddsignal", dd_code(err::dd::Signal, 11),
         [](int *e, int ref) {
             float v[4] = {};
             int leng = 0;
             return ddsignal(e, ref, "SIG", 1, 4, 2, 4, v, &leng);
         }},
    };
    std::fflush(nullptr);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.routine);
        const std::string path = site.put_cache("KYRD/XYZ12345", bytes);
        const pid_t pid = fork();
        if (pid == 0) {
            Capture e(2);
            int error = 0, ref = 0;
            char time[] = "..................";
            if (ddopen(&error, "KYRD", "XYZ", 12345, 0, &ref, time) != 0) _exit(10);
            if (::truncate(path.c_str(), 0) != 0) _exit(11);
            for (int round = 0; round < 2; ++round) {
                error = 0;
                k.call(&error, ref);
                if (error != k.code) _exit(12 + round);
            }
            if (ddclose(&error, ref) != 0) _exit(14);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

TEST_F(HostileTest, AHeaderClaimingBillionsOfSamplesIsNamedInTheErrorFile) {
    fx::Shotfile sf("XYZ", 12345);
    sf.add("HUGE", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("num_dimension", 1)
        .set("index_1", 0x7fffffff)
        .data(fx::be_values(fx::IEEE_FLOAT, {1, 2}));
    site.put_cache("KYRD/XYZ12345", sf.bytes());
    const std::string fort = "/tmp/fort." + std::to_string(getpid());
    ::unlink(fort.c_str());
    Capture e(2), o(1);
    int error = 0, ref = 0, leng = 0;
    char time[] = "..................";
    ASSERT_EQ(ddopen(&error, "KYRD", "XYZ", 12345, 0, &ref, time), 0);
    std::vector<float> out(16);
    ddsignal(&error, ref, "HUGE", 1, 0x7fffffff, 2, 0x7fffffff, out.data(), &leng);
    EXPECT_EQ(error, dd_code(err::dd::Signal, 9));
    ddclose(&error, ref);
    std::ifstream in(fort);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("DDsignal: object header of HUGE inconsistent: 2147483647 samples of 4 "
                       "bytes claimed, data area of 8 bytes"),
              std::string::npos)
        << log;
    ::unlink(fort.c_str());
}

TEST_F(HostileTest, TheCleanUpTouchesRegularCachedFilesOnly) {
    // Someone else's files, reached through links planted in the cache.
    const std::string home = site.root() + "/home";
    ReadSite::put(home + "/XYZ00001", ReadSite::shotfile("XYZ", 1));
    ReadSite::put(home + "/precious", ReadSite::shotfile("XYZ", 1));
    fs::create_directories(site.cache() + "/KYRD");
    fs::create_directory_symlink(home, site.cache() + "/EVIL");
    fs::create_symlink(home + "/precious", site.cache() + "/KYRD/XYZ00002");
    ASSERT_EQ(mkfifo((site.cache() + "/KYRD/XYZ00003").c_str(), 0666), 0);
    fs::create_directory(site.cache() + "/KYRD/XYZ00004");
    const std::string plain = site.put_cache("KYRD/XYZ00005", ReadSite::shotfile("XYZ", 5));
    const std::string other = site.put_cache("KYRD/notes.txt", ReadSite::shotfile("XYZ", 5));

    EXPECT_EQ(read::cache::remove_old_from(site.cache(), 0, 1 << 30), 0);
    EXPECT_TRUE(fs::exists(home + "/XYZ00001"));
    EXPECT_TRUE(fs::exists(home + "/precious"));
    EXPECT_TRUE(fs::is_symlink(site.cache() + "/KYRD/XYZ00002"));
    EXPECT_TRUE(fs::is_fifo(site.cache() + "/KYRD/XYZ00003"));
    EXPECT_TRUE(fs::is_directory(site.cache() + "/KYRD/XYZ00004"));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_FALSE(fs::exists(plain));
}

} // namespace
} // namespace sfkit::test
