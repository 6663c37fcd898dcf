// Speed of the write family on real shotfiles (opened by wwopen from a
// template, mapped shared, pre-faulted: the best case): wwsignal_ and wwinsert_ side by side
// with a plain swap-and-store loop into the same object's area of the same
// mapping; condensing a regular time base beside storing it as a Datablock
// (and at two lengths, to show that it is linear); and wwopen_ of a 1 MiB and
// a 1 GiB template; and a whole write of 64 Mi floats into a fresh file as a
// program meets it (wwopen, wwsignal_, wwclose: no page of the new file in
// memory before the store) beside its limit, write(2) of the same bytes into
// a fresh file on the same file system and fsync. Ends with a table of ratios.
#include "bench_support.hpp"

#include "common/bytes.hpp"
#include "container/format.hpp"
#include "read/descriptors.hpp"
#include "write/open.hpp"

#include <sfkit/container.h>
#include <sfkit/write.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace {

namespace fx = sfkit::fixtures;
namespace bytes = sfkit::bytes;
using sfkit::bench::alternate;
using sfkit::bench::Buffer;
using sfkit::bench::make_buffer;
using sfkit::bench::Method;

// 64 Mi samples make each float area 256 MiB and each double area 512 MiB. Addresses and the
// diagnostic length are cast to int32, so the areas summed in data_template must stay below 2^31
// bytes.
constexpr std::int32_t big = 64 << 20;   // 64 Mi samples
constexpr std::int32_t small = 16 << 20; // 16 Mi samples
// 64 channels of 1 Mi samples is 64 Mi floats, the same count as big, so bm_insert can take all of
// its source from the floats buffer of big elements.
constexpr std::int32_t channels = 64, per_channel = 1 << 20;

// A private cell and working directory for the benchmark's shotfiles.
struct Site {
    fx::TempDir dir;
    std::string old_cwd;
    Site() {
        char buf[4096];
        // If getcwd fails, "." is kept, and the restore in the destructor then changes to the
        // directory that is current at that time.
        old_cwd = getcwd(buf, sizeof buf) != nullptr ? buf : ".";
        sfkit::bench::private_site(dir, "write");
        // Points SFKIT_FETCH_CMD at /bin/true, a command that exits at once with success, and
        // overwrites any value the environment had.
        setenv("SFKIT_FETCH_CMD", "/bin/true", 1);
        // From here on, relative paths resolve inside the temporary directory; a failed chdir
        // aborts rather than let files land elsewhere.
        if (chdir(dir.path().c_str()) != 0) std::abort();
    }
    ~Site() {
        // A destructor cannot return a failure, so a failed restore is only printed.
        if (chdir(old_cwd.c_str()) != 0) std::perror("chdir");
    }
};

// Declares a one-dimensional signal of n elements. The byte length is computed in 64 bits and
// narrowed to int32, so 64 Mi doubles give 536,870,912 bytes. The object is returned so that the
// caller can set its address once the header size is known.
fx::Object &signal(fx::Shotfile &sf, const char *name, std::uint16_t format, std::int32_t n) {
    return sf.add(name, fx::SIGNAL)
        .format(format)
        .set("num_dimension", 1)
        .set("index_1", n)
        .set("index_2", 1)
        .set("index_3", 1)
        .set("index_4", 1)
        .length(static_cast<std::int32_t>(std::int64_t{n} * fx::element_length(format)));
}

// The template of the data benchmarks: areas declared by their lengths only,
// laid out one behind the other, none of them held in memory here.
fx::Bytes data_template() {
    fx::Shotfile sf("WRB", 1);
    sf.add("SIGNALS", fx::LIST).in_header_area();
    std::vector<std::pair<fx::Object *, std::int64_t>> areas;
    areas.push_back({&signal(sf, "FSIG", fx::IEEE_FLOAT, big), std::int64_t{big} * 4});
    areas.push_back({&signal(sf, "DSIG", fx::IEEE_DOUBLE, big), std::int64_t{big} * 8});
    areas.push_back({&signal(sf, "SSIG", fx::SHORT_INT, big), std::int64_t{big} * 2});
    auto &grp = sf.add("GRP", fx::SIG_GROUP)
                    .format(fx::IEEE_FLOAT)
                    .set("num_dimension", 2)
                    .set("index_1", per_channel)
                    .set("index_2", channels)
                    .set("index_3", 1)
                    .set("index_4", 1)
                    .length(channels * per_channel * 4);
    // The group's area holds the 64 Mi floats plus 2 bytes per channel, 128 bytes in all, beyond
    // the length declared on the object.
    areas.push_back({&grp, std::int64_t{channels} * per_channel * 4 + channels * 2});
    auto tb = [&](const char *name, int kind, std::int32_t n, std::int64_t len) {
        auto &o = sf.add(name, fx::TIME_BASE)
                      .format(fx::IEEE_DOUBLE)
                      .set("timebase_type", kind)
                      .set("n_steps", n)
                      .length(static_cast<std::int32_t>(len));
        areas.push_back({&o, len});
    };
    tb("DT", 2, big, std::int64_t{big} * 8);
    // The condensed time bases get only 1 MiB of area for 64 Mi and 16 Mi steps, where the
    // matching datablocks get 8 bytes per step.
    tb("CT", 5, big, 1 << 20);
    tb("CT16", 5, small, 1 << 20);
    tb("DT16", 2, small, std::int64_t{small} * 8);
    // Header area: the table, the list's members.
    const fx::Bytes probe = sf.header_template();
    std::int64_t at = static_cast<std::int64_t>(probe.size());
    for (auto &[o, len] : areas) {
        o->address(static_cast<std::int32_t>(at));
        // Each area starts on an 8-byte boundary after the one before: a 13-byte area would
        // advance at by 16. Every length here is already a multiple of 8, so the rounding adds
        // nothing.
        at += (len + 7) / 8 * 8;
    }
    // The data part's length is the sum of the rounded areas, 1,881,145,472 bytes here, which
    // still fits the int32 cast. One more 512 MiB area would not fit.
    sf.diagnostic().length(static_cast<std::int32_t>(at - static_cast<std::int64_t>(probe.size())));
    return sf.unwritten_template();
}

// A template of one signal of `count` elements of `format`.
fx::Bytes open_template(std::int64_t count, std::uint16_t format = fx::BYTE) {
    fx::Shotfile sf("OPN", 1);
    sf.add("SIGNALS", fx::LIST).in_header_area();
    auto &o = signal(sf, "BIG", format, static_cast<std::int32_t>(count));
    const fx::Bytes probe = sf.header_template();
    o.address(static_cast<std::int32_t>(probe.size()));
    // 1<<30 BYTE elements give 2^30 bytes, which fits int32; 64 Mi floats give 256 MiB.
    sf.diagnostic().length(static_cast<std::int32_t>(count * fx::element_length(format)));
    return sf.unwritten_template();
}

int open_file(const char *diag, const char *mode, int shot) {
    int error = 0, edition = -1, diaref = 0;
    char time[19] = "..................";
    // Any failure prints the library's error code and aborts, so no benchmark runs on without its
    // file.
    if (wwopen(&error, "BENCH", diag, shot, mode, &edition, &diaref, time) != 0) {
        std::fprintf(stderr, "wwopen %s failed: %d\n", diag, error);
        std::abort();
    }
    return diaref;
}

void end_file(int diaref) {
    // The slot found by diaref serves all three steps: wwfclose (its error is not checked), the
    // internal close into a 512-byte message buffer, and last release_slot. No step uses the slot
    // after it is released.
    diag_descr *slot = nullptr;
    ww_get_sfiddg(diaref, &slot);
    int error = 0;
    wwfclose(&error, slot, WW_DISP_PURGE);
    char msg[512];
    ww_internalclose(&slot->sfid, msg);
    sfkit::write::release_slot(*slot);
}

// The open data file, its mapping touched once, and the caller's values.
struct Data {
    // Site is the first member, so it is built before the template is written into its directory.
    // It is destroyed last, after ~Data has closed the file and the buffers are freed.
    Site site;
    int diaref = 0;
    int sfid = -1;
    Buffer floats, doubles, ints, times;

    Data() {
        fx::write_file(site.dir.file("WRB00000.sfh"), data_template());
        diaref = open_file("WRB", "NOED", 1);
        sfid = ww_get_sfid(diaref);
        diag_descr *slot = nullptr;
        ww_get_sfiddg(diaref, &slot);
        // Every page of the data part faulted in once, as a file being
        // written has them (the header part is the template's).
        int st = 0;
        // The data part starts at the address that sfr_di_address returns. Zeroing from there to
        // the segment's end writes every page of it once and leaves the header from the template
        // untouched.
        const auto header = static_cast<std::size_t>(sfr_di_address(&st, sfid));
        std::memset(slot->a_sfseg + header, 0, static_cast<std::size_t>(slot->l_sfseg) - header);
        // These are four buffers of 64 Mi elements each: 256 + 512 + 256 + 512 MiB, which is 1.5
        // GiB besides the mapping.
        floats = make_buffer(std::size_t{big} * 4);
        doubles = make_buffer(std::size_t{big} * 8);
        ints = make_buffer(std::size_t{big} * 4);
        times = make_buffer(std::size_t{big} * 8);
        // A xorshift generator with a fixed seed, so every run stores the same values.
        std::uint64_t x = 0x9E3779B97F4A7C15u;
        for (std::int32_t i = 0; i < big; ++i) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            const float f = static_cast<float>(static_cast<std::int32_t>(x)) * 1.0e-3f;
            const double d = static_cast<double>(static_cast<std::int64_t>(x)) * 1.0e-12;
            // The low 16 bits are taken as an int16 and widened, so narrowing back to SHORT_INT
            // never leaves the range.
            const auto s = static_cast<std::int32_t>(static_cast<std::int16_t>(x));
            // Times step by exactly 1e-6 per sample, which gives the regular time base that the
            // condensing benchmark needs.
            const double t = 1e-6 * i;
            std::memcpy(floats.get() + 4 * std::size_t(i), &f, 4);
            std::memcpy(doubles.get() + 8 * std::size_t(i), &d, 8);
            std::memcpy(ints.get() + 4 * std::size_t(i), &s, 4);
            std::memcpy(times.get() + 8 * std::size_t(i), &t, 8);
        }
    }
    ~Data() { end_file(diaref); }
    // sfr_address gives the object's address within the file, and to_abs_addr turns it into a
    // pointer into the mapping. The plain loops therefore store into the same bytes that wwsignal_
    // writes. The status st is not checked.
    unsigned char *area(const char *name) const {
        int st = 0;
        return static_cast<unsigned char *>(
            to_abs_addr(sfid, static_cast<std::uint32_t>(sfr_address(&st, sfid, name))));
    }
    void unwritten(const char *name) const {
        int st = 0;
        // Every write method calls this before its store, so each round meets the object in the
        // status that sfw_status sets with -1.
        sfw_status(&st, sfid, name, -1);
    }
};

std::unique_ptr<Data> data;
Data &get_data() {
    // The first data benchmark builds this, and later ones share it; bm_open and bm_fresh reset it
    // to free its 1.5 GiB of buffers and its mapping.
    if (!data) data = std::make_unique<Data>();
    return *data;
}

// Best seconds, keyed by object or case name and then by method name. Filled through alternate and
// by bm_open; read by print_table.
std::map<std::string, std::map<std::string, double>> best;

template <class T, std::size_t W, class Store>
void plain_loop(const unsigned char *src, unsigned char *dst, std::size_t n, Store store) {
    const T *in = reinterpret_cast<const T *>(src);
    // T is the caller's type and W the stored width. They differ for SSIG: element 10 is read at
    // byte 40 and stored at byte 20.
    for (std::size_t i = 0; i < n; ++i) store(dst + i * W, in[i]);
}

void check(int code) {
    if (code != 0) {
        std::fprintf(stderr, "write failed: %d\n", code);
        std::abort();
    }
}

void bm_signal(benchmark::State &s, const char *name) {
    Data &d = get_data();
    const std::string obj = name;
    std::vector<Method> m;
    int type = 0;
    const unsigned char *src = nullptr;
    unsigned char *dst = d.area(obj.c_str());
    // Each branch pairs the type code for wwsignal_ with the buffer of matching elements. Any name
    // other than FSIG or DSIG takes the short branch.
    if (obj == "FSIG") {
        type = 2;
        src = d.floats.get();
        m.push_back({"plain_loop", [=] { plain_loop<float, 4>(src, dst, big, bytes::store_f32); }});
    } else if (obj == "DSIG") {
        type = 3;
        src = d.doubles.get();
        m.push_back(
            {"plain_loop", [=] { plain_loop<double, 8>(src, dst, big, bytes::store_f64); }});
    } else {
        type = 1;
        src = d.ints.get();
        m.push_back({"plain_loop", [=] {
                         plain_loop<std::int32_t, 2>(
                             src, dst, big, [](unsigned char *p, std::int32_t v) {
                                 bytes::store_i16(p, static_cast<std::int16_t>(v));
                             });
                     }});
    }
    m.push_back({"wwsignal_", [&d, obj, type, src] {
                     d.unwritten(obj.c_str());
                     int error = 0, ref = d.diaref, t = type, len = big, stride = 1;
                     // The length argument is the element count, and the name's length goes last.
                     // The library finds the destination itself; it does not use dst.
                     check(wwsignal_(&error, &ref, obj.c_str(), &t, &len, src, &stride,
                                     static_cast<int>(obj.size())));
                 }});
    alternate(s, m, best[obj]);
}

void bm_insert(benchmark::State &s) {
    Data &d = get_data();
    std::vector<Method> m;
    const unsigned char *src = d.floats.get();
    unsigned char *dst = d.area("GRP");
    // The plain loop stores all 64 Mi floats as one run, the same count that the 64 calls below
    // store together.
    m.push_back({"plain_loop", [=] {
                     plain_loop<float, 4>(src, dst, std::size_t{channels} * per_channel,
                                          bytes::store_f32);
                 }});
    m.push_back({"wwinsert_", [&d, src] {
                     d.unwritten("GRP");
                     // One call per channel. Channel c, counted from 1, gets the c-th block: c = 3
                     // reads from byte 2 × 1 Mi × 4 = 8 MiB of the source, with k = {3, 1, 1}.
                     for (int c = 1; c <= channels; ++c) {
                         int error = 0, ref = d.diaref, t = 2, len = per_channel, stride = 1;
                         const int k[3] = {c, 1, 1};
                         check(wwinsert_(&error, &ref, "GRP", &t, &len,
                                         src + std::size_t(c - 1) * per_channel * 4, &stride, k,
                                         3));
                     }
                 }});
    alternate(s, m, best["GRP"]);
}

void bm_condense(benchmark::State &s) {
    Data &d = get_data();
    auto tbase = [&d](const char *name, std::int32_t n) {
        // name points to a string literal, which outlives every run. All four methods read the
        // first n entries of the same times buffer.
        return [&d, name, n] {
            d.unwritten(name);
            int error = 0, ref = d.diaref, t = 3, len = n, stride = 1;
            check(wwtbase_(&error, &ref, name, &t, &len, d.times.get(), &stride,
                           static_cast<int>(std::strlen(name))));
        };
    };
    // The same values at two lengths: a 64 Mi/16 Mi time ratio near 4 in the table shows that
    // condensing grows linearly with the count.
    std::vector<Method> m{{"datablock_64Mi", tbase("DT", big)},
                          {"condensed_64Mi", tbase("CT", big)},
                          {"datablock_16Mi", tbase("DT16", small)},
                          {"condensed_16Mi", tbase("CT16", small)}};
    alternate(s, m, best["TIME"]);
}

void bm_open(benchmark::State &s) {
    // Frees the shared data file and its buffers first, so neither memory nor a second working
    // directory remains from the earlier benchmarks.
    data.reset();
    Site site;
    fx::write_file(site.dir.file("OPM00000.sfh"), open_template(1 << 20));
    fx::write_file(site.dir.file("OPG00000.sfh"), open_template(std::int64_t{1} << 30));
    auto &b = best["OPEN"];
    using Clock = std::chrono::steady_clock;
    // A new edition of a new shot each round: the open as a writer makes it
    // for every shot (an abandoned edition reused would also run the
    // archive's fetch command, whose process start is no part of this).
    int shot = 0;
    // Only wwopen is timed; end_file runs outside t. The summed open times become the iteration's
    // time, and with 30 iterations the shots run from 1 to 30.
    for (auto _ : s) {
        double total = 0;
        ++shot;
        for (const char *diag : {"OPM", "OPG"}) {
            const auto t0 = Clock::now();
            const int ref = open_file(diag, "NEW", shot);
            const double t = std::chrono::duration<double>(Clock::now() - t0).count();
            end_file(ref);
            total += t;
            auto it = b.find(diag);
            if (it == b.end() || t < it->second) b[diag] = t;
        }
        s.SetIterationTime(total);
    }
}

// A whole write into a fresh file each round: no page of it in memory yet.
void bm_fresh(benchmark::State &s) {
    data.reset();
    Site site;
    fx::write_file(site.dir.file("FRS00000.sfh"), open_template(big, fx::IEEE_FLOAT));
    // floats holds native values for wwsignal_; stored holds the same values already laid out by
    // store_f32, so write_fsync writes bytes that need no conversion.
    Buffer floats = make_buffer(std::size_t{big} * 4);
    for (std::int32_t i = 0; i < big; ++i) {
        const float f = static_cast<float>(i % 1000003) * 0.5f;
        std::memcpy(floats.get() + 4 * std::size_t(i), &f, 4);
    }
    Buffer stored = make_buffer(std::size_t{big} * 4);
    for (std::int32_t i = 0; i < big; ++i)
        bytes::store_f32(stored.get() + 4 * std::size_t(i), static_cast<float>(i % 1000003) * 0.5f);
    const std::string plain = site.dir.file("plain.out");
    // What the writer leaves behind goes before the next round (untimed).
    auto clear = [&site] {
        for (const auto &e : std::filesystem::directory_iterator(site.dir.path()))
            if (e.path().filename().string().rfind("FRS00000.sfh", 0) != 0 &&
                e.path().filename() != "cache" && e.path().filename() != "cell")
                std::filesystem::remove_all(e.path());
        // The removal's own journal commit (and the freed blocks' discard)
        // done here, not in the next round's sync.
        const int dir = ::open(site.dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::syncfs(dir);
            ::close(dir);
        }
    };
    std::vector<Method> m;
    m.push_back({"write_fsync",
                 [&] {
                     int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                     const char *p = reinterpret_cast<const char *>(stored.get());
                     std::size_t left = std::size_t{big} * 4;
                     // write may store fewer bytes than asked, so the loop resumes where it
                     // stopped. A zero or negative return aborts, so all 256 MiB are written
                     // before fsync.
                     while (left > 0) {
                         ssize_t n = ::write(fd, p, left);
                         if (n <= 0) std::abort();
                         p += n;
                         left -= static_cast<std::size_t>(n);
                     }
                     if (::fsync(fd) != 0) std::abort();
                     ::close(fd);
                 },
                 1000, clear});
    // shot is incremented before each open, so every round opens a shot not used before in mode
    // "NEW".
    int shot = 0; // a new shot each round: a fresh edition file
    m.push_back({"wwsignal_close",
                 [&] {
                     const int ref = open_file("FRS", "NEW", ++shot);
                     int error = 0, r = ref, t = 2, len = big, stride = 1;
                     check(wwsignal_(&error, &r, "BIG", &t, &len, floats.get(), &stride, 3));
                     check(wwclose(&error, ref, "NODDB", "MAXSPACE"));
                 },
                 1000, clear});
    alternate(s, m, best["FRESH"]);
}

void print_table() {
    std::printf("\nRatios (best times over alternating rounds; higher is faster)\n\n");
    // Returns 0.0 when either time is missing, such as when a benchmark was filtered out. count
    // inserts nothing, and no division by an absent time takes place.
    auto ratio = [](const char *obj, const char *a, const char *b2) {
        auto &m = best[obj];
        return m.count(a) && m.count(b2) ? m[a] / m[b2] : 0.0;
    };
    std::printf("%-42s %8s %7s\n", "case", "ratio", "target");
    // Rows divide the baseline's time by the library's time, so values above 1 mean the library is
    // faster. The open and condensing rows divide a larger case by a smaller one instead. Targets
    // are printed, never checked.
    std::printf("%-42s %8.3f %7s\n", "wwsignal_ float -> IEEE_FLOAT / plain",
                ratio("FSIG", "plain_loop", "wwsignal_"), ">=0.9");
    std::printf("%-42s %8.3f %7s\n", "wwsignal_ double -> IEEE_DOUBLE / plain",
                ratio("DSIG", "plain_loop", "wwsignal_"), ">=0.9");
    std::printf("%-42s %8.3f %7s\n", "wwsignal_ int32 -> SHORT_INT / plain",
                ratio("SSIG", "plain_loop", "wwsignal_"), ">=0.8");
    std::printf("%-42s %8.3f %7s\n", "wwinsert_ 64 x 1Mi float / plain",
                ratio("GRP", "plain_loop", "wwinsert_"), ">=0.8");
    std::printf("%-42s %8.3f %7s\n", "condensed / datablock, 64Mi doubles",
                ratio("TIME", "datablock_64Mi", "condensed_64Mi"), ">=1");
    std::printf("%-42s %8.3f %7s\n", "condensed 64Mi time / 16Mi time",
                ratio("TIME", "condensed_64Mi", "condensed_16Mi"), "~4");
    std::printf("%-42s %8.3f %7s\n", "wwopen_ 1 GiB time / 1 MiB time", ratio("OPEN", "OPG", "OPM"),
                "<=2");
    std::printf("%-42s %8.3f %7s\n", "fresh file: wwopen+wwsignal_+wwclose / write+fsync",
                ratio("FRESH", "write_fsync", "wwsignal_close"), ">=0.91");
    for (const auto &[obj, m] : best)
        for (const auto &[name, t] : m)
            std::printf("  %-8s %-16s %10.3f ms\n", obj.c_str(), name.c_str(), t * 1e3);
}

} // namespace

int main(int argc, char **argv) {
    // The data benchmarks report manual time in ms over 10 iterations each.
    auto reg = [](const char *name, auto fn) {
        benchmark::RegisterBenchmark(name, fn)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(10);
    };
    reg("wwsignal_float", [](benchmark::State &s) { bm_signal(s, "FSIG"); });
    reg("wwsignal_double", [](benchmark::State &s) { bm_signal(s, "DSIG"); });
    reg("wwsignal_int32_short", [](benchmark::State &s) { bm_signal(s, "SSIG"); });
    reg("wwinsert_64x1Mi", bm_insert);
    reg("condense_64Mi", bm_condense);
    benchmark::RegisterBenchmark("wwopen_1MiB_vs_1GiB", bm_open)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(30);
    // Eight rounds, each writing 256 MiB through each method.
    benchmark::RegisterBenchmark("fresh_file_64Mi_float", bm_fresh)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(8);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    // Closes the data file and restores the working directory before printing; the table reads
    // only best.
    data.reset();
    print_table();
    benchmark::Shutdown();
    return 0;
}
