// Time bases through the read family on an open handle: ddtbase of a stored
// float time base of 64 Mi points beside a plain byte-swap loop over the same
// mapped bytes (the limit: a stored read is that loop and nothing more), of a
// sampling-clock time base of the same length (computed, nothing read), and
// ddtindex over a stored time base of 16 Mi points, beside the ddtbase read
// of all of it and one plain pass over it (the search reads and scans, piece
// by piece, the values it passes from both ends: one pass at most). Ends
// with a table of ratios.
#include "sfkit/container.h"
#include "sfkit/read.h"

#include "bench_support.hpp"
#include "common/bytes.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fx = sfkit::fixtures;
namespace bytes = sfkit::bytes;

constexpr std::size_t long_points = std::size_t{64} << 20;
constexpr std::size_t index_points = std::size_t{16} << 20;
constexpr int shot = 1;
constexpr int rate = 1000000, n_pre = 1000; // the clock: 1 MHz, 1000 samples before the trigger
constexpr double step = 1e-6;               // the stored times: the clock's, as floats
constexpr int float_type = 2;

using sfkit::bench::Method;

float stored_time(std::size_t i) {
    return static_cast<float>((static_cast<double>(i) - n_pre) * step);
}

fx::Bytes stored_times(std::size_t n) {
    fx::Bytes b(n * 4);
    for (std::size_t i = 0; i < n; ++i) bytes::store_f32(b.data() + 4 * i, stored_time(i));
    return b;
}

// A private cache holding the shotfile; removed at the end.
struct Site {
    fx::TempDir dir;

    Site() {
        const std::string cache = sfkit::bench::private_site(dir, "tbase");
        fx::Shotfile sf("TBS", shot);
        sf.add("STORED", fx::TIME_BASE)
            .format(fx::IEEE_FLOAT)
            .set("timebase_type", 2)
            .set("n_steps", static_cast<std::int64_t>(long_points))
            .data(stored_times(long_points));
        sf.add("CLOCK", fx::TIME_BASE)
            .format(fx::IEEE_FLOAT)
            .set("timebase_type", 0)
            .set("s_rate", rate)
            .set("n_pre", n_pre)
            .set("n_steps", static_cast<std::int64_t>(long_points));
        sf.add("INDEX", fx::TIME_BASE)
            .format(fx::IEEE_FLOAT)
            .set("timebase_type", 2)
            .set("n_steps", static_cast<std::int64_t>(index_points))
            .data(stored_times(index_points));
        sf.write(cache + "/TBS00001");
    }
};

void expect(const char *what, bool ok, int error) {
    if (ok) return;
    std::fprintf(stdout, "%s failed: error %d\n", what, error);
    std::fflush(stdout);
    std::abort();
}

void read_times(int diaref, const char *name, std::size_t n, unsigned char *dst) {
    int error = 0, k1 = 1, k2 = static_cast<int>(n), type = float_type, lbuf = k2, leng = 0;
    ddtbase_(&error, &diaref, name, &k1, &k2, &type, &lbuf, dst, &leng,
             static_cast<int>(std::strlen(name)));
    expect(name, error == 0 && leng == k2, error);
}

// The byte-swap limit: every stored float turned into a host float.
void swap_loop(const unsigned char *src, unsigned char *dst, std::size_t n) {
    float *out = reinterpret_cast<float *>(dst);
    for (std::size_t i = 0; i < n; ++i) out[i] = bytes::load_f32(src + 4 * i);
}

// Times a quarter and three quarters into the index time base: the search
// walks to them from both ends, half of the values in all.
void search(int diaref, int *k1, int *k2) {
    int error = 0;
    float t1 = stored_time(index_points / 4), t2 = stored_time(3 * index_points / 4);
    ddtindex_(&error, &diaref, "INDEX", &t1, &t2, k1, k2, 5);
    expect("ddtindex", error == 0, error);
}

struct Case {
    std::string name;
    std::vector<Method> methods;
};

struct State {
    Site site;
    sfkit::bench::Buffer dst = sfkit::bench::make_buffer(long_points * 4);
    int diaref = 0;
    const unsigned char *stored = nullptr, *index = nullptr; // the mapped stored times
    std::vector<Case> cases;

    State() {
        sfkit::bench::QuietStderr quiet;
        int error = 0, s = shot, ed = 0;
        char time[19] = "..................";
        expect("ddopen", ddopen_(&error, "KYRD", "TBS", &s, &ed, &diaref, time, 4, 3, 18) == 0,
               error);
        const int sfid = ww_get_sfid(diaref);
        int st = 0;
        stored = static_cast<const unsigned char *>(
            to_abs_addr(sfid, static_cast<std::uint32_t>(sfr_address(&st, sfid, "STORED"))));
        index = static_cast<const unsigned char *>(
            to_abs_addr(sfid, static_cast<std::uint32_t>(sfr_address(&st, sfid, "INDEX"))));
        unsigned char *d = dst.get();
        cases.push_back(
            {"stored_64Mi_float",
             {{"swap_loop", [this, d] { swap_loop(stored, d, long_points); }},
              {"ddtbase", [this, d] { read_times(diaref, "STORED", long_points, d); }},
              {"ddtbase_clock", [this, d] { read_times(diaref, "CLOCK", long_points, d); }}}});
        cases.push_back({"index_16Mi_float",
                         {{"swap_loop", [this, d] { swap_loop(index, d, index_points); }},
                          {"ddtbase", [this, d] { read_times(diaref, "INDEX", index_points, d); }},
                          {"ddtindex", [this] {
                               int k1 = 0, k2 = 0;
                               search(diaref, &k1, &k2);
                           }}}});
        verify();
    }
    ~State() {
        int error = 0;
        ddclose_(&error, &diaref);
    }

    // The reads deliver the stored values, the clock the times they stand for.
    void verify() {
        std::vector<float> t(long_points);
        read_times(diaref, "STORED", long_points, reinterpret_cast<unsigned char *>(t.data()));
        for (std::size_t i = 0; i < long_points; i += 4099)
            expect("stored times", t[i] == stored_time(i), 0);
        read_times(diaref, "CLOCK", long_points, reinterpret_cast<unsigned char *>(t.data()));
        for (std::size_t i = 0; i < long_points; i += 4099) {
            const double want = (static_cast<double>(i) - n_pre) / rate;
            expect("clock times", std::abs(t[i] - want) <= 1e-6 * std::abs(want) + 1e-12, 0);
        }
        // Floats cannot keep 16 Mi evenly spaced times apart: neighbours may
        // share a value, and the search answers one of them.
        int k1 = 0, k2 = 0;
        search(diaref, &k1, &k2);
        const auto near = [](int k, std::size_t want) {
            return std::abs(k - static_cast<long>(want) - 1) <= 4;
        };
        expect("ddtindex result", near(k1, index_points / 4) && near(k2, 3 * index_points / 4), 0);
    }
};

std::unique_ptr<State> state;
std::map<std::string, std::map<std::string, double>> best_seconds;

void bm_case(benchmark::State &bs, std::size_t i) {
    const Case &c = state->cases[i];
    auto &best = best_seconds[c.name];
    sfkit::bench::alternate(bs, c.methods, best);
    for (const Method &m : c.methods) bs.counters[m.name + "_ms"] = best[m.name] * 1e3;
}

void print_ratios() {
    auto &s = best_seconds["stored_64Mi_float"];
    auto &x = best_seconds["index_16Mi_float"];
    std::printf("\nBest times over alternating rounds (ms), and their ratios\n\n");
    std::printf("%-22s %10s %10s %14s\n", "case", "swap_loop", "ddtbase", "other");
    std::printf("%-22s %10.2f %10.2f %14.2f  (ddtbase of the clock)\n", "stored_64Mi_float",
                s["swap_loop"] * 1e3, s["ddtbase"] * 1e3, s["ddtbase_clock"] * 1e3);
    std::printf("%-22s %10.2f %10.2f %14.2f  (ddtindex)\n", "index_16Mi_float",
                x["swap_loop"] * 1e3, x["ddtbase"] * 1e3, x["ddtindex"] * 1e3);
    std::printf("\nstored read speed / byte-swap limit:       %.3f  (target >= 0.9)\n",
                s["swap_loop"] / s["ddtbase"]);
    std::printf("clock time base speed / stored read speed: %.3f  (target >= 1)\n",
                s["ddtbase"] / s["ddtbase_clock"]);
    std::printf(
        "ddtindex time / one plain pass (swap loop): %.3f  (the search: one pass at most)\n",
        x["ddtindex"] / x["swap_loop"]);
    std::printf("ddtindex time / ddtbase of all its times:   %.3f\n", x["ddtindex"] / x["ddtbase"]);
}

} // namespace

int main(int argc, char **argv) {
    return sfkit::bench::run_cases(argc, argv, state, 16, bm_case, print_ratios);
}
