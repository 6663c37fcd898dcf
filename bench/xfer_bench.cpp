// Speed of the read-side transfer over large arrays of big-endian data, side
// by side with memcpy of the same volume, a plain byte-swap loop as the
// compiler makes it and, when built with HDF5, HDF5 reading the same values
// from a big-endian dataset into native memory. Ends with a table of ratios.
#include "sfkit/xfer.h"

#include "common/bytes.hpp"
#include "container/format.hpp"
#include "container/xfer.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#ifdef SFKIT_BENCH_HDF5
#include <hdf5.h>
#endif

namespace {

namespace fmt = sfkit::container;
namespace bytes = sfkit::bytes;
namespace xf = sfkit::xfer;

// 64 Mi elements, that is 67,108,864, so the widest case, with 8-byte sources, fills 512 MiB per
// buffer.
constexpr std::size_t elements = std::size_t{64} << 20;

// One conversion measured: stored format and user type, the element sizes
// on both sides, and the plain loop that does the same element by element.
struct Case {
    // Names the benchmark and keys the case's row in best_seconds and in the closing table.
    const char *name;
    // format selects the branch in fill_stored and is the stored format given to dd_xfer; usertype
    // is the destination type dd_xfer converts to.
    std::uint32_t format, usertype;
    // src_width is the stride of the source in bytes; the byte sizes of both buffers are elements
    // times these widths.
    std::size_t src_width, dst_width;
    void (*plain)(const unsigned char *src, unsigned char *dst, std::size_t n);
#ifdef SFKIT_BENCH_HDF5
    // Read through functions, so each HDF5 type id is taken only when a dataset is written or
    // read, not when the table is built.
    hid_t (*file_type)();
    hid_t (*memory_type)();
#endif
};

// Element i is loaded from src + i * w and cast to Dst; for f64_to_float, element 3 is read from
// bytes 24..31 and written as a float to bytes 12..15 of dst.
template <class Dst, class Load>
void plain_loop(const unsigned char *src, unsigned char *dst, std::size_t n, std::size_t w,
                Load load) {
    Dst *out = reinterpret_cast<Dst *>(dst);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<Dst>(load(src + i * w));
}

#ifdef SFKIT_BENCH_HDF5
// Appends the two HDF5 type functions to each case's initializer only in HDF5 builds; otherwise it
// expands to nothing, matching the members Case then has.
#define SFKIT_H5TYPES(file, mem) , [] { return file; }, [] { return mem; }
#else
#define SFKIT_H5TYPES(file, mem)
#endif

// Each row's plain loop uses the same source width and destination type as its src_width,
// dst_width and usertype; rows are registered in this order.
const Case cases[] = {
    {"f32_to_float", fmt::IEEE_FLOAT, xf::user::float32, 4, 4,
     [](const unsigned char *s, unsigned char *d, std::size_t n) {
         plain_loop<float>(s, d, n, 4, bytes::load_f32);
     } SFKIT_H5TYPES(H5T_IEEE_F32BE, H5T_NATIVE_FLOAT)},
    {"f64_to_double", fmt::IEEE_DOUBLE, xf::user::float64, 8, 8,
     [](const unsigned char *s, unsigned char *d, std::size_t n) {
         plain_loop<double>(s, d, n, 8, bytes::load_f64);
     } SFKIT_H5TYPES(H5T_IEEE_F64BE, H5T_NATIVE_DOUBLE)},
    {"f64_to_float", fmt::IEEE_DOUBLE, xf::user::float32, 8, 4,
     [](const unsigned char *s, unsigned char *d, std::size_t n) {
         // The double is narrowed to float; fill_stored keeps doubles within about ±9.2e6, so none
         // exceeds float's range.
         plain_loop<float>(s, d, n, 8, bytes::load_f64);
     } SFKIT_H5TYPES(H5T_IEEE_F64BE, H5T_NATIVE_FLOAT)},
    {"i16_to_float", fmt::SHORT_INT, xf::user::float32, 2, 4,
     [](const unsigned char *s, unsigned char *d, std::size_t n) {
         plain_loop<float>(s, d, n, 2, bytes::load_i16);
     } SFKIT_H5TYPES(H5T_STD_I16BE, H5T_NATIVE_FLOAT)},
    {"i32_to_double", fmt::INTEGER, xf::user::float64, 4, 8,
     [](const unsigned char *s, unsigned char *d, std::size_t n) {
         plain_loop<double>(s, d, n, 4, bytes::load_i32);
     } SFKIT_H5TYPES(H5T_STD_I32BE, H5T_NATIVE_DOUBLE)},
    {"u16_to_int32", fmt::U_SHORT, xf::user::int32, 2, 4,
     [](const unsigned char *s, unsigned char *d, std::size_t n) {
         // Unsigned 16-bit values are widened into int32, so all 65,536 inputs keep their value.
         plain_loop<std::int32_t>(s, d, n, 2, bytes::load_u16);
     } SFKIT_H5TYPES(H5T_STD_U16BE, H5T_NATIVE_INT)},
};

// Memory from aligned_alloc is released with free, so the buffer's deleter cannot be the default
// delete[].
struct FreeDeleter {
    void operator()(unsigned char *p) const { std::free(p); }
};
using Buffer = std::unique_ptr<unsigned char[], FreeDeleter>;

// Page-aligned and touched, so that no benchmark pays for first faults.
Buffer make_buffer(std::size_t size) {
    // aligned_alloc is given a size rounded up to a multiple of the 4096 alignment: a request of
    // 5000 bytes allocates 8192. The memset then writes every requested page.
    auto *p = static_cast<unsigned char *>(std::aligned_alloc(4096, (size + 4095) / 4096 * 4096));
    if (p == nullptr) std::abort();
    std::memset(p, 0, size);
    return Buffer(p);
}

// Stored values of a case: random numbers of the stored type, big-endian.
void fill_stored(const Case &c, unsigned char *src) {
    // A fixed nonzero seed, so every case and every run draws the same sequence; each call
    // advances it with three shift-and-xor steps.
    std::uint64_t x = 0x9E3779B97F4A7C15u;
    auto next = [&x] {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        return x;
    };
    for (std::size_t i = 0; i < elements; ++i) {
        unsigned char *p = src + i * c.src_width;
        // One 64-bit draw per element whatever the width; each store keeps only the low bits it
        // needs.
        const std::uint64_t r = next();
        switch (c.format) {
        case fmt::IEEE_FLOAT:
            // The low 32 bits read as a signed integer times 1e-3 give finite floats of at most
            // about ±2.1e6.
            bytes::store_f32(p, static_cast<float>(static_cast<std::int32_t>(r)) * 1.0e-3f);
            break;
        case fmt::IEEE_DOUBLE:
            bytes::store_f64(p, static_cast<double>(static_cast<std::int64_t>(r)) * 1.0e-12);
            break;
        case fmt::SHORT_INT:
        case fmt::U_SHORT:
            // Signed and unsigned 16-bit cases store the same raw bits; only the reader decides
            // whether they are two's complement.
            bytes::store_u16(p, static_cast<std::uint16_t>(r));
            break;
        case fmt::INTEGER:
            bytes::store_u32(p, static_cast<std::uint32_t>(r));
            break;
        default:
            // A format with no branch here would leave the source all zero, so it aborts instead.
            std::abort();
        }
    }
}

// The data of the case being measured; one case is held at a time.
struct CaseData {
    // The case these buffers belong to; data_for compares it to decide whether to rebuild.
    std::size_t index;
    // big is the larger of the two byte sizes; both buffers have this size, so memcpy of big bytes
    // stays within each.
    std::size_t src_bytes, dst_bytes, big;
    Buffer src, dst;
#ifdef SFKIT_BENCH_HDF5
    std::string path;
    hid_t file = H5I_INVALID_HID, dataset = H5I_INVALID_HID;
#endif

    explicit CaseData(std::size_t i) : index(i) {
        const Case &c = cases[i];
        src_bytes = elements * c.src_width;
        dst_bytes = elements * c.dst_width;
        big = std::max(src_bytes, dst_bytes);
        src = make_buffer(big);
        dst = make_buffer(big);
        fill_stored(c, src.get());
#ifdef SFKIT_BENCH_HDF5
        write_dataset(c);
#endif
    }

#ifdef SFKIT_BENCH_HDF5
    // A big-endian dataset on disk holding the same stored bytes.
    void write_dataset(const Case &c) {
        // mkstemp makes a unique empty file; its descriptor is closed at once because HDF5 opens
        // the file again by path.
        char name[] = "/tmp/sfkit-xfer-bench-XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) std::abort();
        close(fd);
        path = name;
        hid_t f = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        hsize_t dims[1] = {elements};
        hid_t space = H5Screate_simple(1, dims, nullptr);
        // Written with the file type as memory type, so HDF5 stores the big-endian bytes of src
        // unchanged.
        hid_t d =
            H5Dcreate2(f, "data", c.file_type(), space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        // The three ids are checked only after all three calls; any failure, or a failed write,
        // aborts.
        if (f < 0 || space < 0 || d < 0 ||
            H5Dwrite(d, c.file_type(), H5S_ALL, H5S_ALL, H5P_DEFAULT, src.get()) < 0)
            std::abort();
        H5Dclose(d);
        H5Sclose(space);
        H5Fclose(f);
        // Writing handles are closed first; the benchmark reads through this separate read-only
        // handle.
        file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        dataset = H5Dopen2(file, "data", H5P_DEFAULT);
        if (file < 0 || dataset < 0) std::abort();
    }
#endif

    // Only ids that were opened are closed; path is empty when no dataset was written.
    ~CaseData() {
#ifdef SFKIT_BENCH_HDF5
        if (dataset >= 0) H5Dclose(dataset);
        if (file >= 0) H5Fclose(file);
        if (!path.empty()) unlink(path.c_str());
#endif
    }
};

// Holds one case's buffers at a time, so memory never holds more than two buffers of one case.
std::unique_ptr<CaseData> current;

CaseData &data_for(std::size_t i) {
    if (!current || current->index != i) {
        // Freed before the new case is built; otherwise the old buffers would still be held while
        // the new ones are allocated.
        current.reset();
        current = std::make_unique<CaseData>(i);
    }
    return *current;
}

using Clock = std::chrono::steady_clock;

// ClobberMemory keeps the compiler from moving or dropping the writes of f past the second clock
// reading.
template <class F> double seconds(F &&f) {
    auto t0 = Clock::now();
    f();
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The methods of one case, run in turn in every round so that all of them see
// the same machine; the fastest round of each method counts. The machine is
// shared, so single rounds vary; the best of several is the method's speed.
struct Method {
    std::string name;
    std::function<void(CaseData &)> run;
    int rounds; // at most this many rounds (HDF5's slow conversions take seconds)
};

// Methods come in this order: memcpy, plain_loop, one per kernel, then hdf5. The lambdas keep a
// reference into the static cases table, which outlives them.
std::vector<Method> methods_for(std::size_t i) {
    const Case &c = cases[i];
    std::vector<Method> m;
    m.push_back(
        {"memcpy", [](CaseData &d) { std::memcpy(d.dst.get(), d.src.get(), d.big); }, 1000});
    m.push_back(
        {"plain_loop", [&c](CaseData &d) { c.plain(d.src.get(), d.dst.get(), elements); }, 1000});
    for (xf::Kernel k : xf::available_kernels())
        m.push_back({std::string("dd_xfer:") + xf::kernel_name(k),
                     [&c, k](CaseData &d) {
                         // The previous kernel is restored after each call, so later runs and the
                         // closing table see the kernel the library chose.
                         const xf::Kernel saved = xf::active_kernel();
                         xf::use_kernel(k);
                         int rc = dd_xfer(c.format, c.usertype, d.dst.get(),
                                          static_cast<std::uint32_t>(elements), d.src.get(), 0);
                         xf::use_kernel(saved);
                         if (rc != 0) std::abort();
                     },
                     1000});
#ifdef SFKIT_BENCH_HDF5
    // HDF5 reads the whole dataset and converts it to the memory type; only 3 rounds, because its
    // slow conversions take seconds.
    m.push_back({"hdf5",
                 [&c](CaseData &d) {
                     if (H5Dread(d.dataset, c.memory_type(), H5S_ALL, H5S_ALL, H5P_DEFAULT,
                                 d.dst.get()) < 0)
                         std::abort();
                 },
                 3});
#endif
    return m;
}

// Best time of every method of every case, for the closing table.
std::map<std::string, std::map<std::string, double>> best_seconds;

// With Iterations(12) each case runs 12 rounds; a method with 3 rounds runs in rounds 0 to 2 only.
// Each method keeps its fastest time.
void bm_case(benchmark::State &state, std::size_t i) {
    CaseData &d = data_for(i);
    auto methods = methods_for(i);
    auto &best = best_seconds[cases[i].name];
    int round = 0;
    for (auto _ : state) {
        double total = 0;
        for (const Method &m : methods) {
            if (round >= m.rounds) continue;
            double t = seconds([&] { m.run(d); });
            total += t;
            auto it = best.find(m.name);
            // best persists in best_seconds, so a case run again in the same process keeps the
            // minimum of all its runs.
            if (it == best.end() || t < it->second) best[m.name] = t;
        }
        ++round;
        // The reported time of a round is the sum of every method run in it.
        state.SetIterationTime(total);
    }
    // Each counter is memcpy's best divided by the method's best: memcpy at 40 ms and a method at
    // 80 ms give 0.5; above 1 is faster than memcpy.
    const double base = best["memcpy"];
    state.counters["memcpy_ms"] = base * 1e3;
    for (const Method &m : methods)
        if (m.name != "memcpy") state.counters[m.name] = base / best[m.name];
}

// Column names are rebuilt as in methods_for, without memcpy, so they match the keys stored in
// best_seconds.
void print_ratios() {
    std::vector<std::string> names = {"plain_loop"};
    for (xf::Kernel k : xf::available_kernels())
        names.push_back(std::string("dd_xfer:") + xf::kernel_name(k));
#ifdef SFKIT_BENCH_HDF5
    names.push_back("hdf5");
#endif
    std::printf("\nSpeed relative to memcpy of max(source, destination) bytes\n"
                "(best memcpy time / best method time over alternating rounds; higher is "
                "faster)\n\n");
    std::printf("%-15s %9s", "case", "memcpy ms");
    for (const auto &n : names) std::printf(" %15s", n.c_str());
#ifdef SFKIT_BENCH_HDF5
    std::printf(" %15s", "hdf5/plain_loop");
#endif
    std::printf("\n");
    for (const Case &c : cases) {
        auto it = best_seconds.find(c.name);
        // A case that a benchmark filter left out has no entry and no row.
        if (it == best_seconds.end()) continue;
        auto &b = it->second;
        std::printf("%-15s %9.1f", c.name, b["memcpy"] * 1e3);
        for (const auto &n : names) std::printf(" %15.3f", b["memcpy"] / b[n]);
#ifdef SFKIT_BENCH_HDF5
        // Compares HDF5 with the compiler's loop: the plain loop's best over HDF5's best.
        std::printf(" %15.3f", b["plain_loop"] / b["hdf5"]);
#endif
        std::printf("\n");
    }
    std::printf("\ndd_xfer picks the %s kernel on this machine.\n",
                xf::kernel_name(xf::active_kernel()));
}

void register_all() {
    // One benchmark per case; with manual time the reported time is the round total from
    // SetIterationTime, and 12 iterations are 12 rounds.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        benchmark::RegisterBenchmark(cases[i].name, [i](benchmark::State &s) { bm_case(s, i); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(12);
}

} // namespace

int main(int argc, char **argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    // Frees the last case's buffers and closes and removes its HDF5 file before the table is
    // printed.
    current.reset();
    print_ratios();
    benchmark::Shutdown();
    return 0;
}
