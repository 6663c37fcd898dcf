// Resampled reads: several signals (or channels of signal groups) of one
// shotfile read calibrated in one call and delivered on one time axis, the
// time base of the first signal or one of another diagnostic's shotfile,
// within a time window; signals on another time base are interpolated
// linearly onto it. Also the building blocks: one signal read and resampled
// (ddrqdata) and the linear interpolation (ddinterpol), in both precisions.
#include "read/entry.hpp"

#include "common/text.hpp"
#include "container/format.hpp"
#include "container/xfer.hpp"
#include "site/paths.hpp"

#include <sfkit/errors.h>
#include <sfkit/read.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace dd = sfkit::err::dd;

namespace sfkit::read {
namespace {

// ddgetsig, ddgetsgr and their double forms share their rows.
namespace rows = dd::getsig;
static_assert(dd::getsgr::no_memory == rows::no_memory &&
              dd::dgetsig::no_memory == rows::no_memory &&
              dd::dgetsgr::no_memory == rows::no_memory &&
              dd::getsgr::diaref_illegal == rows::diaref_illegal &&
              dd::dgetsig::diaref_illegal == rows::diaref_illegal &&
              dd::dgetsgr::diaref_illegal == rows::diaref_illegal &&
              dd::getsgr::different_timebases == rows::different_timebases &&
              dd::dgetsig::different_timebases == rows::different_timebases &&
              dd::dgetsgr::different_timebases == rows::different_timebases &&
              dd::getsgr::several_timebases == rows::several_timebases &&
              dd::dgetsig::several_timebases == rows::several_timebases &&
              dd::dgetsgr::several_timebases == rows::several_timebases);

using namespace sfkit::container;

// ---- interpolation ---------------------------------------------------------------------

// y at each of the nn output times from the na input points, both time
// arrays ascending: linear between the input points around it, the first or
// last input value outside them. No input points leave the output as it is.
template <class T>
void interpolate(const T *xa, const T *ya, std::int64_t na, const T *xn, T *yn, std::int64_t nn) {
    if (xa == nullptr || ya == nullptr || xn == nullptr || yn == nullptr || na <= 0) return;
    // The first input point not before the output time; it only moves on.
    std::int64_t j = 0;
    for (std::int64_t i = 0; i < nn; ++i) {
        const T x = xn[i];
        while (j < na && x > xa[j]) ++j;
        if (j == na) {
            yn[i] = ya[na - 1];
        } else if (j == 0) {
            yn[i] = ya[0];
        } else {
            const T w = (x - xa[j - 1]) / (xa[j] - xa[j - 1]);
            yn[i] = w * ya[j] + (1 - w) * ya[j - 1];
        }
    }
}

// ---- the precisions ----------------------------------------------------------------------

template <class T> struct Prec;
template <> struct Prec<float> {
    static constexpr std::int32_t type = xfer::user::float32;
    static int trange(int *e, int ref, const char *n, float *b, float *t, int *ns, int *np) {
        return ddtrange(e, ref, n, b, t, ns, np);
    }
    static int tindex(int *e, int ref, const char *n, float t1, float t2, int *k1, int *k2) {
        return ddtindex(e, ref, n, t1, t2, k1, k2);
    }
};
template <> struct Prec<double> {
    static constexpr std::int32_t type = xfer::user::float64;
    static int trange(int *e, int ref, const char *n, double *b, double *t, int *ns, int *np) {
        return dddtrange(e, ref, n, b, t, ns, np);
    }
    static int tindex(int *e, int ref, const char *n, double t1, double t2, int *k1, int *k2) {
        return dddtindex(e, ref, n, t1, t2, k1, k2);
    }
};

// ---- one signal read and resampled --------------------------------------------------------

// How ddrqdata delivers: the samples read only, one value at the first
// reference time, or every reference time.
enum Mode : std::int32_t { direct = 0, single = 1, linear = 2 };

constexpr std::string_view counts_text = "counts", rate_text = "cnts/s";
constexpr std::uint8_t counts_need_float = dd::ccsgnl::user_type_must_float;
static_assert(counts_need_float == dd::ccxsig::user_type_must_float);

template <class T>
std::int32_t rqdata(std::int32_t diaref, std::string_view name, std::int32_t k1, std::int32_t k2,
                    const std::int32_t *ind, std::int32_t tp, std::int32_t leng, std::int32_t mode,
                    T *data, T *h_data, const T *time, const T *h_time, std::int32_t *h_length,
                    std::int32_t length, char *physdim, std::size_t physdim_room, bool log = true) {
    const bool whole = ind == nullptr || (ind[0] == 0 && ind[1] == 0 && ind[2] == 0);
    const int name_l = static_cast<int>(name.size());
    const int dim_l = static_cast<int>(physdim_room);
    std::int32_t err = 0, ncal = 0, rlen = 0;
    auto read = [&](std::int32_t type, void *out) {
        if (whole)
            ddccsgnl_(&err, &diaref, name.data(), &k1, &k2, &type, &leng, out, &rlen, &ncal,
                      physdim, name_l, dim_l);
        else
            ddccxsig_(&err, &diaref, name.data(), &k1, &k2, ind, &type, &leng, out, &rlen, &ncal,
                      physdim, name_l, dim_l);
    };
    read(tp, h_data);
    // Counts become rates in single precision only: read as REAL and widen.
    if constexpr (std::is_same_v<T, double>) {
        const std::uint8_t routine = whole ? dd::Ccsgnl : dd::Ccxsig;
        if (err == err::make(err::Pack::Read, routine, counts_need_float) && leng > 0) {
            std::vector<float> v(static_cast<std::size_t>(leng));
            read(xfer::user::float32, v.data());
            if (h_data != nullptr)
                std::copy(v.begin(), v.begin() + std::clamp(rlen, 0, leng), h_data);
        }
    }
    put(h_length, rlen);
    if (physdim != nullptr && physdim_room >= counts_text.size() &&
        std::string_view(physdim, counts_text.size()) == counts_text)
        std::memcpy(physdim, rate_text.data(), rate_text.size());
    if (err != 0 && log) log_code(err, "ddrqdata");
    if (mode == single)
        interpolate(h_time, h_data, rlen, time, data, std::min<std::int64_t>(length, 1));
    else if (mode != direct)
        interpolate(h_time, h_data, rlen, time, data, length);
    return err;
}

// ---- the resampled read ------------------------------------------------------------------

// The code of a read that goes on after failures: the most severe one met
// (the later of two equally severe ones), so a failure is never covered by a
// later remark.
class Worst {
  public:
    void keep(std::int32_t code) {
        if (code == 0) return;
        if (code_ == 0 || err::severity_of(code) <= err::severity_of(code_)) code_ = code;
    }
    std::int32_t code() const { return code_; }

  private:
    std::int32_t code_ = 0;
};

// A fixed-width text argument: `count` slots of `width` characters.
struct Slots {
    const char *base;
    std::size_t width;
    // The content of slot i: up to a NUL, without trailing blanks.
    std::string at(std::size_t i) const {
        if (base == nullptr || width == 0) return {};
        return std::string(text::trim_right(text::until_nul({base + i * width, width})));
    }
};
struct OutSlots {
    char *base;
    std::size_t width;
    char *at(std::size_t i) const { return base == nullptr ? nullptr : base + i * width; }
};

// The reference time base argument: a diagnostic in characters 1 to 3 and,
// after one separator, a time base object in characters 5 to 12 (blanks
// select the shotfile's time base); characters past the argument are blanks.
struct Reference {
    std::string diag, object;
};
Reference reference_of(std::string_view arg) {
    auto field = [&](std::size_t from, std::size_t len) {
        std::string s(len, ' ');
        for (std::size_t k = 0; k < len && from + k < arg.size(); ++k) {
            const char ch = arg[from + k];
            if (ch == '\0') break;
            s[k] = ch;
        }
        return std::string(text::trim_right(s));
    };
    return {paths::upper(field(0, 3)), field(4, max_name)};
}

// Common time base: its window is always the whole range common to both.
constexpr std::string_view common_time_base = "CTB";
constexpr std::string_view official_experiment = "KYRD";

// A shotfile opened by the read itself, closed when the read ends however it
// ends; close() reports the close.
class Opened {
  public:
    Opened() = default;
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;
    ~Opened() { close(); }
    std::int32_t *handle() { return &diaref_; }
    std::int32_t diaref() const { return diaref_; }
    std::int32_t close() {
        std::int32_t e = 0;
        if (diaref_ != 0) ddclose_(&e, &diaref_);
        diaref_ = 0;
        return e;
    }

  private:
    std::int32_t diaref_ = 0;
};

template <class T> struct Window { T begin, end; };

// One requested signal or group channel and where its values go.
struct Target {
    std::string name;
    std::array<std::int32_t, 3> ind{0, 0, 0}; // 0, 0, 0: a signal (or a whole group's read)
    std::size_t block;                        // its block of `data`
    char *physdim;
};

template <class T> class Resampler {
  public:
    Resampler(std::uint8_t routine, const char *label, bool groups, std::int32_t capacity, T *time,
              T *data, std::size_t physdim_room)
        : routine_(routine), label_(label), groups_(groups), cap_(capacity), time_(time),
          data_(data), room_(physdim_room) {}

    Worst ier;
    std::int32_t length = 0;
    bool resampled = false;

    void fail(std::int32_t code, const char *what) {
        log_code(code, what);
        ier.keep(code);
    }
    // Keeps an inner routine's code; false when it is an error.
    bool inner(std::int32_t code) {
        if (code == 0) return true;
        fail(code, label_);
        return !xxsev(code);
    }
    void warn(std::uint8_t number) {
        const std::int32_t code =
            err::make(err::Pack::Read, routine_, number, err::Severity::Warning);
        fail(code, label_);
    }
    void malloc_failed() { fail(err::make(err::Pack::Read, routine_, rows::no_memory), label_); }

    // The targets of the requested names: a signal each, or a group's
    // channel or all its channels (their sizes written back into `ind`).
    std::vector<Target> targets(int sfid, const Slots &names, std::size_t count, std::int32_t *ind,
                                const OutSlots &physdim) {
        std::vector<Target> out;
        std::size_t block = 0;
        for (std::size_t i = 0; i < count; ++i) {
            Target t{names.at(i), {0, 0, 0}, block, physdim.at(i)};
            if (!groups_) {
                out.push_back(t);
                ++block;
                continue;
            }
            std::int32_t *gi = ind != nullptr ? ind + 3 * i : nullptr;
            std::array<std::int32_t, 3> size{1, 1, 1};
            if (auto h = header_by_name(sfid, t.name); h && h->type() == SIG_GROUP)
                size = {h->get(signal::index_2), h->get(signal::index_3), h->get(signal::index_4)};
            bool one = gi != nullptr;
            for (std::size_t k = 0; k < 3 && one; ++k) one = gi[k] >= 1 && gi[k] <= size[k];
            if (one) {
                t.ind = {gi[0], gi[1], gi[2]};
                out.push_back(t);
                ++block;
                continue;
            }
            if (gi != nullptr) std::copy(size.begin(), size.end(), gi);
            for (std::int32_t i2 = 1; i2 <= size[0]; ++i2)
                for (std::int32_t i3 = 1; i3 <= size[1]; ++i3)
                    for (std::int32_t i4 = 1; i4 <= size[2]; ++i4) {
                        t.ind = {i2, i3, i4};
                        t.block = block++;
                        out.push_back(t);
                    }
        }
        return out;
    }

    // Reads a target's samples k1..k2 into its block, or into `values` and on
    // through `mode` onto the reference times.
    void read(std::int32_t diaref, const Target &t, std::int32_t k1, std::int32_t k2, Mode mode,
              T *values, std::int32_t room, const T *times) {
        std::int32_t got = 0;
        T *block = data_ + t.block * static_cast<std::size_t>(cap_);
        const std::int32_t code =
            rqdata<T>(diaref, t.name, k1, k2, groups_ ? t.ind.data() : nullptr, Prec<T>::type,
                      mode == direct ? cap_ : room, mode, block, mode == direct ? block : values,
                      time_, times, &got, length, t.physdim, room_);
        ier.keep(code);
        if (mode == direct && length == 0) length = got;
    }

    // The range of `name`: first and last time and its number of samples.
    bool range(std::int32_t diaref, const std::string &name, Window<T> &w, std::int32_t &steps) {
        std::int32_t e = 0, pre = 0;
        Prec<T>::trange(&e, diaref, name.c_str(), &w.begin, &w.end, &steps, &pre);
        return inner(e);
    }
    bool index(std::int32_t diaref, const std::string &name, const Window<T> &w, std::int32_t &k1,
               std::int32_t &k2) {
        std::int32_t e = 0;
        Prec<T>::tindex(&e, diaref, name.c_str(), w.begin, w.end, &k1, &k2);
        return inner(e);
    }
    // Times k1..k2 of `name` into `out` (room for `room`); their number.
    bool times(std::int32_t diaref, const std::string &name, std::int32_t k1, std::int32_t k2,
               std::int32_t room, T *out, std::int32_t &got) {
        std::int32_t e = 0;
        ddtbase(&e, diaref, name.c_str(), k1, k2, Prec<T>::type, room, out, &got);
        return inner(e);
    }

    // The samples of `name` around the reference times: those nearest to the
    // first and last of them (within the signal) and one more on each side,
    // so that every reference time inside the signal lies between samples
    // read.
    struct Span {
        std::int32_t k1, k2;
    };
    std::optional<Span> span_of(std::int32_t diaref, const std::string &name) {
        Window<T> own{};
        std::int32_t steps = 0, k1 = 0, k2 = 0;
        if (length <= 0 || !range(diaref, name, own, steps)) return std::nullopt;
        auto inside = [&own](T t) { return std::max(own.begin, std::min(t, own.end)); };
        Window<T> span{inside(time_[0]), inside(time_[length - 1])};
        span.end = std::max(span.end, span.begin);
        if (!index(diaref, name, span, k1, k2)) return std::nullopt;
        k1 = std::max(k1 - 1, 1);
        k2 = std::max(k1, std::min(k2 + 1, steps));
        return Span{k1, k2};
    }

    // Samples taken at a time: scratch that stays in the cache however many
    // samples a signal has.
    static constexpr std::int32_t block_samples = 1 << 14;

    // A target on a time base of its own: its times and values read block by
    // block over its span and interpolated onto the reference times as they
    // come, with the last sample of a block kept in front of the next. The
    // values are those of one read of the whole span and one interpolation.
    void resample(std::int32_t diaref, const Target &t) {
        const auto span = span_of(diaref, t.name);
        if (!span) return;
        if (length <= 1) return read_single(diaref, t, *span);
        T *out = data_ + t.block * static_cast<std::size_t>(cap_);
        std::vector<T> xs(block_samples + 1), ys(block_samples + 1);
        bool have_prev = false, logged = false;
        std::int64_t i = 0;
        for (std::int32_t a = span->k1; a <= span->k2 && i < length;) {
            const std::int32_t b = static_cast<std::int32_t>(
                std::min<std::int64_t>(span->k2, std::int64_t{a} + block_samples - 1));
            const std::int32_t count = b - a + 1;
            std::int32_t got_t = 0, got_v = 0;
            if (!times(diaref, t.name, a, b, count, xs.data() + 1, got_t)) return;
            const std::int32_t code =
                rqdata<T>(diaref, t.name, a, b, groups_ ? t.ind.data() : nullptr, Prec<T>::type,
                          count, direct, nullptr, ys.data() + 1, nullptr, nullptr, &got_v, length,
                          t.physdim, room_, !logged);
            if (code != 0) {
                ier.keep(code);
                logged = true;
                if (xxsev(code)) return;
            }
            const std::int64_t n = std::min(got_t, got_v);
            if (n <= 0) return;
            const bool last = b == span->k2 || n < count;
            const T *x = xs.data() + (have_prev ? 0 : 1), *y = ys.data() + (have_prev ? 0 : 1);
            const std::int64_t nx = n + (have_prev ? 1 : 0);
            // Every output time left lies after the kept sample.
            std::int64_t j = have_prev ? 1 : 0;
            for (; i < length; ++i) {
                const T at = time_[i];
                while (j < nx && at > x[j]) ++j;
                if (j == nx) {
                    if (!last) break;
                    out[i] = y[nx - 1];
                } else if (j == 0) {
                    out[i] = y[0];
                } else {
                    const T w = (at - x[j - 1]) / (x[j] - x[j - 1]);
                    out[i] = w * y[j] + (1 - w) * y[j - 1];
                }
            }
            if (last) return;
            xs[0] = x[nx - 1];
            ys[0] = y[nx - 1];
            have_prev = true;
            a = b + 1;
        }
    }

    // One reference time: the samples around it read whole (a few) and one
    // value interpolated.
    void read_single(std::int32_t diaref, const Target &t, const Span &span) {
        const std::size_t n = static_cast<std::size_t>(span.k2 - span.k1 + 1);
        // The span comes from the target's time base; room is made for it
        // only when its file could hold that many samples.
        if (!holds_span(diaref, t, n)) return malloc_failed();
        std::vector<T> own_times, values;
        try {
            own_times.resize(n);
            values.resize(n);
        } catch (const std::bad_alloc &) {
            return malloc_failed();
        }
        std::int32_t got = 0;
        if (!times(diaref, t.name, span.k1, span.k2, static_cast<std::int32_t>(n), own_times.data(),
                   got))
            return;
        read(diaref, t, span.k1, span.k1 + got - 1, single, values.data(), got, own_times.data());
    }

    // Whether the file of the target could hold n samples of it: the span's
    // reads lower it to the samples stored, but its room is made first.
    bool holds_span(std::int32_t diaref, const Target &t, std::uint64_t n) const {
        const descr::diag_descr *d = descr::lookup(diaref);
        auto h = d != nullptr ? header_by_name(d->sfid, t.name) : std::nullopt;
        if (!h) return false;
        const std::uint64_t stored = element_length(h->get(signal::data_format));
        auto bytes = mul_add(n, std::max<std::uint64_t>(stored, 1), 0);
        return bytes && *bytes <= container::mapped_length(d->sfid);
    }

    // The object number of the time base of `name`, when it has one.
    static std::optional<std::uint16_t> timebase_nr(int sfid, const std::string &name) {
        auto h = header_by_name(sfid, name);
        if (!h) return std::nullopt;
        auto tb = first_related(Object{sfid, *h}, TIME_BASE);
        if (!tb) return std::nullopt;
        return tb->h.nr();
    }

    // The window in the first signal's range [s1, s2].
    static Window<T> own_window(T tbeg, T tend, const Window<T> &s) {
        Window<T> w{tbeg, tend};
        if (tbeg == 0 && tend == 0) return s;
        if (w.begin == w.end) w.begin = w.end = std::clamp(w.begin, s.begin, s.end);
        w.begin = std::max(w.begin, s.begin);
        w.end = std::max(w.end, w.begin);
        w.end = std::min(w.end, s.end);
        return w;
    }
    // The window in the ranges of the reference [r1, r2] and the first signal [s1, s2].
    static Window<T> common_window(T tbeg, T tend, const Window<T> &r, const Window<T> &s,
                                   bool whole) {
        if (whole || (tbeg == 0 && tend == 0))
            return {std::max(s.begin, r.begin), std::min(r.end, s.end)};
        Window<T> w{tbeg, tend};
        if (w.begin == w.end) {
            T p = w.begin;
            if (p < r.begin) p = r.begin;
            if (p < s.begin) p = s.begin;
            if (p > r.end) p = r.end;
            if (p > s.end) p = s.end;
            w.begin = w.end = p;
        }
        w.begin = std::max({w.begin, r.begin, s.begin});
        w.end = std::min({w.end, r.end, s.end});
        return w;
    }

    // The reference time base in this shotfile: that of the first signal.
    void same_file(std::int32_t diaref, int sfid, const std::vector<Target> &all, T tbeg, T tend) {
        const std::string &first = all.front().name;
        const auto reference = timebase_nr(sfid, first);
        Window<T> s{};
        std::int32_t steps = 0, k1 = 0, k2 = 0, got = 0;
        if (!range(diaref, first, s, steps)) return;
        const Window<T> w = own_window(tbeg, tend, s);
        if (!index(diaref, first, w, k1, k2)) return;
        if (!times(diaref, first, k1, k2, cap_, time_, got)) return;
        length = got;
        for (const Target &t : all) {
            const auto own = timebase_nr(sfid, t.name);
            if (own && own == reference) {
                read(diaref, t, k1, k2, direct, nullptr, 0, nullptr);
                continue;
            }
            resampled = true;
            resample(diaref, t);
        }
    }

    // The reference time base in another diagnostic's shotfile of the same shot.
    void other_file(std::int32_t diaref, std::int32_t shot, const Reference &ref,
                    const std::vector<Target> &all, T tbeg, T tend) {
        std::int32_t e = 0, ref_shot = shot, ed = 0;
        Opened file;
        char when[descr::time_text_len + 1] = {};
        const std::string exp(official_experiment);
        ddopen_(&e, exp.c_str(), ref.diag.c_str(), &ref_shot, &ed, file.handle(), when,
                static_cast<int>(exp.size()), static_cast<int>(ref.diag.size()),
                static_cast<int>(descr::time_text_len));
        if (!inner(e) || file.diaref() == 0) return;
        on_reference(diaref, file.diaref(), ref, all, tbeg, tend);
        inner(file.close());
    }

    void on_reference(std::int32_t diaref, std::int32_t ref_diaref, const Reference &ref,
                      const std::vector<Target> &all, T tbeg, T tend) {
        std::string tb = ref.object;
        if (tb.empty()) {
            const int ref_sfid = ww_get_sfid(ref_diaref);
            int found = 0;
            for (unsigned nr = 1; auto h = header_by_nr(ref_sfid, nr); ++nr) {
                if (h->type() != TIME_BASE) continue;
                if (found++ == 0) tb = std::string(text::trim_right(h->name()));
            }
            if (found > 1) warn(rows::several_timebases);
        }
        const std::string &first = all.front().name;
        Window<T> r{}, s{};
        std::int32_t steps = 0, ref_steps = 0, k1 = 0, k2 = 0, got = 0;
        if (!range(ref_diaref, tb, r, ref_steps) || !range(diaref, first, s, steps)) return;
        const Window<T> w = common_window(tbeg, tend, r, s, ref.diag == common_time_base);
        if (!index(ref_diaref, tb, w, k1, k2)) return;
        if (!times(ref_diaref, tb, k1, k2, cap_, time_, got)) return;
        length = got;
        for (const Target &t : all) resample(diaref, t);
    }

  private:
    std::uint8_t routine_;
    const char *label_;
    bool groups_;
    std::int32_t cap_;
    T *time_, *data_;
    std::size_t room_;
};

// The arguments of one resampled read.
template <class T> struct Request {
    std::uint8_t routine;
    const char *label;
    bool groups;
    std::string_view exp, diag;
    std::int32_t shot, ed;
    Slots names;
    T tbeg, tend;
    std::string_view timebase;
    T *time, *data;
    std::int32_t *length;
    std::int32_t *ind;
    std::int32_t anzsig;
    OutSlots physdim;
};

template <class T> std::int32_t get_signals(int *ier, const Request<T> &q) noexcept {
    put(ier, 0);
    try {
        const std::int32_t cap = std::max(arg(q.length), 0);
        put(q.length, 0);
        Resampler<T> rs(q.routine, q.label, q.groups, cap, q.time, q.data, q.physdim.width);
        std::int32_t e = 0, shot = q.shot, ed = q.ed;
        Opened file;
        char when[descr::time_text_len + 1] = {};
        ddopen_(&e, q.exp.data(), q.diag.data(), &shot, &ed, file.handle(), when,
                static_cast<int>(q.exp.size()), static_cast<int>(q.diag.size()),
                static_cast<int>(descr::time_text_len));
        const std::int32_t diaref = file.diaref();
        if (e != 0) {
            rs.fail(e, q.label);
            if (xxsev(e)) {
                put(ier, rs.ier.code());
                return rs.ier.code();
            }
        }
        const int sfid = ww_get_sfid(diaref);
        if (sfid < 0) {
            rs.fail(err::make(err::Pack::Read, q.routine, rows::diaref_illegal), "ww_get_sfid");
        } else if (q.anzsig > 0) {
            const auto all =
                rs.targets(sfid, q.names, static_cast<std::size_t>(q.anzsig), q.ind, q.physdim);
            const Reference ref = reference_of(q.timebase);
            const std::string own = paths::upper(text::trim_right(q.diag));
            // A blank diagnostic names the shotfile's own.
            if (!ref.diag.empty() && ref.diag != own)
                rs.other_file(diaref, shot, ref, all, q.tbeg, q.tend);
            else
                rs.same_file(diaref, sfid, all, q.tbeg, q.tend);
        }
        if (const std::int32_t c = file.close(); c != 0) rs.fail(c, q.label);
        if (rs.resampled)
            rs.ier.keep(err::make(err::Pack::Read, q.routine, rows::different_timebases,
                                  err::Severity::Warning));
        put(q.length, rs.length);
        put(ier, rs.ier.code());
        return rs.ier.code();
    } catch (...) {
        const std::int32_t code = err::make(err::Pack::Read, q.routine, rows::no_memory);
        put(ier, code);
        return code;
    }
}

std::size_t room_of(int len) {
    return len > 0 ? static_cast<std::size_t>(len) : 0;
}

// The plain forms: names and unit texts in `count` equal slots of the
// strings given.
std::size_t slot_of(const char *s, int count) {
    const std::size_t n = text::cstr(s).size();
    return count > 0 ? n / static_cast<std::size_t>(count) : n;
}

} // namespace
} // namespace sfkit::read

using namespace sfkit;
using namespace sfkit::read;

namespace {

template <class T>
int fortran_get(std::uint8_t routine, const char *label, bool groups, int *ier, const char *exp,
                const char *diag, const int *shot, const int *ed, const char *name, const T *tbeg,
                const T *tend, const char *timebase, T *time, T *data, int *length, int *ind,
                const int *anzsig, char *physdim, int exp_l, int diag_l, int name_l, int timebase_l,
                int physdim_l) {
    const Request<T> q{routine,
                       label,
                       groups,
                       text::fortran(exp, exp_l),
                       text::fortran(diag, diag_l),
                       arg(shot),
                       arg(ed),
                       {name, room_of(name_l)},
                       arg(tbeg),
                       arg(tend),
                       text::fortran(timebase, timebase_l),
                       time,
                       data,
                       length,
                       ind,
                       arg(anzsig),
                       {physdim, room_of(physdim_l)}};
    return get_signals(ier, q);
}

template <class T>
int plain_get(std::uint8_t routine, const char *label, bool groups, int *ier, const char *exp,
              const char *diag, int shot, int ed, const char *name, T tbeg, T tend,
              const char *timebase, T *time, T *data, int *length, int *ind, int anzsig,
              char *physdim) {
    const Request<T> q{routine,
                       label,
                       groups,
                       text::cstr(exp),
                       text::cstr(diag),
                       shot,
                       ed,
                       {name, slot_of(name, anzsig)},
                       tbeg,
                       tend,
                       text::cstr(timebase),
                       time,
                       data,
                       length,
                       ind,
                       anzsig,
                       {physdim, slot_of(physdim, anzsig)}};
    return get_signals(ier, q);
}

template <class T>
int rq(int *err, int diaref, const char *g_name, int k1, int k2, const int *ind, int tp, int leng,
       int einwert, T *data, T *h_data, const T *time, const T *h_time, int *h_length, int length,
       char *physdim, int g_name_l, int physdim_l) {
    std::int32_t code = 0;
    try {
        code = rqdata<T>(diaref, text::fortran(g_name, g_name_l), k1, k2, ind, tp, leng, einwert,
                         data, h_data, time, h_time, h_length, length, physdim, room_of(physdim_l));
    } catch (...) {
        code = err::make(err::Pack::Read, dd::Ccsgnl, dd::ccsgnl::no_memory);
    }
    put(err, code);
    return code;
}

} // namespace

extern "C" {

SFKIT_API void ddinterpol(const float *xalt, const float *yalt, int nalt, const float *xneu,
                          float *yneu, int nneu) {
    interpolate(xalt, yalt, nalt, xneu, yneu, nneu);
}
SFKIT_API void dddinterpol(const double *xalt, const double *yalt, int nalt, const double *xneu,
                           double *yneu, int nneu) {
    interpolate(xalt, yalt, nalt, xneu, yneu, nneu);
}

SFKIT_API int ddrqdata(int *err, int diaref, const char *g_name, int k1, int k2, const int *ind,
                       int tp, int leng, int einwert, float *data, float *h_data, const float *time,
                       const float *h_time, int *h_length, int length, char *physdim, int g_name_l,
                       int physdim_l) {
    return rq(err, diaref, g_name, k1, k2, ind, tp, leng, einwert, data, h_data, time, h_time,
              h_length, length, physdim, g_name_l, physdim_l);
}
SFKIT_API int dddrqdata(int *err, int diaref, const char *g_name, int k1, int k2, const int *ind,
                        int tp, int leng, int einwert, double *data, double *h_data,
                        const double *time, const double *h_time, int *h_length, int length,
                        char *physdim, int g_name_l, int physdim_l) {
    return rq(err, diaref, g_name, k1, k2, ind, tp, leng, einwert, data, h_data, time, h_time,
              h_length, length, physdim, g_name_l, physdim_l);
}

SFKIT_API int ddgetsig_(int *ier, const char *exp, const char *diag, int *shot, int *ed,
                        const char *name, float *tbeg, float *tend, const char *timebase,
                        float *time, float *data, int *length, int *anzsig, char *physdim,
                        int exp_l, int diag_l, int name_l, int timebase_l, int physdim_l) {
    return fortran_get<float>(dd::Getsig, "ddgetsig", false, ier, exp, diag, shot, ed, name, tbeg,
                              tend, timebase, time, data, length, nullptr, anzsig, physdim, exp_l,
                              diag_l, name_l, timebase_l, physdim_l);
}
SFKIT_API int ddgetsig(int *ier, const char *exp, const char *diag, int shot, int ed,
                       const char *name, float tbeg, float tend, const char *timebase, float *time,
                       float *data, int *length, int anzsig, char *physdim) {
    return plain_get<float>(dd::Getsig, "ddgetsig", false, ier, exp, diag, shot, ed, name, tbeg,
                            tend, timebase, time, data, length, nullptr, anzsig, physdim);
}

SFKIT_API int ddgetsgr_(int *ier, const char *exp, const char *diag, int *shot, int *ed,
                        const char *name, float *tbeg, float *tend, const char *timebase,
                        float *time, float *data, int *length, int *ind, int *anzsig, char *physdim,
                        int exp_l, int diag_l, int name_l, int timebase_l, int physdim_l) {
    return fortran_get<float>(dd::Getsgr, "ddgetsgr", true, ier, exp, diag, shot, ed, name, tbeg,
                              tend, timebase, time, data, length, ind, anzsig, physdim, exp_l,
                              diag_l, name_l, timebase_l, physdim_l);
}
SFKIT_API int ddgetsgr(int *ier, const char *exp, const char *diag, int shot, int ed,
                       const char *name, float tbeg, float tend, const char *timebase, float *time,
                       float *data, int *length, int *ind, int anzsig, char *physdim) {
    return plain_get<float>(dd::Getsgr, "ddgetsgr", true, ier, exp, diag, shot, ed, name, tbeg,
                            tend, timebase, time, data, length, ind, anzsig, physdim);
}

SFKIT_API int dddgetsig_(int *ier, const char *exp, const char *diag, int *shot, int *ed,
                         const char *name, double *tbeg, double *tend, const char *timebase,
                         double *time, double *data, int *length, int *anzsig, char *physdim,
                         int exp_l, int diag_l, int name_l, int timebase_l, int physdim_l) {
    return fortran_get<double>(dd::Dgetsig, "dddgetsig", false, ier, exp, diag, shot, ed, name,
                               tbeg, tend, timebase, time, data, length, nullptr, anzsig, physdim,
                               exp_l, diag_l, name_l, timebase_l, physdim_l);
}
SFKIT_API int dddgetsig(int *ier, const char *exp, const char *diag, int shot, int ed,
                        const char *name, double tbeg, double tend, const char *timebase,
                        double *time, double *data, int *length, int anzsig, char *physdim) {
    return plain_get<double>(dd::Dgetsig, "dddgetsig", false, ier, exp, diag, shot, ed, name, tbeg,
                             tend, timebase, time, data, length, nullptr, anzsig, physdim);
}

SFKIT_API int dddgetsgr_(int *ier, const char *exp, const char *diag, int *shot, int *ed,
                         const char *name, double *tbeg, double *tend, const char *timebase,
                         double *time, double *data, int *length, int *ind, int *anzsig,
                         char *physdim, int exp_l, int diag_l, int name_l, int timebase_l,
                         int physdim_l) {
    return fortran_get<double>(dd::Dgetsgr, "dddgetsgr", true, ier, exp, diag, shot, ed, name, tbeg,
                               tend, timebase, time, data, length, ind, anzsig, physdim, exp_l,
                               diag_l, name_l, timebase_l, physdim_l);
}
SFKIT_API int dddgetsgr(int *ier, const char *exp, const char *diag, int shot, int ed,
                        const char *name, double tbeg, double tend, const char *timebase,
                        double *time, double *data, int *length, int *ind, int anzsig,
                        char *physdim) {
    return plain_get<double>(dd::Dgetsgr, "dddgetsgr", true, ier, exp, diag, shot, ed, name, tbeg,
                             tend, timebase, time, data, length, ind, anzsig, physdim);
}

} // extern "C"
