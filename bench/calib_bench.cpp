// Calibrated and resampled reads beside plain loops doing the same arithmetic
// on the same data, side by side in alternating rounds: ddcsgnl of a 64 Mi-
// sample 16-bit signal with one linear step and with a 12-bit lookup table,
// ddcsgrp of 64 channels of 1 Mi samples with a step per channel (each beside
// a loop over the mapped stored bytes that swaps, converts, calibrates and
// stores), ddinterpol and dddinterpol of 16 Mi points onto 64 Mi and of twice
// that (beside a plain two-pointer loop), and ddgetsig of four signals, one
// on another time base (beside the calibrated reads and the interpolation it
// is made of). Ends with a table of ratios.
#include "sfkit/container.h"
#include "sfkit/read.h"

#include "bench_support.hpp"
#include "common/bytes.hpp"
#include "errors/codes.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fx = sfkit::fixtures;
namespace bytes = sfkit::bytes;

using sfkit::bench::Buffer;
using sfkit::bench::make_buffer;
using sfkit::bench::Method;

// Sizes in samples: 64 Mi samples of 4-byte floats (256 MiB) is also the size of the destination
// buffers in State, which every calibrated case shares.
constexpr std::size_t signal_samples = std::size_t{64} << 20;
constexpr std::size_t channels = 64;
// 64 channels of 1 Mi samples make 64 Mi samples, so the group case fills the same destination
// exactly.
constexpr std::size_t channel_samples = std::size_t{1} << 20;
constexpr std::size_t interp_in = std::size_t{16} << 20, interp_out = std::size_t{64} << 20;
constexpr std::size_t getsig_samples = std::size_t{4} << 20;
constexpr const char *getsig_names[] = {"S1", "S2", "S3", "S4"};
// Every shotfile below is written and opened as this shot number.
constexpr int shot = 1;
constexpr int real = 2;
constexpr std::int16_t unit_12bit = 21;
constexpr double factor = 0.0025, offset = -1.5;
constexpr std::size_t table_size = 4096;
// Adding this bias to a raw value in -2048..2047 gives a table index in 0..4095.
constexpr std::int64_t table_bias = 2048;

// 12-bit values, so that the same data suit the table.
std::int16_t raw_value(std::size_t i) {
    // Spreads the index over all 4096 table entries: i = 0 gives 0 - 2048 = -2048; i = 1 gives
    // 7919 % 4096 = 3823, minus 2048, = 1775.
    return static_cast<std::int16_t>((i * 7919) % table_size) - table_bias;
}
double table_value(std::size_t e) {
    // A nonlinear table, so a lookup cannot pass for a linear step: e = 0 gives -3.0, e = 4095
    // gives 16766.025.
    return 0.001 * static_cast<double>(e * e) - 3.0;
}
double channel_factor(std::size_t c) {
    // A different factor and offset per channel (channel 0: 0.001 and -10; channel 63: 0.064 and
    // 53), so a read that applied one channel's step to another would not match the plain loop.
    return 0.001 * static_cast<double>(c + 1);
}
double channel_offset(std::size_t c) {
    return static_cast<double>(c) - 10.0;
}

// Two bytes per sample in the layout of bytes::store_i16, which the plain loops read back with
// bytes::load_i16.
fx::Bytes stored_shorts(std::size_t n) {
    fx::Bytes b(n * 2);
    for (std::size_t i = 0; i < n; ++i) bytes::store_i16(b.data() + 2 * i, raw_value(i));
    return b;
}

// Times of a time base: one microsecond apart from `shift` steps on.
constexpr double time_step = 1e-6;
// With shift 0.5 the times are 0.5e-6, 1.5e-6, ..., each half a step after the unshifted base.
fx::Bytes times(std::size_t n, double shift) {
    fx::Bytes b(n * 4);
    for (std::size_t i = 0; i < n; ++i)
        bytes::store_f32(b.data() + 4 * i,
                         static_cast<float>((static_cast<double>(i) + shift) * time_step));
    return b;
}

fx::Param doubles(const std::string &name, std::vector<double> v) {
    return fx::Param::numeric(name, fx::IEEE_DOUBLE, std::move(v), -1e9, 1e9);
}
fx::Param one_step() {
    return fx::Param::numeric("NCALSTEP", fx::INTEGER, {1}, 0, 10);
}

// A private cache holding the shotfiles; removed at the end.
struct Site {
    // Declared before `cache`, because cache's initializer points the site settings at directories
    // inside it.
    fx::TempDir dir;
    std::string cache = sfkit::bench::private_site(dir, "calib");

    Site() {
        {
            fx::Shotfile sf("CLS", shot);
            auto &lin = sf.add("LINCAL", fx::PARAM_SET).set("calib_type", 1);
            lin.param(one_step())
                .param(doubles("MULTIA00", {factor}))
                .param(doubles("SHIFTB00", {offset}));
            std::vector<double> table(table_size);
            for (std::size_t e = 0; e < table_size; ++e) table[e] = table_value(e);
            auto &look = sf.add("LOOKCAL", fx::PARAM_SET).set("calib_type", 2);
            look.param(doubles("LOOKUP", table));
            // LIN and LOOK store the same bytes, so the only difference between the two cases is
            // the calibration.
            const fx::Bytes data = stored_shorts(signal_samples);
            sf.add("LIN", fx::SIGNAL)
                .format(fx::SHORT_INT)
                .set("index_1", static_cast<std::int64_t>(signal_samples))
                .rel(0, lin.nr())
                .data(data);
            sf.add("LOOK", fx::SIGNAL)
                .format(fx::SHORT_INT)
                .set("phys_unit", unit_12bit)
                .set("index_1", static_cast<std::int64_t>(signal_samples))
                .rel(0, look.nr())
                .data(data);
            sf.write(cache + "/CLS00001");
        }
        {
            fx::Shotfile sf("CLG", shot);
            std::vector<double> f(channels), o(channels);
            for (std::size_t c = 0; c < channels; ++c) {
                f[c] = channel_factor(c);
                o[c] = channel_offset(c);
            }
            auto &cal = sf.add("GRPCAL", fx::PARAM_SET).set("calib_type", 1);
            cal.param(one_step()).param(doubles("MULTIA00", f)).param(doubles("SHIFTB00", o));
            // The stored samples are followed by 2 bytes per channel of status words (zeros); the
            // object's length below counts only the samples.
            fx::Bytes data = stored_shorts(channels * channel_samples);
            data.resize(data.size() + 2 * channels, 0); // the status words
            sf.add("ADC", fx::SIG_GROUP)
                .format(fx::SHORT_INT)
                .set("num_dimension", 2)
                .set("index_1", static_cast<std::int64_t>(channel_samples))
                .set("index_2", channels)
                .set("index_3", 1)
                .set("index_4", 1)
                .rel(0, cal.nr())
                .data(data)
                .length(static_cast<std::int32_t>(channels * channel_samples * 2));
            sf.write(cache + "/CLG00001");
        }
        {
            // Three calibrated signals on one time base and a fourth on a
            // second one, half a step later.
            fx::Shotfile sf("GSG", shot);
            auto &t1 = sf.add("TIME1", fx::TIME_BASE)
                           .format(fx::IEEE_FLOAT)
                           .set("n_steps", static_cast<std::int64_t>(getsig_samples))
                           .set("timebase_type", 2)
                           .data(times(getsig_samples, 0));
            auto &t2 = sf.add("TIME2", fx::TIME_BASE)
                           .format(fx::IEEE_FLOAT)
                           .set("n_steps", static_cast<std::int64_t>(getsig_samples))
                           .set("timebase_type", 2)
                           .data(times(getsig_samples, 0.5));
            auto &lin = sf.add("LINCAL", fx::PARAM_SET).set("calib_type", 1);
            lin.param(one_step())
                .param(doubles("MULTIA00", {factor}))
                .param(doubles("SHIFTB00", {offset}));
            const fx::Bytes data = stored_shorts(getsig_samples);
            // S1 to S3 use TIME1, and only S4, matched by `other`, uses the half-step-later TIME2,
            // so only S4 must be interpolated by the resampled read.
            for (const char *name : getsig_names) {
                const bool other = std::string(name) == getsig_names[3];
                sf.add(name, fx::SIGNAL)
                    .format(fx::SHORT_INT)
                    .set("index_1", static_cast<std::int64_t>(getsig_samples))
                    .rel(0, other ? t2.nr() : t1.nr())
                    .rel(1, lin.nr())
                    .data(data);
            }
            sf.write(cache + "/GSG00001");
        }
    }
};

// Any failure aborts the whole benchmark, after the message is flushed to standard output.
void expect(const char *what, bool ok, int error = 0) {
    if (ok) return;
    std::fprintf(stdout, "%s failed: error %d\n", what, error);
    std::fflush(stdout);
    std::abort();
}

int open_file(const char *diag) {
    // Keeps ddopen's progress lines off the table for the duration of this call.
    sfkit::bench::QuietStderr quiet;
    int error = 0, diaref = 0, s = shot, ed = 0;
    char time[19] = "..................";
    // The trailing lengths are those of "KYRD", of the diagnostic and of the 18-character time
    // field; every diagnostic opened here has three letters.
    expect(diag, ddopen_(&error, "KYRD", diag, &s, &ed, &diaref, time, 4, 3, 18) == 0, error);
    return diaref;
}

void close_file(int diaref) {
    int error = 0;
    expect("ddclose", ddclose_(&error, &diaref) == 0, error);
}

// Where an object's stored values lie in the mapped file.
const unsigned char *stored(int diaref, const char *name) {
    // The returned pointer lies in the opened file; State keeps cls and clg open until it is
    // destroyed, so the pointers it takes from here are used only while they are open.
    const int sfid = ww_get_sfid(diaref);
    int st = 0;
    return static_cast<const unsigned char *>(
        to_abs_addr(sfid, static_cast<std::uint32_t>(sfr_address(&st, sfid, name))));
}

// ---- the plain loops -----------------------------------------------------------------------

void plain_linear(const unsigned char *src, float *out, std::size_t n, double f, double o) {
    // The reference arithmetic: load the 16-bit value, calibrate in double, store as float; verify
    // demands the library give the same bits.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(static_cast<double>(bytes::load_i16(src + 2 * i)) * f + o);
}

void plain_lookup(const unsigned char *src, float *out, std::size_t n, const double *table) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(table[bytes::load_i16(src + 2 * i) + table_bias]);
}

template <class T>
void plain_interpol(const T *xa, const T *ya, std::size_t na, const T *xn, T *yn, std::size_t nn) {
    std::size_t j = 0;
    for (std::size_t i = 0; i < nn; ++i) {
        while (j < na && xn[i] > xa[j]) ++j;
        if (j == na)
            yn[i] = ya[na - 1];
        else if (j == 0)
            yn[i] = ya[0];
        else {
            const T w = (xn[i] - xa[j - 1]) / (xa[j] - xa[j - 1]);
            yn[i] = w * ya[j] + (1 - w) * ya[j - 1];
        }
    }
}

// ---- the library's reads -----------------------------------------------------------------

void calibrated(int diaref, const char *name, std::size_t n, float *out) {
    // Asks for samples 1 to n into a buffer of n values; the read counts only if every sample came
    // back and one calibration step was applied.
    int error = 0, k1 = 1, k2 = static_cast<int>(n), type = real, lbuf = k2, rlen = 0, ncal = 0;
    char dim[12];
    ddcsgnl_(&error, &diaref, name, &k1, &k2, &type, &lbuf, out, &rlen, &ncal, dim,
             static_cast<int>(std::strlen(name)), sizeof dim);
    expect(name, error == 0 && rlen == k2 && ncal == 1, error);
}

void calibrated_group(int diaref, float *out) {
    int error = 0, k1 = 1, k2 = static_cast<int>(channel_samples), type = real, lbuf = k2, rlen = 0,
        ncal = 0;
    char dim[12];
    ddcsgrp_(&error, &diaref, "ADC", &k1, &k2, &type, &lbuf, out, &rlen, &ncal, dim, 3, sizeof dim);
    expect("ddcsgrp", error == 0 && rlen == k2 && ncal == 1, error);
}

// The resampled read and the steps it is made of: the two time bases, the
// four calibrated reads and the interpolation of the fourth signal.
struct Getsig {
    std::vector<float> time = std::vector<float>(getsig_samples),
                       data = std::vector<float>(4 * getsig_samples),
                       other = std::vector<float>(getsig_samples),
                       scratch = std::vector<float>(getsig_samples);

    void library() {
        // `length` and `count` go in as the buffer size per signal and the number of signals, and
        // `length` is checked again after the call.
        int error = 0, s = shot, ed = 0, length = static_cast<int>(getsig_samples), count = 4;
        float tbeg = 0, tend = 0;
        char units[4 * 12];
        // "S1S2S3S4" names four signals of two characters each; the trailing lengths give that
        // width and 12 characters of units per signal.
        ddgetsig_(&error, "KYRD", "GSG", &s, &ed, "S1S2S3S4", &tbeg, &tend, "GSG", time.data(),
                  data.data(), &length, &count, units, 4, 3, 2, 3, 12);
        // Success here is one exact warning code, not zero: an error of 0 or any other code
        // aborts.
        expect("ddgetsig",
               length == static_cast<int>(getsig_samples) &&
                   error == sfkit::err::make(sfkit::err::Pack::Read, sfkit::err::dd::Getsig, 1,
                                             sfkit::err::Severity::Warning),
               error);
    }
    // The steps on a shotfile opened and closed for them, as the resampled
    // read opens and closes it: its mapping starts cold either way.
    void parts() {
        const int n = static_cast<int>(getsig_samples);
        const int diaref = open_file("GSG");
        int error = 0, k1 = 1, k2 = n, got = 0;
        ddtbase(&error, diaref, "TIME1", k1, k2, real, n, time.data(), &got);
        ddtbase(&error, diaref, "TIME2", k1, k2, real, n, other.data(), &got);
        for (int i = 0; i < 3; ++i)
            calibrated(diaref, getsig_names[i], getsig_samples,
                       data.data() + static_cast<std::size_t>(i) * getsig_samples);
        calibrated(diaref, getsig_names[3], getsig_samples, scratch.data());
        // Brings S4 from TIME2 onto TIME1, into the fourth slot of data, as the resampled read
        // delivers it.
        ddinterpol(other.data(), scratch.data(), n, time.data(), data.data() + 3 * getsig_samples,
                   n);
        close_file(diaref);
    }
};

struct Case {
    std::string name;
    std::vector<Method> methods;
    // Printed beside the measured ratio of plain time to library time.
    const char *target = ">= 0.8";
};

// Interpolation of `in` points onto four times as many over the same range,
// sizes as prefixes of the largest case.
template <class T> struct Interpolation {
    // Vectors sized for the larger case; the 16 Mi case reads and writes their prefixes.
    static constexpr std::size_t most_in = 2 * interp_in, most_out = 2 * interp_out;
    std::vector<T> xa = std::vector<T>(most_in), ya = std::vector<T>(most_in),
                   xn = std::vector<T>(most_out), yn = std::vector<T>(most_out);
    Interpolation() {
        for (std::size_t i = 0; i < most_in; ++i) {
            // Inputs every 4 units and outputs every unit from 0.5, so four outputs fall within
            // each input interval.
            xa[i] = static_cast<T>(4 * i);
            ya[i] = static_cast<T>(std::sin(0.001 * static_cast<double>(i)));
        }
        for (std::size_t i = 0; i < most_out; ++i) xn[i] = static_cast<T>(i) + T(0.5);
    }
};

// The two overloads pick ddinterpol or dddinterpol by element type, so add_interpolation serves
// both.
void interpolate(const float *xa, const float *ya, std::size_t na, const float *xn, float *yn,
                 std::size_t nn) {
    ddinterpol(xa, ya, static_cast<int>(na), xn, yn, static_cast<int>(nn));
}
void interpolate(const double *xa, const double *ya, std::size_t na, const double *xn, double *yn,
                 std::size_t nn) {
    dddinterpol(xa, ya, static_cast<int>(na), xn, yn, static_cast<int>(nn));
}

bool same_bits(const void *a, const void *b, std::size_t bytes) {
    return std::memcmp(a, b, bytes) == 0;
}

struct State {
    Site site;
    // Declared after `site`, which must have written the shotfiles before the constructor body
    // opens them.
    Buffer dst = make_buffer(signal_samples * 4), ref = make_buffer(signal_samples * 4);
    int cls = 0, clg = 0;
    Interpolation<float> fi;
    Interpolation<double> di;
    Getsig getsig;
    std::vector<double> table = std::vector<double>(table_size);
    std::vector<Case> cases;

    State() {
        for (std::size_t e = 0; e < table_size; ++e) table[e] = table_value(e);
        cls = open_file("CLS");
        clg = open_file("CLG");
        // The lambdas below copy this pointer and the stored-data pointers, so all calibrated
        // cases write into the same dst.
        auto *d = reinterpret_cast<float *>(dst.get());
        const unsigned char *lin = stored(cls, "LIN"), *look = stored(cls, "LOOK"),
                            *adc = stored(clg, "ADC");
        cases.push_back({"ddcsgnl_linear_64Mi",
                         {{"plain", [=] { plain_linear(lin, d, signal_samples, factor, offset); }},
                          {"sfkit", [=, this] { calibrated(cls, "LIN", signal_samples, d); }}}});
        cases.push_back(
            {"ddcsgnl_lookup_64Mi",
             {{"plain", [=, this] { plain_lookup(look, d, signal_samples, table.data()); }},
              {"sfkit", [=, this] { calibrated(cls, "LOOK", signal_samples, d); }}}});
        cases.push_back({"ddcsgrp_64x1Mi",
                         {{"plain",
                           [=] {
                               for (std::size_t c = 0; c < channels; ++c)
                                   plain_linear(adc + 2 * c * channel_samples,
                                                d + c * channel_samples, channel_samples,
                                                channel_factor(c), channel_offset(c));
                           }},
                          {"sfkit", [=, this] { calibrated_group(clg, d); }}}});
        add_interpolation("ddinterpol", fi);
        add_interpolation("dddinterpol", di);
        cases.push_back(
            {"ddgetsig_4x4Mi",
             {{"plain", [this] { getsig.parts(); }}, {"sfkit", [this] { getsig.library(); }}},
             ">= 0.8 (library <= 1.25x its steps)"});
        // Runs before any benchmark is registered, so a mismatch aborts before anything is timed.
        verify();
    }
    ~State() {
        int error = 0;
        // Errors are ignored here: the files are only being released.
        ddclose_(&error, &cls);
        ddclose_(&error, &clg);
    }

    template <class T> void add_interpolation(const char *routine, Interpolation<T> &in) {
        // Two sizes per routine, 16 Mi to 64 Mi and twice that, named e.g.
        // "ddinterpol_16Mi_to_64Mi" from the sizes shifted down by 20 bits.
        for (std::size_t scale : {1, 2}) {
            const std::size_t na = scale * interp_in, nn = scale * interp_out;
            std::string name = std::string(routine) + "_" + std::to_string(na >> 20) + "Mi_to_" +
                               std::to_string(nn >> 20) + "Mi";
            // Captured by pointer, so the lambdas use the Interpolation member of State and never
            // copy its vectors.
            Interpolation<T> *p = &in;
            cases.push_back({name,
                             {{"plain",
                               [=] {
                                   plain_interpol(p->xa.data(), p->ya.data(), na, p->xn.data(),
                                                  p->yn.data(), nn);
                               }},
                              {"sfkit", [=] {
                                   interpolate(p->xa.data(), p->ya.data(), na, p->xn.data(),
                                               p->yn.data(), nn);
                               }}}});
            interp_checks.push_back(
                {name, [=] {
                     std::vector<T> want(nn);
                     plain_interpol(p->xa.data(), p->ya.data(), na, p->xn.data(), want.data(), nn);
                     // Fills the output with -7 first, so output left over from an earlier run
                     // cannot pass the comparison.
                     std::fill_n(p->yn.data(), nn, T(-7));
                     interpolate(p->xa.data(), p->ya.data(), na, p->xn.data(), p->yn.data(), nn);
                     return same_bits(want.data(), p->yn.data(), nn * sizeof(T));
                 }});
        }
    }

    // The library delivers exactly what the plain loops compute.
    std::vector<std::pair<std::string, std::function<bool()>>> interp_checks;

    void verify() {
        for (const auto &[name, check] : interp_checks) expect(name.c_str(), check());
        Getsig steps;
        steps.parts();
        getsig.library();
        expect("ddgetsig",
               same_bits(steps.time.data(), getsig.time.data(), getsig_samples * 4) &&
                   same_bits(steps.data.data(), getsig.data.data(), 4 * getsig_samples * 4));
        for (const Case &c : cases) {
            // Interpolation and resampled cases are checked above; each remaining case writes
            // signal_samples floats into dst.
            if (c.name.find("interpol") != std::string::npos || c.name.find("getsig") == 0 ||
                c.name.find("ddgetsig") == 0)
                continue;
            // dst is zeroed before each method, so a read that skipped samples would leave zeros
            // that differ from the other method's result.
            std::memset(dst.get(), 0, signal_samples * 4);
            c.methods[0].run();
            std::memcpy(ref.get(), dst.get(), signal_samples * 4);
            std::memset(dst.get(), 0, signal_samples * 4);
            c.methods[1].run();
            expect(c.name.c_str(), same_bits(ref.get(), dst.get(), signal_samples * 4));
        }
    }
};

std::unique_ptr<State> state;
std::map<std::string, std::map<std::string, double>> best_seconds;

void bm_case(benchmark::State &bs, std::size_t i) {
    const Case &c = state->cases[i];
    // Best times are kept per case name, so print_ratios can find them after every benchmark has
    // run.
    auto &best = best_seconds[c.name];
    sfkit::bench::alternate(bs, c.methods, best);
    // Reported in milliseconds as counters beside the benchmark's own times.
    for (const Method &m : c.methods) bs.counters[m.name + "_ms"] = best[m.name] * 1e3;
}

void print_ratios() {
    std::printf("\nBest times over alternating rounds (ms) and speed against the plain loop\n"
                "(plain time / library time; higher is faster)\n\n");
    std::printf("%-28s %10s %10s %8s %s\n", "case", "plain", "sfkit", "ratio", "target");
    for (const Case &c : state->cases) {
        auto &b = best_seconds[c.name];
        // The ratio is plain over library time: 10 ms plain against 8 ms library prints 1.250.
        std::printf("%-28s %10.2f %10.2f %8.3f %s\n", c.name.c_str(), b["plain"] * 1e3,
                    b["sfkit"] * 1e3, b["plain"] / b["sfkit"], c.target);
    }
    // One linear pass: twice the points, twice the time.
    for (const char *r : {"ddinterpol", "dddinterpol"}) {
        const std::string one = std::string(r) + "_16Mi_to_64Mi",
                          two = std::string(r) + "_32Mi_to_128Mi";
        // A linear routine should give about 2.000 (e.g. 40 ms against 20 ms); the target allows
        // 1.6 to 2.4.
        std::printf("%s: doubling the sizes takes %.3fx the time (target 2 +- 20%%)\n", r,
                    best_seconds[two]["sfkit"] / best_seconds[one]["sfkit"]);
    }
}

} // namespace

int main(int argc, char **argv) {
    // 12 rounds per case; no Method here lowers its round limit below that, so each method runs in
    // all 12.
    return sfkit::bench::run_cases(argc, argv, state, 12, bm_case, print_ratios);
}
