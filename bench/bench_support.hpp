// What the read-family benchmarks share: destination buffers, a private site
// for their shotfiles, quiet progress lines, and the rounds in which the
// methods of one case take turns so that all of them see the same machine.
#pragma once

#include "fixtures/shotfile_builder.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sfkit::bench {

struct FreeDeleter {
    void operator()(unsigned char *p) const { std::free(p); }
};
using Buffer = std::unique_ptr<unsigned char[], FreeDeleter>;

// Page-aligned and touched, so that no method pays for first faults of the
// destination: a program reads into a buffer it uses.
inline Buffer make_buffer(std::size_t size) {
    auto *p = static_cast<unsigned char *>(std::aligned_alloc(4096, (size + 4095) / 4096 * 4096));
    if (p == nullptr) std::abort();
    std::memset(p, 0, size);
    return Buffer(p);
}

// Points the site settings at a cache and a cell under `dir`, outside the
// site's domain (no statistics reports, no name-service queries for the level
// test); returns the cache directory of experiment KYRD.
inline std::string private_site(const fixtures::TempDir &dir, const std::string &tag) {
    setenv("SFKIT_CACHE_DIR", dir.file("cache").c_str(), 1);
    setenv("SFKIT_CELL_ROOT", dir.file("cell").c_str(), 1);
    setenv("SFKIT_DOMAIN", (tag + " bench.invalid").c_str(), 1);
    setenv("SFKIT_NVD_DOMAIN", (tag + " bench nvd.invalid").c_str(), 1);
    const std::string cache = dir.file("cache/KYRD");
    std::filesystem::create_directories(cache);
    std::filesystem::create_directories(dir.file("cell"));
    return cache;
}

// ddopen's progress lines go to standard error; they are kept off the table.
struct QuietStderr {
    int saved = ::dup(2);
    QuietStderr() {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::close(null);
    }
    ~QuietStderr() {
        ::dup2(saved, 2);
        ::close(saved);
    }
    QuietStderr(const QuietStderr &) = delete;
    QuietStderr &operator=(const QuietStderr &) = delete;
};

struct Method {
    std::string name;
    std::function<void()> run;
    int rounds = 1000; // at most this many rounds (slow methods take fewer)
};

// Runs the methods in turn in every round and keeps the best time of each in
// `best` (seconds): the machine is shared, the best round is the one least
// disturbed.
inline void alternate(benchmark::State &bs, const std::vector<Method> &methods,
                      std::map<std::string, double> &best) {
    using Clock = std::chrono::steady_clock;
    int round = 0;
    for (auto _ : bs) {
        double total = 0;
        for (const Method &m : methods) {
            if (round >= m.rounds) continue;
            auto t0 = Clock::now();
            m.run();
            benchmark::ClobberMemory();
            double t = std::chrono::duration<double>(Clock::now() - t0).count();
            total += t;
            auto it = best.find(m.name);
            if (it == best.end() || t < it->second) best[m.name] = t;
        }
        ++round;
        bs.SetIterationTime(total);
    }
}

// The main of a benchmark of cases measured in alternating rounds: the data
// (`state`, with its `cases`) made once, one registered benchmark per case
// of `rounds` rounds, then the report of ratios, then the data freed.
template <class State>
int run_cases(int argc, char **argv, std::unique_ptr<State> &state, int rounds,
              void (*measure)(benchmark::State &, std::size_t), void (*report)()) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    state = std::make_unique<State>();
    for (std::size_t i = 0; i < state->cases.size(); ++i)
        benchmark::RegisterBenchmark(state->cases[i].name.c_str(),
                                     [i, measure](benchmark::State &s) { measure(s, i); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(rounds);
    benchmark::RunSpecifiedBenchmarks();
    report();
    state.reset();
    benchmark::Shutdown();
    return 0;
}

} // namespace sfkit::bench
