// Resampled reads: signals and group channels on the first signal's time base
// or another diagnostic's, windows, interpolation onto the reference times,
// a single instant, counts as rates, the code kept, and the building blocks
// ddrqdata and ddinterpol in both precisions.
#include "read_support.hpp"

#include <sfkit/errors.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace sfkit::test {
namespace {

namespace fx = sfkit::fixtures;
namespace dd = sfkit::err::dd;
using err::Severity;

constexpr Severity W = Severity::Warning;
constexpr std::int16_t V = 3, A = 4, T = 27, counts = 23;

fx::Object &times(fx::Shotfile &sf, const std::string &name, std::vector<double> t) {
    return sf.add(name, fx::TIME_BASE)
        .format(fx::IEEE_FLOAT)
        .set("timebase_type", 2)
        .set("n_steps", static_cast<std::int64_t>(t.size()))
        .data(fx::be_values(fx::IEEE_FLOAT, t));
}

// x -> a x + b in `unit`.
fx::Object &linear(fx::Shotfile &sf, const std::string &name, std::vector<double> a,
                   std::vector<double> b, std::int16_t unit) {
    auto p = fx::Param::numeric("SHIFTB00", fx::IEEE_DOUBLE, std::move(b), -1e9, 1e9);
    p.dimension = unit;
    return sf.add(name, fx::PARAM_SET)
        .set("calib_type", 1)
        .param(fx::Param::numeric("NCALSTEP", fx::INTEGER, {1}, 0, 9))
        .param(fx::Param::numeric("MULTIA00", fx::IEEE_DOUBLE, std::move(a), -1e9, 1e9))
        .param(std::move(p));
}

std::vector<double> steps_of(int n, double dt) {
    std::vector<double> t;
    for (int i = 0; i < n; ++i) t.push_back(i * dt);
    return t;
}
std::vector<double> count_up(int n, double from = 0, double by = 1) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(from + by * i);
    return v;
}

fx::Object &signal(fx::Shotfile &sf, const std::string &name, const fx::Object &tb,
                   std::vector<double> v, std::int16_t unit = 0) {
    return sf.add(name, fx::SIGNAL)
        .format(fx::INTEGER)
        .set("phys_unit", unit)
        .set("num_dimension", 1)
        .set("index_1", static_cast<std::int64_t>(v.size()))
        .rel(0, tb.nr())
        .data(fx::be_values(fx::INTEGER, v));
}

fx::Object &group(fx::Shotfile &sf, const std::string &name, const fx::Object &tb, int samples,
                  std::vector<double> v) {
    const int channels = static_cast<int>(v.size()) / samples;
    return sf.add(name, fx::SIG_GROUP)
        .format(fx::INTEGER)
        .set("num_dimension", 2)
        .set("index_1", samples)
        .set("index_2", channels)
        .set("index_3", 1)
        .set("index_4", 1)
        .rel(0, tb.nr())
        .data(fx::concat({fx::be_values(fx::INTEGER, v), fx::Bytes(2 * channels, 0)}))
        .length(static_cast<std::int32_t>(v.size() * 4));
}

// TB: 10 points 1/8 s apart; TB2: 20 points 1/16 s apart. A = 16 t + 1 and
// B = 100 + 8 t on TB, C = 16 t + 10 on TB2, U raw on TB, K = 10 on TB.
fx::Shotfile own_file() {
    fx::Shotfile sf("TST", 12345);
    auto &tb = times(sf, "TB", steps_of(10, 0.125));
    auto &tb2 = times(sf, "TB2", steps_of(20, 0.0625));
    signal(sf, "A", tb, count_up(10)).rel(1, linear(sf, "ACAL", {2}, {1}, V).nr());
    signal(sf, "B", tb, count_up(10, 100)).rel(1, linear(sf, "BCAL", {1}, {0}, A).nr());
    signal(sf, "C", tb2, count_up(20)).rel(1, linear(sf, "CCAL", {1}, {10}, T).nr());
    signal(sf, "U", tb, count_up(10, 7), A);
    signal(sf, "K", tb, std::vector<double>(10, 10)).rel(1, linear(sf, "KCAL", {1}, {0}, V).nr());
    signal(sf, "CNT", tb, std::vector<double>(10, 10), counts);
    std::vector<double> g = count_up(10);
    for (double x : count_up(10, 10)) g.push_back(x);
    group(sf, "G", tb, 10, g).rel(1, linear(sf, "GCAL", {1, 2}, {0, 0}, V).nr());
    std::vector<double> g2 = count_up(20);
    for (double x : count_up(20, 0, 2)) g2.push_back(x);
    group(sf, "G2", tb2, 20, g2).rel(1, linear(sf, "G2CAL", {1, 1}, {0, 0}, V).nr());
    return sf;
}

fx::Shotfile reference_file(const std::string &diag, std::vector<std::vector<double>> bases) {
    fx::Shotfile sf(diag, 12345);
    for (std::size_t i = 0; i < bases.size(); ++i) times(sf, "T" + std::to_string(i + 1), bases[i]);
    return sf;
}

// Fixed-width names, as a Fortran character array holds them.
std::string slots(std::initializer_list<const char *> names, std::size_t width = 8) {
    std::string s;
    for (const char *n : names) {
        std::string f(n);
        f.resize(width, ' ');
        s += f;
    }
    return s;
}

template <class T> struct Got {
    int ier = -1, length = 0;
    std::vector<T> time, data;
    std::string physdim;
    std::array<int, 6> ind{};
    std::vector<T> block(std::size_t b) const {
        const std::size_t cap = time.size();
        return std::vector<T>(data.begin() + static_cast<long>(b * cap),
                              data.begin() + static_cast<long>(b * cap + length));
    }
    std::string unit(std::size_t i, std::size_t w = 8) const {
        return std::string(text_trim(physdim.substr(i * w, w)));
    }
    static std::string text_trim(std::string s) {
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
};

struct Ask {
    std::string names;
    int anzsig;
    double tbeg = 0, tend = 0;
    std::string timebase = "TST";
    int cap = 32;
    std::array<int, 6> ind{};
    bool groups = false;
};

template <class T> Got<T> get(const Ask &a, int shot = 12345) {
    Got<T> g;
    g.time.assign(static_cast<std::size_t>(a.cap), T(-99));
    g.data.assign(static_cast<std::size_t>(a.cap) * 8, T(-99));
    g.physdim.assign(8 * 8, '#');
    g.ind = a.ind;
    g.length = a.cap;
    int ed = 0, anz = a.anzsig;
    T b = static_cast<T>(a.tbeg), e = static_cast<T>(a.tend);
    // The time-base argument on the heap, exactly as long as given.
    std::unique_ptr<char[]> tb(new char[a.timebase.size() + 1]);
    std::memcpy(tb.get(), a.timebase.data(), a.timebase.size());
    const int tbl = static_cast<int>(a.timebase.size());
    if constexpr (std::is_same_v<T, float>) {
        if (a.groups)
            ddgetsgr_(&g.ier, "KYRD", "TST", &shot, &ed, a.names.data(), &b, &e, tb.get(),
                      g.time.data(), g.data.data(), &g.length, g.ind.data(), &anz, g.physdim.data(),
                      4, 3, 8, tbl, 8);
        else
            ddgetsig_(&g.ier, "KYRD", "TST", &shot, &ed, a.names.data(), &b, &e, tb.get(),
                      g.time.data(), g.data.data(), &g.length, &anz, g.physdim.data(), 4, 3, 8, tbl,
                      8);
    } else {
        if (a.groups)
            dddgetsgr_(&g.ier, "KYRD", "TST", &shot, &ed, a.names.data(), &b, &e, tb.get(),
                       g.time.data(), g.data.data(), &g.length, g.ind.data(), &anz,
                       g.physdim.data(), 4, 3, 8, tbl, 8);
        else
            dddgetsig_(&g.ier, "KYRD", "TST", &shot, &ed, a.names.data(), &b, &e, tb.get(),
                       g.time.data(), g.data.data(), &g.length, &anz, g.physdim.data(), 4, 3, 8,
                       tbl, 8);
    }
    return g;
}

template <class T> std::vector<T> vec(std::initializer_list<double> v) {
    std::vector<T> out;
    for (double x : v) out.push_back(static_cast<T>(x));
    return out;
}

class Resample : public ::testing::Test {
  protected:
    ReadSite site;
    void SetUp() override {
        site.put_cache("KYRD/TST12345", own_file().bytes());
        site.put_cache("KYRD/REF12345", reference_file("REF", {{0.25, 0.5, 0.75, 1.0}}).bytes());
        site.put_cache("KYRD/TWO12345",
                       reference_file("TWO", {{0.5, 1.0}, {0.25, 0.5, 0.75}}).bytes());
        site.put_cache("KYRD/CTB12345",
                       reference_file("CTB", {{0.5, 0.75, 1.0, 2.0, 3.0}}).bytes());
    }
};

// ---- the first signal's time base -------------------------------------------------------

TEST_F(Resample, SameTimeBaseNeedsNoInterpolation) {
    const int open_before = open_descriptors();
    Got<float> g = get<float>({slots({"A", "B"}), 2});
    EXPECT_EQ(g.ier, 0);
    EXPECT_EQ(g.length, 10);
    EXPECT_EQ(std::vector<float>(g.time.begin(), g.time.begin() + 10),
              vec<float>({0, .125, .25, .375, .5, .625, .75, .875, 1, 1.125}));
    EXPECT_EQ(g.block(0), vec<float>({1, 3, 5, 7, 9, 11, 13, 15, 17, 19}));
    EXPECT_EQ(g.block(1), vec<float>({100, 101, 102, 103, 104, 105, 106, 107, 108, 109}));
    EXPECT_EQ(g.unit(0), "V");
    EXPECT_EQ(g.unit(1), "A");
    // Blocks are `length` on entry apart; nothing past the values delivered.
    EXPECT_EQ(g.data[10], -99.f);
    // The shotfile is closed again.
    EXPECT_EQ(open_descriptors(), open_before);
}

TEST_F(Resample, OtherTimeBaseIsInterpolated) {
    // C (16 t + 10 at 1/16 s) onto A's times; C has more samples in the
    // window than the room given for A's: its own scratch is its own size.
    Ask a{slots({"A", "B", "C"}), 3};
    a.cap = 10;
    Got<float> g = get<float>(a);
    EXPECT_EQ(g.ier, dd_code(dd::Getsig, 1, W));
    EXPECT_EQ(g.length, 10);
    EXPECT_EQ(g.block(2), vec<float>({10, 12, 14, 16, 18, 20, 22, 24, 26, 28}));
    EXPECT_EQ(g.unit(2), "T");
    Got<double> d = get<double>(a);
    EXPECT_EQ(d.ier, dd_code(dd::Dgetsig, 1, W));
    EXPECT_EQ(d.block(2), vec<double>({10, 12, 14, 16, 18, 20, 22, 24, 26, 28}));
}

// Room for fewer times than the window holds: the time-base read says so,
// nothing is delivered and nothing is written past the room given.
TEST_F(Resample, TooLittleRoomDeliversNothing) {
    Ask a{slots({"A", "C"}), 2};
    a.cap = 4;
    Got<float> g = get<float>(a);
    EXPECT_TRUE(xxsev(g.ier)) << g.ier;
    EXPECT_EQ(g.length, 0);
    for (float t : std::vector<float>(g.time.begin() + 4, g.time.end())) EXPECT_EQ(t, -99.f);
    for (std::size_t i = 0; i < g.data.size(); ++i) EXPECT_EQ(g.data[i], -99.f) << i;
    // No names: nothing read, no code.
    Got<float> none = get<float>({slots({"A"}), 0});
    EXPECT_EQ(none.ier, 0);
    EXPECT_EQ(none.length, 0);
}

TEST_F(Resample, Windows) {
    struct Case {
        double b, e;
        std::vector<float> time, a;
    };
    const Case cases[] = {
        {0.3, 0.6, {.25, .375, .5, .625}, {5, 7, 9, 11}},
        // Beyond the signal's range the window is cut to it.
        {-5, 0.2, {0, .125, .25}, {1, 3, 5}},
        {1.0, 7, {1, 1.125}, {17, 19}},
        // One instant: the nearest sample; C interpolated at its time (the
        // three samples around it are 14, 15, 16 at 0.25, 0.3125, 0.375).
        {0.3, 0.3, {.25}, {5}},
        // An instant beyond the range is moved into it.
        {9, 9, {1.125}, {19}},
    };
    for (const Case &c : cases) {
        Ask a{slots({"A", "C"}), 2, c.b, c.e};
        Got<float> g = get<float>(a);
        EXPECT_EQ(g.ier, dd_code(dd::Getsig, 1, W)) << c.b;
        ASSERT_EQ(g.length, static_cast<int>(c.time.size())) << c.b;
        EXPECT_EQ(std::vector<float>(g.time.begin(), g.time.begin() + g.length), c.time) << c.b;
        EXPECT_EQ(g.block(0), c.a) << c.b;
        for (int i = 0; i < g.length; ++i)
            EXPECT_EQ(g.block(1)[i], 16 * c.time[i] + 10) << c.b << " " << i;
    }
}

// ---- another diagnostic's time base -----------------------------------------------------

TEST_F(Resample, ReferenceOfAnotherDiagnostic) {
    struct Case {
        const char *timebase;
        double b, e;
        int ier;
        std::vector<double> time;
    };
    const Case cases[] = {
        // The whole range common to the reference [0.25, 1] and A [0, 1.125].
        {"REF", 0, 0, 0, {.25, .5, .75, 1}},
        {"REF:T1", 0, 0, 0, {.25, .5, .75, 1}},
        {"REF T1      ", 0.4, 0.8, 0, {.5, .75}},
        // Two time bases: the first one, with a remark.
        {"TWO", 0, 0, dd_code(dd::Dgetsig, 2, W), {.5, 1}},
        {"TWO:T2", 0, 0, 0, {.25, .5, .75}},
        // The common time base: always the whole common range.
        {"CTB", 0.8, 0.9, 0, {.5, .75, 1}},
        // One instant between two reference times: A and C at its nearest.
        {"REF", 0.6, 0.6, 0, {.5}},
    };
    for (const Case &c : cases) {
        Ask a{slots({"A", "C", "B"}), 3, c.b, c.e, c.timebase};
        Got<double> g = get<double>(a);
        EXPECT_EQ(g.ier, c.ier) << c.timebase;
        ASSERT_EQ(g.length, static_cast<int>(c.time.size())) << c.timebase;
        for (int i = 0; i < g.length; ++i) {
            const double t = c.time[static_cast<std::size_t>(i)];
            EXPECT_EQ(g.time[static_cast<std::size_t>(i)], t) << c.timebase;
            EXPECT_EQ(g.block(0)[static_cast<std::size_t>(i)], 16 * t + 1) << c.timebase << i;
            EXPECT_EQ(g.block(1)[static_cast<std::size_t>(i)], 16 * t + 10) << c.timebase << i;
            EXPECT_EQ(g.block(2)[static_cast<std::size_t>(i)], 100 + 8 * t) << c.timebase << i;
        }
    }
    // A missing reference shotfile is reported; nothing is delivered.
    Ask a{slots({"A"}), 1, 0, 0, "XYZ"};
    Got<float> g = get<float>(a);
    EXPECT_EQ(err::routine_of(g.ier), dd::Open);
    EXPECT_TRUE(xxsev(g.ier));
    EXPECT_EQ(g.length, 0);
}

// ---- signals sampled much faster than the reference -----------------------------------

// R: 100001 points 1 us apart; F: 50001 samples about 2 us apart, values
// rising and falling; N: counts on the same time base, the intervals
// varying. Reference times fall between any two samples, those at the ends
// of the pieces the read takes too.
// Resampled onto R they equal one read of all their samples and one
// interpolation, whatever pieces the read takes them in.
TEST(ResampleFast, ManySamplesEqualOneReadAndOneInterpolation) {
    constexpr int reference = 100001;
    ReadSite site;
    fx::Shotfile sf("TST", 12345);
    auto &r = times(sf, "R", steps_of(reference, 1e-6));
    std::vector<double> ft;
    for (int i = 0; i <= 50000; ++i) ft.push_back(i * 2e-6 + (i % 3) * 0.3e-6);
    auto &f = times(sf, "FT", ft);
    signal(sf, "REF", r, count_up(reference)).rel(1, linear(sf, "RCAL", {1}, {0}, V).nr());
    std::vector<double> fv, nv;
    for (int i = 0; i <= 50000; ++i) {
        fv.push_back((i * 7919) % 2003 - 1000);
        nv.push_back(i % 17);
    }
    signal(sf, "F", f, fv).rel(1, linear(sf, "FCAL", {0.5}, {3}, V).nr());
    signal(sf, "N", f, nv, counts);
    site.put_cache("KYRD/TST12345", sf.bytes());

    auto check = [&](auto zero) {
        using T = decltype(zero);
        Got<T> g = get<T>({slots({"REF", "F", "N"}), 3, 0, 0, "TST", reference});
        EXPECT_EQ(g.ier, dd_code(std::is_same_v<T, float> ? dd::Getsig : dd::Dgetsig, 1, W));
        ASSERT_EQ(g.length, reference);
        // The steps by hand: the times and calibrated values of all samples.
        int err = 0, ref = 0, shot = 12345, ed = 0;
        char when[19] = "..................";
        ddopen(&err, "KYRD", "TST", shot, ed, &ref, when);
        ASSERT_EQ(err, 0);
        const int n = static_cast<int>(ft.size()), type = std::is_same_v<T, float> ? 2 : 3;
        std::vector<T> own(ft.size());
        int got = 0;
        ddtbase(&err, ref, "F", 1, n, type, n, own.data(), &got);
        ASSERT_EQ(got, n);
        for (const char *name : {"F", "N"}) {
            SCOPED_TRACE(name);
            std::vector<float> raw(ft.size());
            int k1 = 1, k2 = n, tp = 2, lbuf = n, rlen = 0, ncal = 0;
            char dim[8];
            ddccsgnl_(&err, &ref, name, &k1, &k2, &tp, &lbuf, raw.data(), &rlen, &ncal, dim, 1, 8);
            ASSERT_EQ(rlen, n);
            std::vector<T> want(reference), v(raw.begin(), raw.end());
            if constexpr (std::is_same_v<T, float>)
                ddinterpol(own.data(), v.data(), n, g.time.data(), want.data(), reference);
            else
                dddinterpol(own.data(), v.data(), n, g.time.data(), want.data(), reference);
            EXPECT_EQ(g.block(name[0] == 'F' ? 1 : 2), want);
        }
        int cerr = 0;
        ddclose(&cerr, ref);
    };
    check(0.0f);
    // In double precision the counts are read as floats and widened, the
    // same values as above.
    check(0.0);
}

// ---- counts, codes, groups ----------------------------------------------------------------

TEST_F(Resample, CountsAsRates) {
    Got<float> f = get<float>({slots({"CNT"}), 1});
    Got<double> d = get<double>({slots({"CNT"}), 1});
    // 10 counts every 1/8 s; "no calibration of data" remains.
    for (auto ier : {f.ier, d.ier}) EXPECT_EQ(ier, dd_code(dd::Csgnl, 3, W));
    EXPECT_EQ(f.block(0), std::vector<float>(10, 80));
    EXPECT_EQ(d.block(0), std::vector<double>(10, 80));
    EXPECT_EQ(f.unit(0), "cnts/s");
    EXPECT_EQ(d.unit(0), "cnts/s");
}

TEST_F(Resample, MostSevereCodeIsKept) {
    // A failed signal (its range is not found), then a remark on a raw one,
    // then the different time bases: the failure stays.
    Got<float> g = get<float>({slots({"A", "NOSUCH", "U", "C"}), 4});
    EXPECT_EQ(g.ier, dd_code(dd::Trange, 3));
    EXPECT_EQ(g.block(0), vec<float>({1, 3, 5, 7, 9, 11, 13, 15, 17, 19}));
    EXPECT_EQ(g.block(2), vec<float>({7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    EXPECT_EQ(g.block(3)[1], 12.f);
    Got<float> w = get<float>({slots({"A", "U"}), 2});
    EXPECT_EQ(w.ier, dd_code(dd::Csgnl, 3, W));
    // The first signal missing: nothing to deliver.
    Got<float> m = get<float>({slots({"NOSUCH", "A"}), 2});
    EXPECT_TRUE(xxsev(m.ier));
    EXPECT_EQ(m.length, 0);
    Got<float> o = get<float>({slots({"A"}), 1}, 4711);
    EXPECT_EQ(err::routine_of(o.ier), dd::Open);
    EXPECT_EQ(o.length, 0);
}

TEST_F(Resample, Groups) {
    Ask a{slots({"G", "G2"}), 2};
    a.groups = true;
    a.ind = {0, 0, 0, 2, 1, 1};
    Got<float> g = get<float>(a);
    EXPECT_EQ(g.ier, dd_code(dd::Getsgr, 1, W));
    EXPECT_EQ(g.length, 10);
    // Every channel of G, its sizes written back; channel 2 of G2 interpolated.
    EXPECT_EQ(g.ind, (std::array<int, 6>{2, 1, 1, 2, 1, 1}));
    EXPECT_EQ(g.block(0), vec<float>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(g.block(1), vec<float>({20, 22, 24, 26, 28, 30, 32, 34, 36, 38}));
    EXPECT_EQ(g.block(2), vec<float>({0, 4, 8, 12, 16, 20, 24, 28, 32, 36}));
    EXPECT_EQ(g.unit(0), "V");
    EXPECT_EQ(g.unit(1), "V");
    a.ind = {1, 1, 1, 2, 1, 1};
    Got<double> d = get<double>(a);
    EXPECT_EQ(d.ier, dd_code(dd::Dgetsgr, 1, W));
    EXPECT_EQ(d.block(0), vec<double>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(d.block(1), vec<double>({0, 4, 8, 12, 16, 20, 24, 28, 32, 36}));
}

TEST_F(Resample, PlainForms) {
    std::vector<float> t(10), d(30);
    int ier = -1, length = 10;
    char dims[] = "xxxxxxxxxxxxxxxxxx"; // three slots of six
    EXPECT_EQ(ddgetsig(&ier, "KYRD", "TST", 12345, 0, "A  B  C  ", 0.f, 0.f, "TST", t.data(),
                       d.data(), &length, 3, dims),
              dd_code(dd::Getsig, 1, W));
    EXPECT_EQ(length, 10);
    EXPECT_EQ(d[9], 19.f);
    EXPECT_EQ(d[19], 109.f);
    EXPECT_EQ(d[29], 28.f);
    EXPECT_STREQ(dims, "V     A     T     ");
    std::vector<double> td(10), dd2(20);
    int ind[6] = {1, 1, 1, 2, 1, 1};
    length = 10;
    char gd[] = "xxxxxxxxxxxx";
    EXPECT_EQ(dddgetsgr(&ier, "KYRD", "TST", 12345, 0, "G G2", 0, 0, "TST", td.data(), dd2.data(),
                        &length, ind, 2, gd),
              dd_code(dd::Dgetsgr, 1, W));
    EXPECT_EQ(dd2[19], 36.0);
    std::vector<float> tg(10), dg(20);
    length = 10;
    int gi[3] = {0, 0, 0};
    char g1[] = "xxxx";
    EXPECT_EQ(ddgetsgr(&ier, "KYRD", "TST", 12345, 0, "G", 0, 0, "TST", tg.data(), dg.data(),
                       &length, gi, 1, g1),
              0);
    EXPECT_EQ(dg[19], 38.f);
    std::vector<double> ts(10), ds(10);
    length = 10;
    EXPECT_EQ(dddgetsig(&ier, "KYRD", "TST", 12345, 0, "B", 0, 0, "REF", ts.data(), ds.data(),
                        &length, 1, g1),
              0);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(ds[3], 108.0);
}

// ---- the building blocks ----------------------------------------------------------------

class Blocks : public ::testing::Test {
  protected:
    OpenedShotfile file{own_file()};
    int ref = file.diaref();
};

TEST_F(Blocks, Interpolation) {
    const float xa[] = {1, 2, 4}, ya[] = {10, 20, 0};
    const float xn[] = {0, 1, 1.5, 3, 4, 5};
    float yn[6];
    ddinterpol(xa, ya, 3, xn, yn, 6);
    EXPECT_EQ(std::vector<float>(yn, yn + 6), vec<float>({10, 10, 15, 10, 0, 0}));
    const double xd[] = {1, 2, 4}, yd[] = {10, 20, 0}, nd[] = {0, 1.25, 6};
    double od[3];
    dddinterpol(xd, yd, 3, nd, od, 3);
    EXPECT_EQ(std::vector<double>(od, od + 3), vec<double>({10, 12.5, 0}));
    // No input points (a failed read): the output stays as it was.
    float keep[2] = {-1, -2};
    ddinterpol(xa, ya, 0, xn, keep, 2);
    EXPECT_EQ(keep[0], -1.f);
    EXPECT_EQ(keep[1], -2.f);
    ddinterpol(xa, ya, 3, xn, keep, 0);
    EXPECT_EQ(keep[0], -1.f);
}

TEST_F(Blocks, ReadAndResampleOneSignal) {
    struct Case {
        std::vector<float> h_time;
        float t;
        float want;
    };
    // K is 10 everywhere: one value between the samples read is 10, also
    // between samples on both sides of t = 0, and at an instant past them.
    const Case cases[] = {
        {{1, 2}, 1.9f, 10}, {{-1, 1}, 0, 10}, {{1, 2, 3}, 7, 10}, {{1, 2, 3}, 2.5f, 10}};
    for (const Case &c : cases) {
        int err = -1, hlen = -1;
        const int n = static_cast<int>(c.h_time.size());
        std::vector<float> h(static_cast<std::size_t>(n));
        float data = -1;
        char dim[8];
        ddrqdata(&err, ref, "K", 3, 2 + n, nullptr, 2, n, 1, &data, h.data(), &c.t, c.h_time.data(),
                 &hlen, 1, dim, 1, sizeof dim);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(hlen, n);
        EXPECT_EQ(data, c.want) << c.t;
        EXPECT_EQ(std::string(dim, 8), "V       ");
    }
    // Mode 2 onto every reference time; mode 0 reads only.
    const float h_time[] = {0, 1}, ref_times[] = {-1, 0.5f, 2};
    float h[2], data[3] = {-7, -7, -7};
    int err = -1, hlen = 0;
    char dim[6];
    ddrqdata(&err, ref, "A", 1, 2, nullptr, 2, 2, 2, data, h, ref_times, h_time, &hlen, 3, dim, 1,
             sizeof dim);
    EXPECT_EQ(std::vector<float>(data, data + 3), vec<float>({1, 2, 3}));
    data[0] = -7;
    ddrqdata(&err, ref, "A", 1, 2, nullptr, 2, 2, 0, data, h, ref_times, h_time, &hlen, 3, dim, 1,
             sizeof dim);
    EXPECT_EQ(data[0], -7.f);
    EXPECT_EQ(h[1], 3.f);
    // A group channel, counts in double precision, a failed read.
    const int ind[3] = {2, 1, 1};
    double dh[2], dt[2] = {0, 1}, dd0[1] = {-7};
    dddrqdata(&err, ref, "G", 1, 2, ind, 3, 2, 0, dd0, dh, dt, dt, &hlen, 1, dim, 1, sizeof dim);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(dh[1], 22.0);
    dddrqdata(&err, ref, "CNT", 1, 2, nullptr, 3, 2, 0, dd0, dh, dt, dt, &hlen, 1, dim, 3,
              sizeof dim);
    EXPECT_EQ(err, dd_code(dd::Csgnl, 3, W));
    EXPECT_EQ(dh[0], 80.0);
    EXPECT_EQ(std::string(dim, 6), "cnts/s");
    double before = dd0[0];
    dddrqdata(&err, ref, "NOSUCH", 1, 2, nullptr, 3, 2, 2, dd0, dh, dt, dt, &hlen, 1, dim, 6,
              sizeof dim);
    EXPECT_EQ(err, dd_code(dd::Ccsgnl, 2));
    EXPECT_EQ(hlen, 0);
    EXPECT_EQ(dd0[0], before);
}

} // namespace
} // namespace sfkit::test
