// Speed of the write-side transfer storing large arrays into a shared mapping
// that is already faulted in (as a shotfile open for writing is), side by side
// with a plain loop that swaps and stores the same elements into the same
// mapping, as the compiler makes it. Ends with a table of ratios.
#include "sfkit/wxfer.h"

#include "common/bytes.hpp"
#include "container/format.hpp"
#include "container/xfer.hpp"

#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fmt = sfkit::container;
namespace bytes = sfkit::bytes;
namespace xf = sfkit::xfer;

constexpr std::size_t elements = std::size_t{64} << 20;

// One store measured: the stored format, the caller's type, the element sizes
// on both sides, and the plain loop doing the same element by element.
struct Case {
    const char *name;
    std::int32_t format, usertype;
    std::size_t src_width, dst_width;
    void (*plain)(const unsigned char *src, unsigned char *dst, std::size_t n);
    double ratio_target; // of the plain loop's speed
};

template <class Src, class Store>
void plain_loop(const unsigned char *src, unsigned char *dst, std::size_t n, std::size_t dw,
                Store store) {
    const Src *in = reinterpret_cast<const Src *>(src);
    for (std::size_t i = 0; i < n; ++i) store(dst + i * dw, in[i]);
}

const Case cases[] = {
    {"float_to_ieee_float", fmt::IEEE_FLOAT, xf::user::float32, 4, 4,
     [](const unsigned char *s, unsigned char *d, std::size_t n) {
         plain_loop<float>(s, d, n, 4, bytes::store_f32);
     },
     0.9},
    {"double_to_ieee_double", fmt::IEEE_DOUBLE, xf::user::float64, 8, 8,
     [](const unsigned char *s, unsigned char *d, std::size_t n) {
         plain_loop<double>(s, d, n, 8, bytes::store_f64);
     },
     0.9},
    // The plain loop narrows without the range check that the transfer makes.
    {"int32_to_short_int", fmt::SHORT_INT, xf::user::int32, 4, 2,
     [](const unsigned char *s, unsigned char *d, std::size_t n) {
         plain_loop<std::int32_t>(s, d, n, 2, [](unsigned char *p, std::int32_t v) {
             bytes::store_i16(p, static_cast<std::int16_t>(v));
         });
     },
     0.8},
};

struct FreeDeleter {
    void operator()(unsigned char *p) const { std::free(p); }
};
using Buffer = std::unique_ptr<unsigned char[], FreeDeleter>;

// A shared mapping of a memory file, touched so that no store pays for a
// first fault (a shotfile open for writing is mapped shared the same way).
struct SharedMapping {
    unsigned char *base = nullptr;
    std::size_t size = 0;
    int fd = -1;

    explicit SharedMapping(std::size_t n) : size(n) {
        fd = memfd_create("wxfer-bench", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(n)) != 0) std::abort();
        void *p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) std::abort();
        base = static_cast<unsigned char *>(p);
        std::memset(base, 0, n);
    }
    ~SharedMapping() {
        munmap(base, size);
        close(fd);
    }
    SharedMapping(const SharedMapping &) = delete;
    SharedMapping &operator=(const SharedMapping &) = delete;
};

// Caller values of a case, all within the stored format's range.
void fill_values(const Case &c, unsigned char *src) {
    std::uint64_t x = 0x9E3779B97F4A7C15u;
    for (std::size_t i = 0; i < elements; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        unsigned char *p = src + i * c.src_width;
        switch (c.usertype) {
        case xf::user::float32: {
            const float v = static_cast<float>(static_cast<std::int32_t>(x)) * 1.0e-3f;
            std::memcpy(p, &v, 4);
            break;
        }
        case xf::user::float64: {
            const double v = static_cast<double>(static_cast<std::int64_t>(x)) * 1.0e-12;
            std::memcpy(p, &v, 8);
            break;
        }
        default: {
            const auto v = static_cast<std::int32_t>(static_cast<std::int16_t>(x));
            std::memcpy(p, &v, 4);
            break;
        }
        }
    }
}

// The data of the case being measured; one case is held at a time.
struct CaseData {
    std::size_t index;
    Buffer src;
    SharedMapping dst;

    explicit CaseData(std::size_t i)
        : index(i), src(static_cast<unsigned char *>(
                        std::aligned_alloc(4096, elements * cases[i].src_width))),
          dst(elements * cases[i].dst_width) {
        if (!src) std::abort();
        fill_values(cases[i], src.get());
    }
};

std::unique_ptr<CaseData> current;

CaseData &data_for(std::size_t i) {
    if (!current || current->index != i) {
        current.reset();
        current = std::make_unique<CaseData>(i);
    }
    return *current;
}

using Clock = std::chrono::steady_clock;

template <class F> double seconds(F &&f) {
    auto t0 = Clock::now();
    f();
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The methods of one case run in turn in every round, so that all of them
// see the same machine; the best round of each counts (the machine is shared).
struct Method {
    std::string name;
    std::function<void(CaseData &)> run;
};

std::vector<Method> methods_for(std::size_t i) {
    const Case &c = cases[i];
    std::vector<Method> m;
    m.push_back({"plain_loop", [&c](CaseData &d) { c.plain(d.src.get(), d.dst.base, elements); }});
    for (xf::Kernel k : xf::available_kernels())
        m.push_back({std::string("ww_xfers:") + xf::kernel_name(k), [&c, k](CaseData &d) {
                         const xf::Kernel saved = xf::active_kernel();
                         xf::use_kernel(k);
                         const int rc =
                             ww_xfers(c.format, c.usertype, d.dst.base,
                                      static_cast<std::uint32_t>(elements), d.src.get(), 1);
                         xf::use_kernel(saved);
                         if (rc != 0) std::abort();
                     }});
    return m;
}

std::map<std::string, std::map<std::string, double>> best_seconds;

void bm_case(benchmark::State &state, std::size_t i) {
    CaseData &d = data_for(i);
    const auto methods = methods_for(i);
    auto &best = best_seconds[cases[i].name];
    for (auto _ : state) {
        double total = 0;
        for (const Method &m : methods) {
            const double t = seconds([&] { m.run(d); });
            total += t;
            auto it = best.find(m.name);
            if (it == best.end() || t < it->second) best[m.name] = t;
        }
        state.SetIterationTime(total);
    }
    const double base = best["plain_loop"];
    state.counters["plain_ms"] = base * 1e3;
    for (const Method &m : methods)
        if (m.name != "plain_loop") state.counters[m.name] = base / best[m.name];
}

void print_ratios() {
    std::vector<std::string> names;
    for (xf::Kernel k : xf::available_kernels())
        names.push_back(std::string("ww_xfers:") + xf::kernel_name(k));
    std::printf("\nSpeed relative to the plain swap-and-store loop into the same mapping\n"
                "(best plain time / best method time over alternating rounds; higher is "
                "faster)\n\n");
    std::printf("%-22s %9s %7s", "case", "plain ms", "target");
    for (const auto &n : names) std::printf(" %17s", n.c_str());
    std::printf("\n");
    for (const Case &c : cases) {
        auto it = best_seconds.find(c.name);
        if (it == best_seconds.end()) continue;
        auto &b = it->second;
        std::printf("%-22s %9.1f %7.2f", c.name, b["plain_loop"] * 1e3, c.ratio_target);
        for (const auto &n : names) std::printf(" %17.3f", b["plain_loop"] / b[n]);
        std::printf("\n");
    }
    std::printf("\nww_xfers picks the %s kernel on this machine.\n",
                xf::kernel_name(xf::active_kernel()));
}

void register_all() {
    for (std::size_t i = 0; i < std::size(cases); ++i)
        benchmark::RegisterBenchmark(cases[i].name, [i](benchmark::State &s) { bm_case(s, i); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(20);
}

} // namespace

int main(int argc, char **argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    current.reset();
    print_ratios();
    benchmark::Shutdown();
    return 0;
}
