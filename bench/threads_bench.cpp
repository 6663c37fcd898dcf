// Threads reading at the same time: each cycle opens a cached shotfile,
// reads its 1 Mi-sample float signal and closes it. One thread running the
// cycles of two files in turn, beside two threads each running the cycles of
// its own file; and, as the machine's limits for the same bytes: memcpy of
// 4 MiB, open/pread/close of the same files, and open/mmap/populate/copy/
// munmap/close of them (what any mapped read of a fresh open costs the
// kernel: the mapping's page-table work is done under the process's one
// memory-map lock), and pread of the samples turned around in place (a read
// without a mapping). Ends with the throughput ratios (two threads over one;
// the machine has as many cores as it has).
#include "sfkit/read.h"

#include "bench_support.hpp"
#include "common/bytes.hpp"
#include "container/xfer.hpp"

#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22 // Linux 5.14
#endif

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
    std::vector<std::string> paths;
    int held[files] = {}; // handles of read_open_file, open while it runs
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
            paths.push_back(cache + name);
            dst.push_back(make_buffer(samples * 4));
            src.push_back(make_buffer(samples * 4));
        }
        QuietStderr quiet;
        for (int f = 0; f < files; ++f) cycle(f);

        cases.push_back({"open_read_close",
                         {{"one_thread", [this] { one_thread(&State::cycle); }},
                          {"two_threads", [this] { two_threads(&State::cycle); }}}});
        cases.push_back({"open_close",
                         {{"one_thread", [this] { one_thread(&State::open_close); }},
                          {"two_threads", [this] { two_threads(&State::open_close); }}}});
        cases.push_back({"read_open_file",
                         {{"one_thread", [this] { one_thread(&State::read_only, true); }},
                          {"two_threads", [this] { two_threads(&State::read_only, true); }}}});
        cases.push_back({"memcpy_limit",
                         {{"one_thread", [this] { one_thread(&State::copy); }},
                          {"two_threads", [this] { two_threads(&State::copy); }}}});
        cases.push_back({"pread_limit",
                         {{"one_thread", [this] { one_thread(&State::pread_file); }},
                          {"two_threads", [this] { two_threads(&State::pread_file); }}}});
        cases.push_back({"pread_swap",
                         {{"one_thread", [this] { one_thread(&State::pread_swap); }},
                          {"two_threads", [this] { two_threads(&State::pread_swap); }}}});
        cases.push_back({"mmap_limit",
                         {{"one_thread", [this] { one_thread(&State::map_file); }},
                          {"two_threads", [this] { two_threads(&State::map_file); }}}});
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
    // The open and close of the cycle alone.
    void open_close(int f) {
        int error = 0, diaref = 0, shot = first_shot + f, ed = 0;
        char time[19] = "..................";
        if (ddopen_(&error, "KYRD", "SGL", &shot, &ed, &diaref, time, 4, 3, 18) != 0) std::abort();
        if (ddclose_(&error, &diaref) != 0) std::abort();
    }
    // The read of the cycle alone, on a file each thread holds open.
    void read_only(int f) {
        int error = 0, leng = 0, diaref = held[f];
        int k1 = 1, k2 = static_cast<int>(samples), type = 2, lbuf = k2;
        if (ddsignal_(&error, &diaref, "SIG", &k1, &k2, &type, &lbuf, dst[f].get(), &leng, 3) !=
                0 ||
            leng != k2)
            std::abort();
    }
    void copy(int f) {
        std::memcpy(dst[f].get(), src[f].get(), samples * 4);
        benchmark::ClobberMemory();
    }
    // The whole file's bytes into the buffer (the buffer holds the samples;
    // the file's few header bytes more are read into the source buffer's room).
    void pread_file(int f) {
        const int fd = ::open(paths[f].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) std::abort();
        const off_t size = ::lseek(fd, 0, SEEK_END);
        const auto head = static_cast<std::size_t>(size) - samples * 4;
        if (::pread(fd, src[f].get(), head, 0) != static_cast<ssize_t>(head) ||
            ::pread(fd, dst[f].get(), samples * 4, static_cast<off_t>(head)) !=
                static_cast<ssize_t>(samples * 4))
            std::abort();
        ::close(fd);
        benchmark::ClobberMemory();
    }
    // The samples read into the buffer and turned around there, through a
    // block in the first-level cache: what a read without a mapping costs.
    void pread_swap(int f) {
        const int fd = ::open(paths[f].c_str(), O_RDONLY | O_CLOEXEC);
        const off_t size = ::lseek(fd, 0, SEEK_END);
        const auto head = static_cast<std::size_t>(size) - samples * 4;
        if (::pread(fd, dst[f].get(), samples * 4, static_cast<off_t>(head)) !=
            static_cast<ssize_t>(samples * 4))
            std::abort();
        ::close(fd);
        alignas(64) unsigned char stage[4096];
        auto *p = static_cast<unsigned char *>(dst[f].get());
        for (std::size_t done = 0; done < samples * 4; done += sizeof stage) {
            sfkit::xfer::reverse_elements(4, stage, p + done, sizeof stage / 4);
            std::memcpy(p + done, stage, sizeof stage);
        }
        benchmark::ClobberMemory();
    }
    // A fresh mapping of the file, populated in one step, its samples copied
    // out and the mapping dropped.
    void map_file(int f) {
        const int fd = ::open(paths[f].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) std::abort();
        const auto size = static_cast<std::size_t>(::lseek(fd, 0, SEEK_END));
        void *base = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (base == MAP_FAILED) std::abort();
        ::madvise(base, size, MADV_POPULATE_READ);
        std::memcpy(dst[f].get(), static_cast<const char *>(base) + (size - samples * 4),
                    samples * 4);
        benchmark::ClobberMemory();
        ::munmap(base, size);
        ::close(fd);
    }

    // Opens file `f` for the steps that read a file held open, by the thread
    // that reads it; or closes it again.
    void hold(int f) {
        int error = 0, shot = first_shot + f, ed = 0;
        char time[19] = "..................";
        if (ddopen_(&error, "KYRD", "SGL", &shot, &ed, &held[f], time, 4, 3, 18) != 0) std::abort();
    }
    void release(int f) {
        int error = 0;
        if (ddclose_(&error, &held[f]) != 0) std::abort();
    }

    // The cycles of both files: one thread, in turn.
    void one_thread(void (State::*step)(int), bool holding = false) {
        if (holding)
            for (int f = 0; f < files; ++f) hold(f);
        for (int i = 0; i < cycles; ++i)
            for (int f = 0; f < files; ++f) (this->*step)(f);
        if (holding)
            for (int f = 0; f < files; ++f) release(f);
    }
    // The same cycles, each file's on a thread of its own.
    void two_threads(void (State::*step)(int), bool holding = false) {
        std::vector<std::thread> pool;
        for (int f = 0; f < files; ++f)
            pool.emplace_back([this, step, f, holding] {
                if (holding) hold(f);
                for (int i = 0; i < cycles; ++i) (this->*step)(f);
                if (holding) release(f);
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
                "two files; memcpy_limit: the same bytes copied; pread_limit: open, pread\n"
                "of the whole file, close; mmap_limit: open, mmap, populate, copy, munmap,\n"
                "close of the same files; pread_swap: pread of the samples into the\n"
                "buffer, turned around there.\n",
                cycles, samples);
}

} // namespace

int main(int argc, char **argv) {
    return sfkit::bench::run_cases(argc, argv, state, 20, bm_case, print_ratios);
}
