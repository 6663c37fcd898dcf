// What the read-family benchmarks share: destination buffers, a private site
// for their shotfiles, quiet progress lines, the ways a file enters the page
// cache, and the rounds in which the methods of one case take turns so that
// all of them see the same machine.
#pragma once

#include "fixtures/shotfile_builder.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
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

// ---- how a file's pages are in the page cache ----------------------------------------

// A file written in one piece by the program that reads it lies in the page
// cache as a mapping likes it best; users' files arrive otherwise: copied or
// fetched in pieces, or read back from disk after the cache let them go.
enum class Cached {
    written,  // written in one piece just before (the best case)
    copied,   // copied in 64 MiB pieces, as a copy or a fetch brings it
    readback, // evicted, then read back sequentially in 1 MiB pieces
    cold,     // evicted before every round: read from the disk
};

inline const char *cached_name(Cached c) {
    switch (c) {
    case Cached::written:
        return "written (best case)";
    case Cached::copied:
        return "copied in pieces";
    case Cached::readback:
        return "evicted, read back";
    case Cached::cold:
        return "cold (evicted)";
    }
    return "?";
}

inline void fail_io(const char *what, const std::string &path) {
    std::fprintf(stdout, "%s %s failed\n", what, path.c_str());
    std::fflush(stdout);
    std::abort();
}

// Drops the file's clean pages from the page cache.
inline void evict(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail_io("open", path);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Reads the whole file in `piece`-byte reads (pages enter the cache as a
// sequential reader brings them).
inline void read_back(const std::string &path, std::size_t piece = std::size_t{1} << 20) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail_io("open", path);
    std::vector<char> buf(piece);
    while (::read(fd, buf.data(), piece) > 0) {
    }
    ::close(fd);
}

// Replaces the file by a copy written in `piece`-byte writes, as cp or a
// fetch writes it (the original's pages leave the cache with it).
inline void copy_in_pieces(const std::string &path, std::size_t piece = std::size_t{64} << 20) {
    const std::string tmp = path + ".copy";
    int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) fail_io("copy", path);
    std::vector<char> buf(piece);
    for (;;) {
        ssize_t n = ::read(in, buf.data(), piece);
        if (n < 0) fail_io("read", path);
        if (n == 0) break;
        if (::write(out, buf.data(), static_cast<std::size_t>(n)) != n) fail_io("write", tmp);
    }
    ::fdatasync(out);
    ::close(in);
    ::close(out);
    evict(path);
    if (::rename(tmp.c_str(), path.c_str()) != 0) fail_io("rename", tmp);
}

// Brings a file written in one piece into state `c` (cold: evicted now, and
// again before every round by the benchmark).
inline void bring(const std::string &path, Cached c) {
    switch (c) {
    case Cached::written:
        return;
    case Cached::copied:
        return copy_in_pieces(path);
    case Cached::readback:
        evict(path);
        return read_back(path);
    case Cached::cold:
        return evict(path);
    }
}

// The limit of a whole read: open, pread of `size` bytes at `offset`, close.
inline void pread_file(const std::string &path, std::uint64_t offset, std::size_t size,
                       unsigned char *dst) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail_io("open", path);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, dst + done, size - done, static_cast<off_t>(offset + done));
        if (n <= 0) fail_io("pread", path);
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

inline std::uint64_t file_size(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) fail_io("stat", path);
    return static_cast<std::uint64_t>(st.st_size);
}

// ---- alternating rounds -------------------------------------------------------------

struct Method {
    std::string name;
    std::function<void()> run;
    int rounds = 1000; // at most this many rounds (slow methods take fewer)
    // Untimed work around each run (evicting a file, opening a handle).
    std::function<void()> before = {}, after = {};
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
            if (m.before) m.before();
            auto t0 = Clock::now();
            m.run();
            benchmark::ClobberMemory();
            double t = std::chrono::duration<double>(Clock::now() - t0).count();
            if (m.after) m.after();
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
