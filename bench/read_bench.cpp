// Reading through the read family as a program does it: ddopen, the read and
// ddclose of a whole 64 Mi-sample float signal, of a signal group of 64
// channels of 1 Mi samples, and of one channel of that group; side by side
// with memcpy of the same bytes (the limit: the reads convert from big-endian
// on the way, which costs nothing beside the memory traffic) and, when built
// with HDF5, HDF5 opening, reading and closing the same values stored
// big-endian. Ends with a table of ratios.
#include "sfkit/read.h"

#include "bench_support.hpp"
#include "common/bytes.hpp"
#include "container/format.hpp"
#include "container/guard.hpp"
#include "container/xfer.hpp"
#include "read/entry.hpp"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#ifdef SFKIT_BENCH_HDF5
#include <hdf5.h>
#endif

namespace {

namespace fx = sfkit::fixtures;
namespace bytes = sfkit::bytes;

constexpr std::size_t signal_samples = std::size_t{64} << 20;
constexpr std::size_t channels = 64;
constexpr std::size_t channel_samples = std::size_t{1} << 20;
constexpr std::size_t picked_channel = 37;  // the channel read alone
constexpr std::size_t guard_samples = 4096; // a small read, where a per-call cost would show
constexpr int shot = 1;

using sfkit::bench::Buffer;
using sfkit::bench::make_buffer;
using sfkit::bench::Method;
using sfkit::bench::QuietStderr;

float sample(std::size_t i) {
    return static_cast<float>(i % 100003) * 0.25f - 1000.f;
}

// n big-endian floats, sample(first) onward.
fx::Bytes stored_floats(std::size_t first, std::size_t n) {
    fx::Bytes b(n * 4);
    for (std::size_t i = 0; i < n; ++i) bytes::store_f32(b.data() + 4 * i, sample(first + i));
    return b;
}

// The values of the group and, behind them, one zero status word per channel.
fx::Bytes grouped_values() {
    fx::Bytes b = stored_floats(0, channels * channel_samples);
    b.resize(b.size() + 2 * channels, 0);
    return b;
}

// A private cache holding the two shotfiles (and the HDF5 files beside it),
// with the site settings pointed at it; removed at the end.
struct Site {
    fx::TempDir dir;
    std::string sig_h5 = dir.file("sig.h5"), grp_h5 = dir.file("grp.h5");

    Site() {
        const std::string cache = sfkit::bench::private_site(dir, "read");

        fx::Shotfile sig("SGL", shot);
        sig.add("SIG", fx::SIGNAL)
            .format(fx::IEEE_FLOAT)
            .set("num_dimension", 1)
            .set("index_1", static_cast<std::int64_t>(signal_samples))
            .data(stored_floats(0, signal_samples));
        sig.write(cache + "/SGL00001");

        fx::Shotfile grp("GRP", shot);
        grp.add("ADC", fx::SIG_GROUP)
            .format(fx::IEEE_FLOAT)
            .set("num_dimension", 2)
            .set("index_1", static_cast<std::int64_t>(channel_samples))
            .set("index_2", channels)
            .set("index_3", 1)
            .set("index_4", 1)
            // The status words (all 0) behind the values, inside the file.
            .data(grouped_values())
            .length(static_cast<std::int32_t>(channels * channel_samples * 4));
        grp.write(cache + "/GRP00001");
#ifdef SFKIT_BENCH_HDF5
        write_h5(sig_h5, "SIG", {signal_samples});
        write_h5(grp_h5, "GRP", {channels, channel_samples});
#endif
    }

#ifdef SFKIT_BENCH_HDF5
    static void write_h5(const std::string &path, const char *name, std::vector<hsize_t> dims) {
        std::size_t n = 1;
        for (hsize_t d : dims) n *= d;
        fx::Bytes values = stored_floats(0, n);
        hid_t f = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
        hid_t d = H5Dcreate2(f, name, H5T_IEEE_F32BE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        if (f < 0 || space < 0 || d < 0 ||
            H5Dwrite(d, H5T_IEEE_F32BE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0)
            std::abort();
        H5Dclose(d);
        H5Sclose(space);
        H5Fclose(f);
    }
#endif
};

int open_file(const char *diag) {
    int error = 0, diaref = 0, s = shot, ed = 0;
    char time[19] = "..................";
    if (ddopen_(&error, "KYRD", diag, &s, &ed, &diaref, time, 4, 3, 18) != 0) {
        std::fprintf(stdout, "ddopen %s failed: %d\n", diag, error);
        std::abort();
    }
    return diaref;
}

void close_file(int diaref) {
    int error = 0;
    if (ddclose_(&error, &diaref) != 0) {
        std::fprintf(stdout, "ddclose failed: %d\n", error);
        std::fflush(stdout);
        std::abort();
    }
}

void expect_read(const char *what, int error, int leng, int want) {
    if (error == 0 && leng == want) return;
    std::fprintf(stdout, "%s failed: error %d, %d samples\n", what, error, leng);
    std::fflush(stdout);
    std::abort();
}

void read_signal(unsigned char *dst) {
    int diaref = open_file("SGL");
    int error = 0, k1 = 1, k2 = static_cast<int>(signal_samples), type = 2, lbuf = k2, leng = 0;
    ddsignal_(&error, &diaref, "SIG", &k1, &k2, &type, &lbuf, dst, &leng, 3);
    expect_read("ddsignal", error, leng, k2);
    close_file(diaref);
}

void read_group(unsigned char *dst) {
    int diaref = open_file("GRP");
    int error = 0, k1 = 1, k2 = static_cast<int>(channel_samples), type = 2, lbuf = k2, leng = 0;
    ddsgroup_(&error, &diaref, "ADC", &k1, &k2, &type, &lbuf, dst, &leng, 3);
    expect_read("ddsgroup", error, leng, k2);
    close_file(diaref);
}

void read_channel(int diaref, unsigned char *dst) {
    int error = 0, k1 = 1, k2 = static_cast<int>(channel_samples), type = 2, lbuf = k2, leng = 0;
    int ind[3] = {static_cast<int>(picked_channel) + 1, 1, 1};
    ddxtrsignal_(&error, &diaref, "ADC", &k1, &k2, ind, &type, &lbuf, dst, &leng, 3);
    expect_read("ddxtrsignal", error, leng, k2);
}

#ifdef SFKIT_BENCH_HDF5
// Opens, reads (all of the dataset, or one row of a 2-D one) and closes.
void h5_read(const std::string &path, const char *name, unsigned char *dst, long row = -1) {
    hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    hid_t d = H5Dopen2(f, name, H5P_DEFAULT);
    if (f < 0 || d < 0) std::abort();
    herr_t rc;
    if (row < 0) {
        rc = H5Dread(d, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, dst);
    } else {
        hid_t fspace = H5Dget_space(d);
        hsize_t start[2] = {static_cast<hsize_t>(row), 0}, count[2] = {1, channel_samples};
        H5Sselect_hyperslab(fspace, H5S_SELECT_SET, start, nullptr, count, nullptr);
        hsize_t mdims[1] = {channel_samples};
        hid_t mspace = H5Screate_simple(1, mdims, nullptr);
        rc = H5Dread(d, H5T_NATIVE_FLOAT, mspace, fspace, H5P_DEFAULT, dst);
        H5Sclose(mspace);
        H5Sclose(fspace);
    }
    if (rc < 0) std::abort();
    H5Dclose(d);
    H5Fclose(f);
}
#endif

// Every method writes the same values; checked once before timing.
void check(const unsigned char *dst, std::size_t first, std::size_t n, const char *what) {
    for (std::size_t i = 0; i < n; i += 4099) {
        float v;
        std::memcpy(&v, dst + 4 * i, 4);
        if (v != sample(first + i)) {
            std::fprintf(stdout, "%s: wrong value at %zu\n", what, i);
            std::fflush(stdout);
            std::abort();
        }
    }
}

struct Case {
    std::string name;
    std::size_t bytes; // what a reader receives
    std::vector<Method> methods;
};

struct State {
    Site site;
    Buffer src = make_buffer(signal_samples * 4), dst = make_buffer(signal_samples * 4);
    const fx::Bytes stored = stored_floats(0, guard_samples);
    int open_group = 0; // a handle kept open for the channel read alone
    std::vector<Case> cases;

    State() {
        for (std::size_t i = 0; i < signal_samples; ++i) {
            const float v = sample(i);
            std::memcpy(src.get() + 4 * i, &v, 4);
        }
        unsigned char *d = dst.get();
        // memcpy of the same bytes from where the values lie in host order.
        auto copy = [this, d](std::size_t n, std::size_t from = 0) {
            return Method{"memcpy", [this, d, n, from] { std::memcpy(d, src.get() + from, n); },
                          1000};
        };
        const std::size_t channel_bytes = channel_samples * 4;
        cases.push_back({"signal_64Mi_float",
                         signal_samples * 4,
                         {
                             copy(signal_samples * 4),
                             {"sfkit", [d] { read_signal(d); }, 1000},
#ifdef SFKIT_BENCH_HDF5
                             {"hdf5", [this, d] { h5_read(site.sig_h5, "SIG", d); }, 4},
#endif
                         }});
        cases.push_back({"group_64x1Mi_float",
                         channels * channel_bytes,
                         {
                             copy(channels * channel_bytes),
                             {"sfkit", [d] { read_group(d); }, 1000},
#ifdef SFKIT_BENCH_HDF5
                             {"hdf5", [this, d] { h5_read(site.grp_h5, "GRP", d); }, 4},
#endif
                         }});
        cases.push_back(
            {"channel_of_group",
             channel_bytes,
             {
                 copy(channel_bytes, picked_channel * channel_bytes),
                 {"sfkit", [this, d] { read_channel(open_group, d); }, 1000},
                 {"sfkit_open_read_close",
                  [d] {
                      int diaref = open_file("GRP");
                      read_channel(diaref, d);
                      close_file(diaref);
                  },
                  1000},
#ifdef SFKIT_BENCH_HDF5
                 {"hdf5",
                  [this, d] { h5_read(site.grp_h5, "GRP", d, static_cast<long>(picked_channel)); },
                  1000},
#endif
             }});
        // The transfer of the reads, guarded against a file cut short under
        // its mapping, beside the same conversion unguarded.
        using sfkit::container::IEEE_FLOAT;
        using sfkit::xfer::user::float32;
        cases.push_back({"guard_4Ki_float",
                         guard_samples * 4,
                         {
                             copy(guard_samples * 4),
                             {"sfkit",
                              [this, d] {
                                  sfkit::read::transfer(IEEE_FLOAT, float32, d, stored.data(),
                                                        guard_samples);
                              },
                              1000},
                             {"guarded",
                              [this, d] {
                                  sfkit::container::guarded([&] {
                                      sfkit::xfer::transfer(IEEE_FLOAT, float32, d, guard_samples,
                                                            stored.data(), 0);
                                  });
                              },
                              1000},
                             {"unguarded",
                              [this, d] {
                                  sfkit::xfer::transfer(IEEE_FLOAT, float32, d, guard_samples,
                                                        stored.data(), 0);
                              },
                              1000},
                         }});
        QuietStderr quiet;
        open_group = open_file("GRP");
        verify();
    }
    ~State() {
        QuietStderr quiet;
        close_file(open_group);
    }

    void verify() {
        for (const Case &c : cases)
            for (const Method &m : c.methods) {
                std::memset(dst.get(), 0, c.bytes);
                m.run();
                const bool one = c.name == "channel_of_group";
                check(dst.get(), one ? picked_channel * channel_samples : 0, c.bytes / 4,
                      (c.name + " " + m.name).c_str());
            }
    }
};

std::unique_ptr<State> state;
std::map<std::string, std::map<std::string, double>> best_seconds;

// The methods of a case run in turn in every round so that all see the same
// machine; the best round of each counts (the machine is shared).
void bm_case(benchmark::State &bs, std::size_t i) {
    const Case &c = state->cases[i];
    auto &best = best_seconds[c.name];
    QuietStderr quiet;
    sfkit::bench::alternate(bs, c.methods, best);
    const double base = best["memcpy"];
    bs.counters["memcpy_ms"] = base * 1e3;
    for (const Method &m : c.methods)
        if (m.name != "memcpy") bs.counters[m.name] = base / best[m.name];
}

void print_ratios() {
    std::printf("\nSpeed relative to memcpy of the bytes delivered\n"
                "(best memcpy time / best method time over alternating rounds; higher is "
                "faster)\n\n");
    std::printf("%-20s %10s %10s %22s %10s\n", "case", "memcpy ms", "sfkit",
                "sfkit_open_read_close", "hdf5");
    for (const Case &c : state->cases) {
        auto &b = best_seconds[c.name];
        auto ratio = [&b](const char *m) {
            auto it = b.find(m);
            return it == b.end() ? std::string("-") : std::to_string(b["memcpy"] / it->second);
        };
        std::printf("%-20s %10.2f %10s %22s %10s\n", c.name.c_str(), b["memcpy"] * 1e3,
                    ratio("sfkit").c_str(), ratio("sfkit_open_read_close").c_str(),
                    ratio("hdf5").c_str());
    }
    std::printf("\nsfkit: ddopen + read + ddclose for the signal and the group; the channel\n"
                "read alone on an open handle, and with its own open and close.\n");
    auto &g = best_seconds["guard_4Ki_float"];
    if (g.count("sfkit") != 0 && g.count("guarded") != 0 && g.count("unguarded") != 0)
        std::printf("guard_4Ki_float against the bare conversion (1 = no cost): the guard alone "
                    "%.3f, the reads' whole transfer step %.3f\n",
                    g["unguarded"] / g["guarded"], g["unguarded"] / g["sfkit"]);
}

} // namespace

int main(int argc, char **argv) {
    return sfkit::bench::run_cases(argc, argv, state, 16, bm_case, print_ratios);
}
