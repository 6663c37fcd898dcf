// Readers of a file that a write handle writes again: a reader that opened
// the earlier copy (ddopen, reads through its mapping) keeps reading it
// whole while an unversioned file is rewritten, and ends with its read error,
// never a signal, when a work edition it opened is emptied under it.
#include "write_support.hpp"

#include "container/table.hpp"

#include <sfkit/errors.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sfkit::test {
namespace {

namespace fs = std::filesystem;
namespace fx = sfkit::fixtures;

// Larger than the files that are read whole instead of mapped.
constexpr int big_samples = static_cast<int>(2 * sfkit::container::copy_max_bytes / 4);

// Diagnostic BIG: a list SIGNALS and one float signal WAVE of big_samples.
fx::Shotfile big_template() {
    fx::Shotfile sf("BIG", 1234);
    sf.level(1).edition(1).experiment(3);
    auto &list = sf.add("SIGNALS", fx::LIST).format(fx::SHORT_INT).in_header_area();
    auto &wave = sf.add("WAVE", fx::SIGNAL)
                     .format(fx::IEEE_FLOAT)
                     .set("num_dimension", 1)
                     .set("index_1", big_samples)
                     .set("index_2", 1)
                     .set("index_3", 1)
                     .set("index_4", 1)
                     .reserve(big_samples * 4);
    list.records(fx::be_i16({wave.nr()}), 1);
    return sf;
}

class ReadersTest : public ::testing::Test {
  protected:
    WriteSite site;
    void SetUp() override { site.put_template(big_template(), "BIG"); }

    // Writes `count` samples of `value` into WAVE through a new handle (mode,
    // input edition) and closes it as asked.
    static int write_wave(const char *mode, int edition, float value, int count, const char *disp,
                          const char *space) {
        Opened o = open_write("PRIV", "BIG", 1234, mode, edition);
        if (o.error != 0) return o.error;
        const std::vector<float> v(static_cast<std::size_t>(count), value);
        int e = 0;
        if (count > 0 && wwsignal(&e, o.diaref, "WAVE", 2, count, v.data(), 1) != 0) return e;
        return wwclose(&e, o.diaref, disp, space);
    }

    // A reader of PRIV BIG 1234 edition `edition`.
    static int open_reader(int edition) {
        Capture quiet(2);
        int e = 0, ref = 0;
        char time[] = "..................";
        if (ddopen(&e, "PRIV", "BIG", 1234, edition, &ref, time) != 0) return -1;
        return ref;
    }
    // All of WAVE through the reader: its error, the values into `out`.
    static int read_wave(int ref, std::vector<float> &out) {
        out.assign(big_samples, 0.f);
        int e = 0, leng = 0;
        ddsignal(&e, ref, "WAVE", 1, big_samples, 2, big_samples, out.data(), &leng);
        return e;
    }
};

TEST_F(ReadersTest, AReaderOfAnUnversionedFileKeepsItsCopyWhileTheFileIsWrittenAgain) {
    const std::string file = site.classic_dir("priv", "BIG", 1234) + "/234";
    ASSERT_EQ(write_wave("NOED", -1, 1.5f, big_samples, "WORK", "MAXSPACE"), 0);
    struct Case {
        const char *what;
        int edition; // of the second open: -1 empties, 0 keeps the contents
        int count;   // samples written again
        const char *disp;
        float value;
    } cases[] = {
        {"emptied and written shorter", -1, 10, "WORK", 2.5f},
        {"emptied and written whole", -1, big_samples, "WORK", 3.5f},
        {"kept and made read-only", 0, 0, "NODDB", 0.f},
    };
    std::vector<float> stored(big_samples, 1.5f); // what the file holds
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const int ref = open_reader(0);
        ASSERT_GT(ref, 0);
        std::vector<float> seen;
        ASSERT_EQ(read_wave(ref, seen), 0);
        // The file is written again while the reader has it open.
        ASSERT_EQ(write_wave("NOED", k.edition, k.value, k.count, k.disp, "MAXSPACE"), 0);
        ASSERT_EQ(read_wave(ref, seen), 0);
        EXPECT_EQ(seen, stored);
        int e = 0;
        EXPECT_EQ(ddclose(&e, ref), 0);
        // A new reader reads the new file.
        if (k.edition == -1) stored.assign(big_samples, 0.f);
        std::fill_n(stored.begin(), k.count, k.value);
        const int again = open_reader(0);
        ASSERT_GT(again, 0);
        ASSERT_EQ(read_wave(again, seen), 0);
        EXPECT_EQ(seen, stored);
        ddclose(&e, again);
    }
    // The file keeps its name and its modes, and no temporary is left.
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 0777, 0400u);
    std::size_t entries = 0;
    for (const auto &entry : fs::directory_iterator(fs::path(file).parent_path())) {
        ++entries;
        EXPECT_EQ(entry.path().filename(), "234");
    }
    EXPECT_EQ(entries, 1u);
}

TEST_F(ReadersTest, AFailedRewriteLeavesTheUnversionedFileAsItWas) {
    const std::string file = site.classic_dir("priv", "BIG", 1234) + "/234";
    ASSERT_EQ(write_wave("NOED", -1, 1.5f, big_samples, "WORK", "MAXSPACE"), 0);
    const fx::Bytes before = file_bytes(file);
    // The template is gone: the open fails after the file was opened.
    fs::remove(site.workdir() + "/BIG00000.sfh");
    EXPECT_NE(open_write("PRIV", "BIG", 1234, "NOED", -1).error, 0);
    EXPECT_EQ(file_bytes(file), before);
    // A handle ended with its contents discarded (a failed flush).
    Opened o = open_write("PRIV", "BIG", 1234, "NOED", 0);
    ASSERT_EQ(o.error, 0);
    int e = 0;
    ASSERT_EQ(wwtext(&e, o.diaref, "WAVE", "changed"), 0);
    end_file(o.diaref, WW_DISP_DISCARD);
    EXPECT_EQ(file_bytes(file), before);
    std::size_t entries = 0;
    for (const auto &entry : fs::directory_iterator(fs::path(file).parent_path())) {
        ++entries;
        (void)entry;
    }
    EXPECT_EQ(entries, 1u);
}

TEST_F(ReadersTest, CopiesLeftByWritersThatDiedAreRemovedByTheNextWriter) {
    const std::string file = site.classic_dir("priv", "BIG", 1234) + "/234";
    ASSERT_EQ(write_wave("NOED", -1, 1.5f, big_samples, "WORK", "MAXSPACE"), 0);
    const fs::path dir = fs::path(file).parent_path();
    const fs::path outside = fs::path(site.workdir()) / "kept";
    std::ofstream(outside) << "not a copy";
    // What a killed writer leaves, beside names that only look alike and a
    // link with a copy's name.
    const char *left[] = {".234.new.a1B2c3", ".234.new.ZZZZZZ"};
    const char *kept[] = {".234.new.short", ".234.new.toolong1", ".235.new.a1B2c3",
                          "234.new.a1B2c3"};
    for (const char *n : left) std::ofstream(dir / n) << "left";
    for (const char *n : kept) std::ofstream(dir / n) << "kept";
    fs::create_symlink(outside, dir / ".234.new.LiNk00");
    ASSERT_EQ(write_wave("NOED", -1, 2.5f, 10, "WORK", "MAXSPACE"), 0);
    for (const char *n : left) EXPECT_FALSE(fs::exists(fs::symlink_status(dir / n))) << n;
    for (const char *n : kept) EXPECT_TRUE(fs::exists(dir / n)) << n;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / ".234.new.LiNk00")));
    EXPECT_TRUE(fs::exists(outside));
    const int ref = open_reader(0);
    ASSERT_GT(ref, 0);
    std::vector<float> seen;
    ASSERT_EQ(read_wave(ref, seen), 0);
    EXPECT_EQ(seen[9], 2.5f);
    EXPECT_EQ(seen[10], 0.f);
    int e = 0;
    ddclose(&e, ref);
}

// A work edition is the writer's own file under the edition control, which
// knows it by its inode and holds its lock on it: it is emptied, refilled and
// compacted in place. A reader that opened it anyway (edition -1) reads the
// file as it is now; where its pages went with the file's end (here: a
// handle whose contents are discarded, as after a failed flush, leaves the
// edition empty) it ends with the routine's error, never with a signal.
TEST_F(ReadersTest, AReaderOfAWorkEditionEmptiedUnderItEndsWithItsError) {
    ASSERT_EQ(write_wave("NEW", -1, 1.5f, big_samples, "WORK", "MAXSPACE"), 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int ref = open_reader(-1);
        if (ref <= 0) _exit(10);
        std::vector<float> seen;
        if (read_wave(ref, seen) != 0 || seen[big_samples - 1] != 1.5f) _exit(11);
        {
            Capture quiet(2);
            Opened o = open_write("PRIV", "BIG", 1234, "WORK", 0);
            if (o.error != 0) _exit(12);
            end_file(o.diaref, WW_DISP_DISCARD);
        }
        if (read_wave(ref, seen) != dd_code(err::dd::Signal, 11)) _exit(13);
        int e = 0, header[32] = {};
        char text[65] = {};
        if (ddobjhdr(&e, ref, "WAVE", header, text) != dd_code(err::dd::Objhdr, 1)) _exit(14);
        ddclose(&e, ref);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace sfkit::test
