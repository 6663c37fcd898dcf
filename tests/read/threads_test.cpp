// Threads sharing the library: opens, reads and closes of different and of
// shared shotfiles at the same time, closes of a handle that other threads
// are reading, and a table filled by several threads. Every read either
// delivers the values of the file its handle names or reports the handle as
// illegal. The cycle count is SFKIT_THREAD_CYCLES (default 10000 per thread).
#include "read_support.hpp"

#include "common/text.hpp"
#include "container/table.hpp"

#include <gtest/gtest.h>

#include <sfkit/read.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sfkit::test {
namespace {

constexpr int threads = 8;
constexpr int samples = 64;
constexpr int own_base = 1001; // thread t reads shot own_base + t
constexpr int shared_shot = 2000;
constexpr const char *diag = "TST";

int cycles() {
    const char *v = std::getenv("SFKIT_THREAD_CYCLES");
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : 10000;
}

// Values that name their shot, so that a read through a wrong file shows.
fixtures::Bytes numbered(int shot) {
    fixtures::Shotfile sf(diag, shot);
    std::vector<double> v(samples);
    for (int i = 0; i < samples; ++i) v[static_cast<std::size_t>(i)] = shot * 100.0 + i;
    sf.add("SIG", fixtures::SIGNAL)
        .format(fixtures::INTEGER)
        .set("index_1", samples)
        .data(fixtures::be_values(fixtures::INTEGER, v));
    return sf.bytes();
}

// Reads SIG through `ref`: 0 when its values are those of `shot` (of any one
// shotfile for `shot` 0), the error code otherwise (-1 for other values).
int read_checked(int ref, int shot) {
    int error = 0, leng = 0;
    std::int32_t buf[samples] = {};
    if (ddsignal(&error, ref, "SIG", 1, samples, 1, samples, buf, &leng) != 0) return error;
    if (leng != samples) return -1;
    if (shot == 0) shot = buf[0] / 100;
    for (int i = 0; i < samples; ++i)
        if (buf[i] != shot * 100 + i) return -1;
    return 0;
}

class Threads : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int t = 0; t < threads; ++t) put(own_base + t);
        put(shared_shot);
    }
    void put(int shot) { site_.put_cache(text::format("KYRD/%s%05d", diag, shot), numbered(shot)); }
    ReadSite site_;
};

TEST_F(Threads, OpenReadCloseOfDifferentAndSharedShotfiles) {
    const int n = cycles();
    const int illegal_read = dd_code(err::dd::Signal, 1);
    const int illegal_close = dd_code(err::dd::Close, 1);
    const int table_full = dd_code(err::dd::Open, 8);
    // The handle of the shared shotfile that readers use now; replaced (and
    // the old one closed) by whichever thread opens it next.
    std::atomic<int> shared{0};
    std::atomic<int> failures{0}, handle_errors{0}, shared_reads{0};
    std::vector<std::string> notes(threads);
    Quiet quiet;
    auto worker = [&](int t) {
        const int own = own_base + t;
        char time[19] = "..................";
        for (int i = 0; i < n && failures == 0; ++i) {
            int error = 0, ref = 0;
            if (ddopen(&error, "KYRD", diag, own, 0, &ref, time) != 0) {
                // Other threads may hold every slot for a moment.
                if (error == table_full) continue;
                notes[t] = "open " + std::to_string(error);
                ++failures;
                break;
            }
            if (int r = read_checked(ref, own); r != 0) {
                notes[t] = "own read " + std::to_string(r);
                ++failures;
            }
            if (ddclose(&error, ref) != 0) {
                notes[t] = "close " + std::to_string(error);
                ++failures;
            }
            // The shared file: read through the current handle, which another
            // thread may close at any moment. Handles are reused: once closed,
            // the same number may name another thread's file by the time the
            // read comes, whose values it then gets, whole.
            if (int s = shared.load(); s != 0) {
                const int r = read_checked(s, 0);
                if (r == illegal_read)
                    ++handle_errors;
                else if (r != 0) {
                    notes[t] = "shared read " + std::to_string(r);
                    ++failures;
                } else
                    ++shared_reads;
            }
            if (i % 16 == t % 16) {
                int fresh = 0;
                if (ddopen(&error, "KYRD", diag, shared_shot, 0, &fresh, time) == 0) {
                    const int old = shared.exchange(fresh);
                    // The handle may name a slot another thread has taken
                    // since: a close answers it or finds it illegal.
                    if (old != 0 && ddclose(&error, old) != 0 && error != illegal_close) {
                        notes[t] = "shared close " + std::to_string(error);
                        ++failures;
                    }
                } else if (error != table_full) {
                    notes[t] = "shared open " + std::to_string(error);
                    ++failures;
                }
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(worker, t);
    for (auto &th : pool) th.join();
    int error = 0;
    if (int s = shared.exchange(0); s != 0) ddclose(&error, s);
    for (const auto &note : notes) EXPECT_EQ(note, "");
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(shared_reads.load(), 0);
}

// A handle closed while readers loop on it: each read delivers the file's
// values until the close, then the handle error; none sees anything else.
TEST_F(Threads, CloseWhileOthersRead) {
    const int illegal_read = dd_code(err::dd::Signal, 1);
    Quiet quiet;
    for (int round = 0; round < 200; ++round) {
        int error = 0, ref = 0;
        char time[19] = "..................";
        ASSERT_EQ(ddopen(&error, "KYRD", diag, shared_shot, 0, &ref, time), 0) << error;
        std::atomic<bool> closed{false};
        std::atomic<int> wrong{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 3; ++t)
            readers.emplace_back([&] {
                for (;;) {
                    const bool after = closed.load();
                    const int r = read_checked(ref, shared_shot);
                    if (r == illegal_read) return;
                    // After the close has returned nothing may be read.
                    if (r != 0 || after) {
                        ++wrong;
                        return;
                    }
                }
            });
        std::this_thread::yield();
        ASSERT_EQ(ddclose(&error, ref), 0) << error;
        closed = true;
        for (auto &th : readers) th.join();
        EXPECT_EQ(wrong.load(), 0) << "round " << round;
    }
}

// Sixteen slots filled from several threads: each open either gets a slot or
// the usual "table full" error, and exactly 16 handles are held at most.
TEST_F(Threads, FullTableAnswersAsUsual) {
    const int table_full = dd_code(err::dd::Open, 8);
    Quiet quiet;
    std::vector<std::vector<int>> held(threads);
    std::atomic<int> other{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            char time[19] = "..................";
            for (int i = 0; i < 4; ++i) {
                int error = 0, ref = 0;
                if (ddopen(&error, "KYRD", diag, own_base + t, 0, &ref, time) == 0)
                    held[static_cast<std::size_t>(t)].push_back(ref);
                else if (error != table_full)
                    ++other;
            }
        });
    for (auto &th : pool) th.join();
    std::vector<int> all;
    for (auto &h : held) all.insert(all.end(), h.begin(), h.end());
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(all.size(), 16u);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    for (std::size_t t = 0; t < held.size(); ++t)
        for (std::size_t k = 0; k < held[t].size(); ++k)
            EXPECT_EQ(read_checked(held[t][k], own_base + static_cast<int>(t)), 0);
    for (int ref : all) {
        int error = 0;
        EXPECT_EQ(ddclose(&error, ref), 0) << error;
    }
}

// A medium file: `samples` floats that name their shot (its last two
// digits) in every value, exactly.
fixtures::Bytes medium(int shot, int samples) {
    fixtures::Shotfile sf(diag, shot);
    std::vector<double> v(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i)
        v[static_cast<std::size_t>(i)] = (shot % 100) * 65536.0 + i % 65536;
    sf.add("BIG", fixtures::SIGNAL)
        .format(fixtures::IEEE_FLOAT)
        .set("index_1", samples)
        .data(fixtures::be_values(fixtures::IEEE_FLOAT, v));
    return sf.bytes();
}

// Reads BIG of `shot` whole through a fresh handle: empty when every value
// is the file's own, else what went wrong.
std::string read_medium(int shot, int samples, std::vector<float> &out) {
    int error = 0, ref = 0, leng = 0;
    char time[19] = "..................";
    if (ddopen(&error, "KYRD", diag, shot, 0, &ref, time) != 0)
        return "open " + std::to_string(error);
    out.assign(static_cast<std::size_t>(samples) + 1, -1.f);
    const int rc = ddsignal(&error, ref, "BIG", 1, samples, 2, samples, out.data(), &leng);
    ddclose(&error, ref);
    if (rc != 0 || leng != samples) return "read " + std::to_string(error);
    for (int i = 0; i < samples; ++i)
        if (out[static_cast<std::size_t>(i)] !=
            static_cast<float>((shot % 100) * 65536.0 + i % 65536))
            return "value " + std::to_string(i) + " of shot " + std::to_string(shot);
    if (out.back() != -1.f) return "wrote past the signal";
    return "";
}

// Files between a few hundred KiB and a few MiB, of different sizes, read
// by threads at the same time: each read gets its own file's values, whole,
// whether the file was copied (into memory another file's copy used before)
// or mapped.
TEST_F(Threads, MediumFilesOfDifferentSizesKeepTheirOwnValues) {
    namespace limits = sfkit::container;
    const int sizes[] = {
        100'000,
        static_cast<int>(limits::uncached_copy_max_bytes / 4) + 70'000,
        static_cast<int>(limits::copy_max_bytes / 4) + 70'000,
        static_cast<int>(limits::shared_copy_max_bytes / 4) + 1000,
    };
    constexpr int first = 3001;
    for (int k = 0; k < 4; ++k)
        site_.put_cache(text::format("KYRD/%s%05d", diag, first + k), medium(first + k, sizes[k]));
    const int rounds = std::max(4, cycles() / 200);
    std::vector<std::string> notes(4);
    Quiet quiet;
    std::vector<std::thread> pool;
    for (int t = 0; t < 4; ++t)
        pool.emplace_back([&, t] {
            std::vector<float> out;
            for (int i = 0; i < rounds && notes[static_cast<std::size_t>(t)].empty(); ++i) {
                const int k = (t + i) % 4;
                notes[static_cast<std::size_t>(t)] = read_medium(first + k, sizes[k], out);
            }
        });
    for (auto &th : pool) th.join();
    for (const auto &note : notes) EXPECT_EQ(note, "");
}

// While another thread holds a file open, a file too large to be copied for
// a lone thread is read into a copy (a mapping made or dropped would wait for
// the other threads): a copy keeps its values when the file is cut short
// after the open.
TEST_F(Threads, AFileOpenedWhileAnotherThreadHoldsOneIsReadFromACopy) {
    // Larger than a lone thread copies, smaller than threads do.
    const int samples = static_cast<int>(
        (sfkit::container::copy_max_bytes + sfkit::container::shared_copy_max_bytes) / 8);
    const std::string path =
        site_.put_cache(text::format("KYRD/%s%05d", diag, 3100), medium(3100, samples));
    std::mutex m;
    std::condition_variable cv;
    bool holding = false, done = false;
    std::thread holder([&] {
        int error = 0, ref = 0;
        char time[19] = "..................";
        ASSERT_EQ(ddopen(&error, "KYRD", diag, own_base, 0, &ref, time), 0) << error;
        std::unique_lock lock(m);
        holding = true;
        cv.notify_all();
        cv.wait(lock, [&] { return done; });
        ddclose(&error, ref);
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return holding; });
    }
    int error = 0, ref = 0, leng = 0;
    char time[19] = "..................";
    ASSERT_EQ(ddopen(&error, "KYRD", diag, 3100, 0, &ref, time), 0) << error;
    ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
    std::vector<float> out(static_cast<std::size_t>(samples));
    EXPECT_EQ(ddsignal(&error, ref, "BIG", 1, samples, 2, samples, out.data(), &leng), 0) << error;
    EXPECT_EQ(leng, samples);
    EXPECT_EQ(out.back(), static_cast<float>(0 * 65536.0 + (samples - 1) % 65536));
    ddclose(&error, ref);
    {
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_all();
    holder.join();
}

} // namespace
} // namespace sfkit::test
