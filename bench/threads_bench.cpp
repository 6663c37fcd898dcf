// Threads reading at the same time: each cycle opens a cached shotfile,
// reads its 1 Mi-sample float signal and closes it. One thread running the
// cycles of two files in turn, beside two threads each running the cycles of
// its own file; and, as the machine's limit for the same bytes, memcpy of
// 4 MiB by one thread and by two. Ends with the throughput ratios (two
// threads over one; the machine has as many cores as it has).
#include "sfkit/read.h"

#include "bench_support.hpp"
#include "common/bytes.hpp"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fx = sfkit::fixtures;
namespace bytes = sfkit::bytes;

using sfkit::bench::Buffer;
using sfkit::bench::make_buffer;
using sfkit::bench::Method;
using sfkit::bench::QuietStderr;

constexpr std::size_t samples = std::size_t{1} << 20;
constexpr int cycles = 16; // per file and round
constexpr int files = 2;
constexpr int first_shot = 1;

// A private cache with the two shotfiles (diagnostic SGL, shots 1 and 2),
// read once so that they are in the page cache as a user's recent files are.
struct State {
    fx::TempDir dir;
    std::vector<Buffer> dst;
    std::vector<Buffer> src;
    struct Case {
        std::string name;
        std::vector<Method> methods;
    };
    std::vector<Case> cases;

    State() {
        const std::string cache = sfkit::bench::private_site(dir, "threads");
        fx::Bytes values(samples * 4);
        for (std::size_t i = 0; i < samples; ++i)
            bytes::store_f32(values.data() + 4 * i, static_cast<float>(i % 1009));
        for (int f = 0; f < files; ++f) {
            fx::Shotfile sf("SGL", first_shot + f);
            sf.add("SIG", fx::SIGNAL)
                .format(fx::IEEE_FLOAT)
                .set("num_dimension", 1)
                .set("index_1", static_cast<std::int64_t>(samples))
                .data(values);
            char name[32];
            std::snprintf(name, sizeof name, "/SGL%05d", first_shot + f);
            sf.write(cache + name);
            dst.push_back(make_buffer(samples * 4));
            src.push_back(make_buffer(samples * 4));
        }
        QuietStderr quiet;
        for (int f = 0; f < files; ++f) cycle(f);
        cases.push_back({"open_read_close",
                         {{"one_thread", [this] { one_thread(&State::cycle); }},
                          {"two_threads", [this] { two_threads(&State::cycle); }}}});
        cases.push_back({"memcpy_limit",
                         {{"one_thread", [this] { one_thread(&State::copy); }},
                          {"two_threads", [this] { two_threads(&State::copy); }}}});
    }

    // One open, read and close of file `f` into its own buffer.
    void cycle(int f) {
        int error = 0, diaref = 0, shot = first_shot + f, ed = 0, leng = 0;
        char time[19] = "..................";
        if (ddopen_(&error, "KYRD", "SGL", &shot, &ed, &diaref, time, 4, 3, 18) != 0) std::abort();
        int k1 = 1, k2 = static_cast<int>(samples), type = 2, lbuf = k2;
        if (ddsignal_(&error, &diaref, "SIG", &k1, &k2, &type, &lbuf, dst[f].get(), &leng, 3) !=
                0 ||
            leng != k2)
            std::abort();
        if (ddclose_(&error, &diaref) != 0) std::abort();
    }
    void copy(int f) {
        std::memcpy(dst[f].get(), src[f].get(), samples * 4);
        benchmark::ClobberMemory();
    }

    // The cycles of both files: one thread, in turn.
    void one_thread(void (State::*step)(int)) {
        for (int i = 0; i < cycles; ++i)
            for (int f = 0; f < files; ++f) (this->*step)(f);
    }
    // The same cycles, each file's on a thread of its own.
    void two_threads(void (State::*step)(int)) {
        std::vector<std::thread> pool;
        for (int f = 0; f < files; ++f)
            pool.emplace_back([this, step, f] {
                for (int i = 0; i < cycles; ++i) (this->*step)(f);
            });
        for (auto &t : pool) t.join();
    }
};

std::unique_ptr<State> state;
std::map<std::string, std::map<std::string, double>> best_seconds;

void bm_case(benchmark::State &bs, std::size_t i) {
    const auto &c = state->cases[i];
    auto &best = best_seconds[c.name];
    QuietStderr quiet;
    sfkit::bench::alternate(bs, c.methods, best);
    bs.counters["two_over_one"] = best["one_thread"] / best["two_threads"];
}

void print_ratios() {
    std::printf("\nThroughput of two threads over one thread (same cycles; best rounds)\n\n");
    std::printf("%-18s %14s %14s %10s\n", "case", "one thread ms", "two threads ms", "ratio");
    for (const auto &c : state->cases) {
        auto &b = best_seconds[c.name];
        std::printf("%-18s %14.2f %14.2f %10.2f\n", c.name.c_str(), b["one_thread"] * 1e3,
                    b["two_threads"] * 1e3, b["one_thread"] / b["two_threads"]);
    }
    std::printf("\nopen_read_close: %d x (ddopen, ddsignal of %zu floats, ddclose) per file,\n"
                "two files; memcpy_limit: the same bytes copied.\n",
                cycles, samples);
}

} // namespace

int main(int argc, char **argv) {
    return sfkit::bench::run_cases(argc, argv, state, 20, bm_case, print_ratios);
}
