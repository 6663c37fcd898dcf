// The library's waits, announcements and writes from threads while other
// threads read, against the real stand-ins: a thread waits for each shot the
// shot-number server announces and writes that shot's shotfile (closed with
// "LOCK", so registered with the database), another announces itself over
// and over, and readers loop over cached shotfiles meanwhile. Every result
// is checked: the written files through the read family, every read's values.
#include "close_support.hpp"
#include "write_support.hpp"

#include "common/text.hpp"

#include <gtest/gtest.h>

#include <sfkit/read.h>
#include <sfkit/shotnr.h>
#include <sfkit/write.h>

#include <atomic>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sfkit::test {
namespace {

constexpr int first_shot = 40001;
constexpr int rounds = 4;
constexpr int readers = 3;
constexpr int read_shots = 4; // KYRD RDX 100 .. 103, in the cache

std::vector<float> values_of(int shot) {
    std::vector<float> v(10);
    for (int i = 0; i < 10; ++i)
        v[static_cast<std::size_t>(i)] = static_cast<float>(shot) + 0.5f * i;
    return v;
}

// SIG1 of KYRD TST `shot` (newest closed edition); empty when it cannot be read.
std::vector<float> read_written(int shot) {
    int error = 0, ref = 0, got = 0;
    char time[19] = "..................";
    if (ddopen(&error, "KYRD", "TST", shot, 0, &ref, time) != 0) return {};
    std::vector<float> v(10, -1.0f);
    const int rc = ddsignal(&error, ref, "SIG1", 1, 10, 2, 10, v.data(), &got);
    ddclose(&error, ref);
    if (rc != 0 || got != 10) return {};
    return v;
}

class ThreadsWithStandins : public CloseFixture {};

TEST_F(ThreadsWithStandins, WaitAnnounceAndWriteWhileOthersRead) {
    RpcSite::Options o;
    o.last_shot = first_shot - 1;
    RpcSite rpc(o);
    for (int s = 0; s < read_shots; ++s)
        site.put_cache(text::format("KYRD/RDX%05d", 100 + s), ReadSite::shotfile("RDX", 100 + s));
    Quiet quiet;
    int error = 0;
    ASSERT_EQ(wwonline(&error, "KYRD", "TST", 1), 0) << error;

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, bad_reads{0}, announces{0}, bad_announces{0};
    std::vector<int> waited(rounds, 0), wait_errors(rounds, 0), write_errors(rounds, 0);
    std::atomic<int> round_written{0};

    std::thread writer([&] {
        int shot = first_shot - 1;
        for (int r = 0; r < rounds; ++r) {
            int e = 0, got = shot;
            if (ddwaitt(&e, &got, 60) != 0) {
                wait_errors[r] = e;
                return;
            }
            waited[r] = got;
            shot = got;
            Opened w = open_write("KYRD", "TST", got);
            int we = w.error;
            if (we == 0) {
                const auto v = values_of(got);
                if (wwsignal(&we, w.diaref, "SIG1", 2, 10, v.data(), 1) == 0)
                    wwclose(&we, w.diaref, "LOCK", "MAXSPACE");
            }
            write_errors[r] = we;
            round_written = r + 1;
        }
    });
    std::thread announcer([&] {
        // States 0 and 1 (codes 63 and 52): none that the writer's own
        // messages use.
        for (int state = 0; !done; state = 1 - state) {
            int e = 0;
            if (wwonline(&e, "KYRD", "TST", state) != 0) ++bad_announces;
            ++announces;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::vector<std::thread> pool;
    for (int t = 0; t < readers; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; !done; ++i) {
                const int shot = 100 + (i + t) % read_shots;
                int e = 0, ref = 0, leng = 0;
                char time[19] = "..................";
                std::int32_t buf[3] = {};
                if (ddopen(&e, "KYRD", "RDX", shot, 0, &ref, time) != 0) {
                    ++bad_reads;
                    continue;
                }
                if (ddsignal(&e, ref, "SIG", 1, 3, 1, 3, buf, &leng) != 0 || leng != 3 ||
                    buf[0] != 1 || buf[1] != 2 || buf[2] != 3)
                    ++bad_reads;
                if (ddclose(&e, ref) != 0) ++bad_reads;
                ++reads;
            }
        });

    // One shot after the other, each once the writer has finished the last.
    for (int r = 0; r < rounds; ++r) {
        rpc.announce(first_shot + r, 300);
        for (int waited_ms = 0; round_written < r + 1 && waited_ms < 60000; waited_ms += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    writer.join();
    done = true;
    announcer.join();
    for (auto &th : pool) th.join();

    for (int r = 0; r < rounds; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(wait_errors[r], 0);
        EXPECT_EQ(waited[r], first_shot + r);
        EXPECT_EQ(write_errors[r], 0);
        EXPECT_EQ(read_written(first_shot + r), values_of(first_shot + r));
    }
    EXPECT_EQ(current_ishot, first_shot + rounds - 1);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(bad_reads.load(), 0);
    EXPECT_GT(announces.load(), 0);
    EXPECT_EQ(bad_announces.load(), 0);
    // The opens of the current shot were announced to the synchronisation
    // service, one per written shot, among the announcer's messages.
    int opened = 0, announced = 0;
    for (auto &e : entries(rpc.diagsync_log(), "record", "ds_status")) {
        if (e["status"] == "53") ++opened;
        if (e["status"] == "52") ++announced;
    }
    EXPECT_EQ(opened, rounds);
    EXPECT_GT(announced, 0);
}

} // namespace
} // namespace sfkit::test
