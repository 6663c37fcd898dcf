// Large stores into a part of a new file that holds nothing yet, which go to
// the file past the mapping: every byte of the closed file as the fixture
// builder computes it (neighbours sharing the first and last page untouched,
// pieces of the conversion buffer joined without a seam, strides and
// narrowing conversions), the values read back through the read family, an
// edition copied from the last one and written over, a refused store that
// leaves nothing behind, and no page of the file left unwritten to the disk
// when the close returns.
#include "write_support.hpp"

#include "container/through.hpp"

#include <sfkit/read.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace sfkit::test {
namespace {

namespace fx = sfkit::fixtures;

// Values of the large signals: more than two conversion buffers' worth of
// floats, and not a whole number of them.
constexpr int big_n = static_cast<int>(sfkit::container::through_buffer_bytes / 4 * 2 + 12345);
static_assert(std::size_t{big_n} * 2 > sfkit::container::through_min_bytes);
constexpr int small_n = 10;
constexpr int shot = 12345;

// Diagnostic THR: small float signals A and C around the large signals BF
// (IEEE_FLOAT), BS (SHORT_INT) and BI (INTEGER), data areas one behind the
// other, so that A shares the first page of BF's area and C the last of BI's.
fx::Shotfile through_file() {
    fx::Shotfile sf("THR", shot);
    sf.add("SIGNALS", fx::LIST).format(fx::SHORT_INT).in_header_area();
    auto sig = [&](const char *name, std::uint16_t format, int n) {
        reserved_signal(sf, name, format, n);
    };
    sig("A", fx::IEEE_FLOAT, small_n);
    sig("BF", fx::IEEE_FLOAT, big_n);
    sig("BS", fx::SHORT_INT, big_n);
    sig("BI", fx::INTEGER, big_n);
    sig("C", fx::IEEE_FLOAT, small_n);
    return sf;
}

// Caller values of one user type, `stride` apart, and the numbers they stand for.
struct Values {
    std::vector<unsigned char> bytes;
    std::vector<double> numbers;
};

template <class T> Values make_values(int n, int stride, T (*value)(int)) {
    Values v;
    v.bytes.assign(std::size_t(n) * std::size_t(stride) * sizeof(T), 0xA5);
    for (int i = 0; i < n; ++i) {
        const T x = value(i);
        std::memcpy(v.bytes.data() + std::size_t(i) * std::size_t(stride) * sizeof(T), &x,
                    sizeof x);
        v.numbers.push_back(static_cast<double>(x));
    }
    return v;
}

// Distinct values whose every byte changes along the signal.
float float_at(int i) {
    return static_cast<float>(i) * 0.25f - 1000.5f;
}
double double_at(int i) {
    return static_cast<double>(i) * 0.125 + 0.5;
}
std::int32_t short_at(int i) {
    return static_cast<std::int32_t>(std::uint32_t(i) * 7919u % 65536u) - 32768;
}
std::int16_t int16_at(int i) {
    return static_cast<std::int16_t>(static_cast<std::int32_t>(std::uint32_t(i) * 31u % 65536u) -
                                     32768);
}

std::vector<float> small_values(float base) {
    std::vector<float> v(small_n);
    for (int i = 0; i < small_n; ++i) v[i] = base + static_cast<float>(i);
    return v;
}

std::string edition_file(const WriteSite &site, const std::string &mode) {
    return site.level1_dir("kyrd", "THR", shot) + (mode == "NOED" ? "/12345" : "/12345.1");
}

// Pages of the file still in memory after the clean ones were dropped: pages
// written but not yet on the disk cannot be dropped.
long pages_left_after_drop(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    long left = -1;
    void *map =
        size > 0 ? ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (map != MAP_FAILED) {
        const long page = ::sysconf(_SC_PAGESIZE);
        std::vector<unsigned char> in((std::size_t(size) + std::size_t(page) - 1) /
                                      std::size_t(page));
        if (::mincore(map, std::size_t(size), in.data()) == 0) {
            left = 0;
            for (unsigned char c : in) left += c & 1;
        }
        ::munmap(map, std::size_t(size));
    }
    ::close(fd);
    return left;
}

// Whether this file system shows unwritten pages that way: a file written
// without a sync keeps pages in memory, the same file synced keeps none.
bool drop_shows_unwritten_pages(const std::string &dir) {
    const std::string path = dir + "/probe";
    const std::vector<unsigned char> data(std::size_t{8} << 20, 0x5A);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = ::write(fd, data.data(), data.size()) == ssize_t(data.size());
    const long unsynced = written ? pages_left_after_drop(path) : -1;
    const bool synced = ::fsync(fd) == 0;
    const long after_sync = synced ? pages_left_after_drop(path) : -1;
    ::close(fd);
    ::unlink(path.c_str());
    return unsynced > 0 && after_sync == 0;
}

struct Case {
    const char *what;
    const char *mode;
    const char *object;
    std::uint16_t format;
    int user_type;
    int stride;
    Values (*values)();
};

const Case cases[] = {
    {"floats into a new edition", "NEW", "BF", fx::IEEE_FLOAT, 2, 1,
     [] { return make_values<float>(big_n, 1, float_at); }},
    {"floats into an unversioned file", "NOED", "BF", fx::IEEE_FLOAT, 2, 1,
     [] { return make_values<float>(big_n, 1, float_at); }},
    {"doubles narrowed to floats", "NEW", "BF", fx::IEEE_FLOAT, 3, 1,
     [] { return make_values<double>(big_n, 1, double_at); }},
    {"int32 checked into SHORT_INT", "NEW", "BS", fx::SHORT_INT, 1, 1,
     [] { return make_values<std::int32_t>(big_n, 1, short_at); }},
    {"every third int16 widened to INTEGER", "NEW", "BI", fx::INTEGER, 11, 3,
     [] { return make_values<std::int16_t>(big_n, 3, int16_at); }},
};

class ThroughTest : public ::testing::Test {
  protected:
    WriteSite site;
    void SetUp() override { site.put_template(through_file(), "THR"); }
};

TEST_F(ThroughTest, ALargeStoreIntoANewFileIsStoredEveryByteAndOnDiskAtTheClose) {
    const bool can_see_unwritten = drop_shows_unwritten_pages(site.workdir());
    const std::vector<float> a = small_values(1.5f), c = small_values(-7.5f);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const Values v = k.values();
        Opened o = open_write("KYRD", "THR", shot, k.mode);
        ASSERT_EQ(o.error, 0);
        int e = 0;
        // The neighbours first: the large store must leave their bytes in
        // the pages it shares with them.
        ASSERT_EQ(wwsignal(&e, o.diaref, "A", 2, small_n, a.data(), 1), 0);
        ASSERT_EQ(wwsignal(&e, o.diaref, "C", 2, small_n, c.data(), 1), 0);
        // The length counts the caller's elements, every stride-th one taken.
        const int length = big_n * k.stride;
        ASSERT_EQ(wwsignal(&e, o.diaref, k.object, k.user_type, length, v.bytes.data(), k.stride),
                  0);
        ASSERT_EQ(wwclose(&e, o.diaref, "NODDB", "MAXSPACE"), 0);

        const std::string path = edition_file(site, k.mode);
        if (can_see_unwritten) {
            EXPECT_EQ(pages_left_after_drop(path), 0);
        }

        fx::Shotfile expected = through_file();
        expected.experiment(1);
        if (std::string(k.mode) == "NEW") expected.edition(1);
        expected.object("A").data(fx::be_values(fx::IEEE_FLOAT, {a.begin(), a.end()}));
        expected.object("C").data(fx::be_values(fx::IEEE_FLOAT, {c.begin(), c.end()}));
        expected.object(k.object).data(fx::be_values(k.format, v.numbers));
        for (const char *name : {"BF", "BS", "BI"})
            if (std::string(name) != k.object) expected.object(name).status(-1);
        const fx::Bytes file = file_bytes(path);
        const fx::Bytes image = expected.bytes();
        ASSERT_EQ(file.size(), image.size());
        EXPECT_TRUE(masked(file) == masked(image));

        // And as a reader of the closed file sees them.
        Capture quiet(2);
        int ref = 0;
        char time[] = "..................";
        ASSERT_EQ(ddopen(&e, "KYRD", "THR", shot, std::string(k.mode) == "NEW" ? 1 : 0, &ref, time),
                  0);
        // Floats read as floats, integers as int32.
        const bool floats = k.format == fx::IEEE_FLOAT;
        std::vector<unsigned char> got(std::size_t(big_n) * 4);
        int leng = 0;
        ASSERT_EQ(ddsignal(&e, ref, k.object, 1, big_n, floats ? 2 : 1, big_n, got.data(), &leng),
                  0);
        EXPECT_EQ(leng, big_n);
        std::vector<unsigned char> want(got.size());
        for (int i = 0; i < big_n; ++i) {
            const float f = static_cast<float>(v.numbers[std::size_t(i)]);
            const auto n = static_cast<std::int32_t>(v.numbers[std::size_t(i)]);
            std::memcpy(want.data() + std::size_t(i) * 4,
                        floats ? static_cast<const void *>(&f) : static_cast<const void *>(&n), 4);
        }
        EXPECT_TRUE(got == want);
        ddclose(&e, ref);
        std::filesystem::remove_all(site.level1_dir("kyrd", "THR", shot));
    }
}

TEST_F(ThroughTest, ALargeStoreIntoAnEditionCopiedFromTheLastKeepsTheCopy) {
    const Values floats = make_values<float>(big_n, 1, float_at);
    const Values ints = make_values<std::int16_t>(big_n, 1, int16_at);
    int e = 0;
    Opened first = open_write("KYRD", "THR", shot, "NEW");
    ASSERT_EQ(first.error, 0);
    ASSERT_EQ(wwsignal(&e, first.diaref, "BF", 2, big_n, floats.bytes.data(), 1), 0);
    ASSERT_EQ(wwclose(&e, first.diaref, "NODDB", "MAXSPACE"), 0);
    // The next edition starts as a copy of the first: its areas hold data
    // (zeros where nothing was written), which the store goes over.
    Opened second = open_write("KYRD", "THR", shot, "NEW", 1);
    ASSERT_EQ(second.error, 0);
    ASSERT_EQ(wwsignal(&e, second.diaref, "BI", 11, big_n, ints.bytes.data(), 1), 0);
    ASSERT_EQ(wwclose(&e, second.diaref, "NODDB", "MAXSPACE"), 0);

    fx::Shotfile expected = through_file();
    expected.experiment(1).edition(2);
    expected.object("BF").data(fx::be_values(fx::IEEE_FLOAT, floats.numbers));
    expected.object("BI").data(fx::be_values(fx::INTEGER, ints.numbers));
    for (const char *name : {"A", "BS", "C"}) expected.object(name).status(-1);
    const fx::Bytes file = file_bytes(site.level1_dir("kyrd", "THR", shot) + "/12345.2");
    const fx::Bytes image = expected.bytes();
    ASSERT_EQ(file.size(), image.size());
    EXPECT_TRUE(masked(file) == masked(image));
}

TEST_F(ThroughTest, ARefusedLargeStoreLeavesTheAreaAsItWas) {
    Writer w("KYRD", "THR", shot);
    ASSERT_EQ(w.error(), 0);
    // The last value does not fit a SHORT_INT: nothing of the store reaches
    // the file.
    Values bad = make_values<std::int32_t>(big_n, 1, short_at);
    const std::int32_t too_big = 40000;
    std::memcpy(bad.bytes.data() + (std::size_t(big_n) - 1) * 4, &too_big, 4);
    int e = 0;
    EXPECT_EQ(wwsignal(&e, w.diaref(), "BS", 1, big_n, bad.bytes.data(), 1),
              ww_code(err::ww::Signal, 9));
    EXPECT_EQ(w.status("BS"), -1);
    const unsigned char *area = w.data("BS");
    EXPECT_EQ(std::vector<unsigned char>(area, area + std::size_t(big_n) * 2),
              std::vector<unsigned char>(std::size_t(big_n) * 2, 0));

    // The retry of the whole signal is stored.
    const Values good = make_values<std::int32_t>(big_n, 1, short_at);
    ASSERT_EQ(wwsignal(&e, w.diaref(), "BS", 1, big_n, good.bytes.data(), 1), 0);
    const fx::Bytes want = fx::be_values(fx::SHORT_INT, good.numbers);
    EXPECT_TRUE(std::vector<unsigned char>(area, area + want.size()) == want);
}

} // namespace
} // namespace sfkit::test
