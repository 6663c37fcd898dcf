// Reading through the read family as a program does it, on files that entered
// the page cache the ways users' files do (written in one piece: the best
// case; copied in pieces; evicted and read back; cold), each beside its limit:
// - whole reads (ddopen, the read, ddclose) of a 10,000-sample shot, of float
//   signals of 64 Ki to 256 Mi samples and of a group of 64 x 1 Mi samples,
//   beside open, pread and close of the same bytes of the same file;
// - the transfer alone on an open file (the first read of a fresh handle, and
//   a read again on a handle already read: the best case) of a 64 Mi-sample
//   signal and of one channel of the group, beside memcpy of the bytes (the
//   reads convert from big-endian on the way, which costs nothing beside the
//   memory traffic);
// - when built with HDF5, HDF5 opening, reading and closing the same values
//   stored big-endian, in the same cache state.
// Ends with a table of ratios to the limits.
#include "sfkit/read.h"

#include "bench_support.hpp"
#include "common/bytes.hpp"
#include "container/format.hpp"
#include "container/guard.hpp"
#include "container/xfer.hpp"
#include "read/entry.hpp"

#include <algorithm>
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
namespace sb = sfkit::bench;

using sb::Buffer;
using sb::Cached;
using sb::make_buffer;
using sb::Method;
using sb::QuietStderr;

constexpr std::size_t small_samples = 10000;
constexpr std::size_t channels = 64;
constexpr std::size_t channel_samples = std::size_t{1} << 20;
constexpr std::size_t picked_channel = 37;                  // the channel read alone
constexpr std::size_t open_samples = std::size_t{64} << 20; // the open-file transfer
// Whole reads of a signal at these sizes (samples).
constexpr std::size_t sweep[] = {
    std::size_t{64} << 10, std::size_t{256} << 10, std::size_t{1} << 20,  std::size_t{4} << 20,
    std::size_t{16} << 20, std::size_t{64} << 20,  std::size_t{256} << 20};
constexpr std::size_t largest = std::size_t{256} << 20;
constexpr std::size_t guard_samples = 4096; // a small read, where a per-call cost would show
constexpr int shot = 1;
constexpr Cached states[] = {Cached::written, Cached::copied, Cached::readback, Cached::cold};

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

std::string sweep_label(std::size_t n) {
    return n >= (std::size_t{1} << 20) ? std::to_string(n >> 20) + "Mi"
                                       : std::to_string(n >> 10) + "Ki";
}

// A shotfile of one signal: its diagnostic, path and where its values lie.
struct SignalFile {
    std::string diag, path;
    std::size_t samples = 0;
    std::uint64_t offset = 0; // of the values in the file
};

// A private cache holding the shotfiles (and the HDF5 files beside it), with
// the site settings pointed at it; removed at the end.
struct Site {
    fx::TempDir dir;
    std::string cache = sb::private_site(dir, "read");
    std::vector<SignalFile> signals; // the sweep's, then the small shot's
    std::string grp = cache + "/GRP00001";
    std::uint64_t grp_offset = 0;
    std::string sig_h5 = dir.file("sig.h5"), grp_h5 = dir.file("grp.h5"),
                small_h5 = dir.file("small.h5");

    Site() {
        for (std::size_t i = 0; i < std::size(sweep); ++i)
            signals.push_back(write_signal("SZ" + std::to_string(i), sweep[i]));
        signals.push_back(write_signal("SML", small_samples));

        fx::Shotfile g("GRP", shot);
        g.add("ADC", fx::SIG_GROUP)
            .format(fx::IEEE_FLOAT)
            .set("num_dimension", 2)
            .set("index_1", static_cast<std::int64_t>(channel_samples))
            .set("index_2", channels)
            .set("index_3", 1)
            .set("index_4", 1)
            // The status words (all 0) behind the values, inside the file.
            .data(grouped_values())
            .length(static_cast<std::int32_t>(channels * channel_samples * 4));
        g.write(grp);
        grp_offset = values_at(grp, channels * channel_samples * 4 + 2 * channels);
#ifdef SFKIT_BENCH_HDF5
        write_h5(sig_h5, "SIG", {open_samples});
        write_h5(grp_h5, "GRP", {channels, channel_samples});
        write_h5(small_h5, "SIG", {small_samples});
#endif
    }

    SignalFile write_signal(const std::string &diag, std::size_t n) {
        fx::Shotfile sf(diag, shot);
        sf.add("SIG", fx::SIGNAL)
            .format(fx::IEEE_FLOAT)
            .set("num_dimension", 1)
            .set("index_1", static_cast<std::int64_t>(n))
            .data(stored_floats(0, n));
        const std::string path = cache + "/" + diag + "00001";
        sf.write(path);
        return {diag, path, n, values_at(path, n * 4)};
    }

    // The values are the file's last `tail` bytes; checked by their first.
    static std::uint64_t values_at(const std::string &path, std::uint64_t tail) {
        const std::uint64_t at = sb::file_size(path) - tail;
        unsigned char first[4];
        sb::pread_file(path, at, 4, first);
        if (bytes::load_f32(first) != sample(0)) sb::fail_io("layout of", path);
        return at;
    }

    std::vector<std::string> files() const {
        std::vector<std::string> all;
        for (const SignalFile &s : signals) all.push_back(s.path);
        all.push_back(grp);
#ifdef SFKIT_BENCH_HDF5
        for (const std::string &p : {sig_h5, grp_h5, small_h5}) all.push_back(p);
#endif
        return all;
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

int open_file(const std::string &diag) {
    int error = 0, diaref = 0, s = shot, ed = 0;
    char time[19] = "..................";
    if (ddopen_(&error, "KYRD", diag.c_str(), &s, &ed, &diaref, time, 4, 3, 18) != 0) {
        std::fprintf(stdout, "ddopen %s failed: %d\n", diag.c_str(), error);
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

void read_signal(int diaref, std::size_t n, unsigned char *dst) {
    int error = 0, k1 = 1, k2 = static_cast<int>(n), type = 2, lbuf = k2, leng = 0;
    ddsignal_(&error, &diaref, "SIG", &k1, &k2, &type, &lbuf, dst, &leng, 3);
    expect_read("ddsignal", error, leng, k2);
}

// Samples [first, first + n) of SIG.
void read_part(int diaref, std::size_t first, std::size_t n, unsigned char *dst) {
    int error = 0, k1 = static_cast<int>(first) + 1, k2 = static_cast<int>(first + n), type = 2,
        lbuf = static_cast<int>(n), leng = 0;
    ddsignal_(&error, &diaref, "SIG", &k1, &k2, &type, &lbuf, dst, &leng, 3);
    expect_read("ddsignal", error, leng, static_cast<int>(n));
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

// Every method but the pread limit writes the same values; checked once before
// timing.
void check(const unsigned char *dst, std::size_t first, std::size_t n, const std::string &what) {
    for (std::size_t i = 0; i < n; i += 4099) {
        float v;
        std::memcpy(&v, dst + 4 * i, 4);
        if (v != sample(first + i)) {
            std::fprintf(stdout, "%s: wrong value at %zu\n", what.c_str(), i);
            std::fflush(stdout);
            std::abort();
        }
    }
}

struct Case {
    std::string name;
    Cached cached;
    std::string limit; // the method the others are measured against
    std::size_t bytes; // what a reader receives
    std::size_t first; // its first sample's index
    std::vector<Method> methods;
};

// As many rounds as keep a method of `bytes` near a second at the limit.
int rounds_for(std::size_t bytes, Cached c) {
    const int r =
        static_cast<int>(std::clamp<std::size_t>((std::size_t{1} << 28) / bytes, 5, 1000));
    return c == Cached::cold ? std::min(r, 50) : r;
}

struct State {
    Site site;
    Buffer src = make_buffer(open_samples * 4), dst = make_buffer(largest * 4);
    const fx::Bytes stored = stored_floats(0, guard_samples);
    int handle = 0; // of the open-file transfers
    std::vector<Case> cases;
    Cached current = Cached::written;

    State() {
        for (std::size_t i = 0; i < open_samples; ++i) {
            const float v = sample(i);
            std::memcpy(src.get() + 4 * i, &v, 4);
        }
        for (Cached c : states) add_cases(c);
        // The transfer of the reads, guarded against a file cut short under
        // its mapping, beside the same conversion unguarded.
        using sfkit::container::IEEE_FLOAT;
        using sfkit::xfer::user::float32;
        unsigned char *d = dst.get();
        cases.push_back(
            {"guard_4Ki_float",
             Cached::written,
             "unguarded",
             guard_samples * 4,
             0,
             {{"unguarded",
               [this, d] {
                   sfkit::xfer::transfer(IEEE_FLOAT, float32, d, guard_samples, stored.data(), 0);
               }},
              {"guard_alone",
               [this, d] {
                   sfkit::container::guarded([&] {
                       sfkit::xfer::transfer(IEEE_FLOAT, float32, d, guard_samples, stored.data(),
                                             0);
                   });
               }},
              {"sfkit_guarded",
               [this, d] {
                   sfkit::read::transfer(IEEE_FLOAT, float32, d, stored.data(), guard_samples);
               }},
              // As every read entry point runs it: watched for pages lost
              // from its file, besides the guarded transfer.
              {"sfkit_watched", [this, d] {
                   sfkit::container::MappingWatch watch;
                   sfkit::read::transfer(IEEE_FLOAT, float32, d, stored.data(), guard_samples);
                   benchmark::DoNotOptimize(watch.lost());
               }}}});
        QuietStderr quiet;
        verify();
    }

    // The files a cold method reads are evicted before its every round.
    std::function<void()> evicting(std::vector<std::string> paths, Cached c) {
        if (c != Cached::cold) return {};
        return [paths] {
            for (const std::string &p : paths) sb::evict(p);
        };
    }

    void add_cases(Cached c) {
        unsigned char *d = dst.get();
        const std::string tag = std::string(sb::cached_name(c)) + ": ";
        auto whole = [&](const std::string &name, const std::string &path, std::uint64_t offset,
                         std::size_t n, std::function<void()> read, std::size_t first = 0) {
            const int r = rounds_for(n * 4, c);
            auto ev = evicting({path}, c);
            return Case{tag + name,
                        c,
                        "open_pread_close",
                        n * 4,
                        first,
                        {{"open_pread_close",
                          [path, offset, n, d] { sb::pread_file(path, offset, n * 4, d); }, r, ev},
                         {"sfkit_open_read_close", std::move(read), r, ev}}};
        };
        // Whole reads: the small shot, the sweep, the group.
        const SignalFile &sml = site.signals.back();
        cases.push_back(whole("shot_10k_float", sml.path, sml.offset, sml.samples, [d, sml] {
            int ref = open_file(sml.diag);
            read_signal(ref, sml.samples, d);
            close_file(ref);
        }));
#ifdef SFKIT_BENCH_HDF5
        cases.back().methods.push_back({"hdf5", [this, d] { h5_read(site.small_h5, "SIG", d); },
                                        rounds_for(small_samples * 4, c),
                                        evicting({site.small_h5}, c)});
#endif
        for (std::size_t i = 0; i + 1 < site.signals.size(); ++i) {
            const SignalFile s = site.signals[i];
            cases.push_back(
                whole("signal_" + sweep_label(s.samples), s.path, s.offset, s.samples, [d, s] {
                    int ref = open_file(s.diag);
                    read_signal(ref, s.samples, d);
                    close_file(ref);
                }));
        }
        // A part of a file: 1 Ki samples from the middle of the 1 Mi signal,
        // against open/pread/close of those bytes (a file copied whole at the
        // open pays for the rest here).
        for (const SignalFile &s : site.signals)
            if (s.samples == std::size_t{1} << 20) {
                constexpr std::size_t part = 1024;
                const std::size_t first = s.samples / 2;
                cases.push_back(whole(
                    "part_1Ki_of_1Mi", s.path, s.offset + 4 * first, part,
                    [d, s, first] {
                        int ref = open_file(s.diag);
                        read_part(ref, first, part, d);
                        close_file(ref);
                    },
                    first));
            }
        cases.push_back(whole("group_64x1Mi", site.grp, site.grp_offset, channels * channel_samples,
                              [d] { read_group(d); }));
#ifdef SFKIT_BENCH_HDF5
        cases.back().methods.push_back({"hdf5", [this, d] { h5_read(site.grp_h5, "GRP", d); },
                                        c == Cached::written ? 5 : 2, evicting({site.grp_h5}, c)});
#endif

        // The transfer on an open file: the first read of a fresh handle (it
        // is opened before and closed after the timed read), and again on a
        // handle already read (the mapping's pages in place: the best case).
        auto open_case = [&](const std::string &name, const std::string &diag,
                             const std::string &path, std::size_t n, std::size_t first,
                             std::function<void(int)> read) {
            const int r = rounds_for(n * 4, c);
            auto ev = evicting({path}, c);
            auto open_it = [this, diag, ev] {
                if (ev) ev();
                handle = open_file(diag);
            };
            auto close_it = [this] { close_file(handle); };
            Case k{tag + name, c, "memcpy", n * 4, first, {}};
            k.methods.push_back(
                {"memcpy", [this, d, n, first] { std::memcpy(d, src.get() + 4 * first, n * 4); },
                 r});
            k.methods.push_back(
                {"sfkit_first_read", [this, read] { read(handle); }, r, open_it, close_it});
            if (c != Cached::cold)
                k.methods.push_back({"sfkit_read_again_best", [this, read] { read(handle); }, r,
                                     [this, diag, read] {
                                         handle = open_file(diag);
                                         read(handle);
                                     },
                                     close_it});
            cases.push_back(std::move(k));
        };
        const SignalFile &big =
            *std::find_if(site.signals.begin(), site.signals.end(),
                          [](const SignalFile &s) { return s.samples == open_samples; });
        open_case("open_signal_64Mi", big.diag, big.path, open_samples, 0,
                  [d](int ref) { read_signal(ref, open_samples, d); });
        open_case("open_channel_of_group", "GRP", site.grp, channel_samples,
                  picked_channel * channel_samples, [d](int ref) { read_channel(ref, d); });
    }

    void verify() {
        for (const Case &c : cases) {
            if (c.cached != Cached::written) continue;
            for (const Method &m : c.methods) {
                if (m.name == "open_pread_close") continue; // the stored bytes, unconverted
                std::memset(dst.get(), 0, c.bytes);
                if (m.before) m.before();
                m.run();
                if (m.after) m.after();
                check(dst.get(), c.first, c.bytes / 4, c.name + " " + m.name);
            }
        }
    }

    // Brings every file into the case's state when it differs from the last.
    void enter(Cached c) {
        if (c == current) return;
        for (const std::string &p : site.files()) sb::bring(p, c);
        current = c;
    }
};

std::unique_ptr<State> state;
std::map<std::string, std::map<std::string, double>> best_seconds;

void bm_case(benchmark::State &bs, std::size_t i) {
    const Case &c = state->cases[i];
    state->enter(c.cached);
    auto &best = best_seconds[c.name];
    QuietStderr quiet;
    sb::alternate(bs, c.methods, best);
    const double base = best[c.limit];
    bs.counters[c.limit + "_ms"] = base * 1e3;
    for (const Method &m : c.methods)
        if (m.name != c.limit) bs.counters[m.name] = base / best[m.name];
}

void print_ratios() {
    std::printf("\nSpeed relative to the limit (best limit time / best method time over\n"
                "alternating rounds; higher is faster, 1 is the limit)\n\n");
    std::printf("%-44s %-16s %10s  %s\n", "case", "limit", "limit ms", "method ratio ...");
    for (const Case &c : state->cases) {
        auto &b = best_seconds[c.name];
        std::printf("%-44s %-16s %10.3f ", c.name.c_str(), c.limit.c_str(), b[c.limit] * 1e3);
        for (const Method &m : c.methods)
            if (m.name != c.limit && b.count(m.name))
                std::printf(" %s %.3f", m.name.c_str(), b[c.limit] / b[m.name]);
        std::printf("\n");
    }
    std::printf("\nwhole reads: ddopen + read + ddclose against open + pread + close of the same\n"
                "bytes; open_*: the transfer alone against memcpy of the bytes. States: written\n"
                "in one piece (the best case), copied in 64 MiB pieces, evicted with\n"
                "posix_fadvise(DONTNEED) and read back in 1 MiB reads, cold (evicted before\n"
                "every round of every method, the limit's included). guard_4Ki_float: the\n"
                "reads' whole transfer step (sfkit_guarded), the same inside the watch of an\n"
                "entry point (sfkit_watched) and the guard alone against the bare conversion\n"
                "(1 = no cost).\n");
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    state = std::make_unique<State>();
    for (std::size_t i = 0; i < state->cases.size(); ++i) {
        int rounds = 1;
        for (const Method &m : state->cases[i].methods) rounds = std::max(rounds, m.rounds);
        benchmark::RegisterBenchmark(state->cases[i].name.c_str(),
                                     [i](benchmark::State &s) { bm_case(s, i); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(rounds);
    }
    benchmark::RunSpecifiedBenchmarks();
    print_ratios();
    state.reset();
    benchmark::Shutdown();
    return 0;
}
