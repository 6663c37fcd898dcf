// From seconds to sample indices and back: the samples of a time base nearest
// to two times, the first and last time of a time base, and the trimming of
// the unusable ends of a time array that both rely on.
#include "read/tbase.hpp"

#include "common/text.hpp"
#include "container/format.hpp"
#include "container/xfer.hpp"

#include <sfkit/read.h>

#include <algorithm>
#include <utility>
#include <cmath>
#include <cstdint>
#include <new>
#include <optional>
#include <vector>

namespace dd = sfkit::err::dd;

namespace sfkit::read {
namespace {

using namespace sfkit::container;

// Results of the trimming.
inline constexpr int cooked = 0, not_increasing = 1, bad_type = 2;

// Time values as the trimming and the search walk them: value(i), and walks
// from either end that call f(i, value) index after index until f says stop.
// An array of values in memory is the simplest.
template <class T> struct Array {
    const T *v;
    T value(std::int64_t i) { return v[i]; }
    // Indices lo, lo + 1, ... below hi; true when f stopped the walk.
    template <class F> bool forward(std::int64_t lo, std::int64_t hi, F &&f) {
        for (std::int64_t i = lo; i < hi; ++i)
            if (f(i, v[i])) return true;
        return false;
    }
    // Indices hi - 1, hi - 2, ... down to lo.
    template <class F> bool backward(std::int64_t lo, std::int64_t hi, F &&f) {
        for (std::int64_t i = hi; i-- > lo;)
            if (f(i, v[i])) return true;
        return false;
    }
    bool failed() const { return false; }
};

// The increasing part of n time values: a non-increasing start and a
// non-increasing tail (such as padding) are cut. Every index is tested
// against the bounds before its value is read.
template <class Values>
int cook(Values &v, std::int64_t n, std::int64_t &first, std::int64_t &count) {
    first = 0;
    count = n;
    if (n < 1) return not_increasing;
    // The start: while value(first) >= value(first + 1) and first + 1 < n - 1.
    auto prev = v.value(0);
    v.forward(1, n - 1, [&](std::int64_t i, auto x) {
        if (!(prev >= x)) return true;
        first = i;
        prev = x;
        return false;
    });
    count = n - first;
    // The tail: while value(l - 1) >= value(l) and l - 1 > first.
    prev = v.value(n - 1);
    v.backward(first + 1, n - 1, [&](std::int64_t, auto x) {
        if (!(x >= prev)) return true;
        --count;
        prev = x;
        return false;
    });
    return v.value(first) > v.value(first + count - 1) ? not_increasing : cooked;
}

template <class T>
int cook_array(const T *v, std::int32_t n, std::int32_t &first, std::int32_t &count) {
    std::int64_t f = 0, k = n;
    Array<T> a{v};
    const int rc = cook(a, n, f, k);
    first = static_cast<std::int32_t>(f);
    count = static_cast<std::int32_t>(k);
    return rc;
}

int cookt(const void *times, std::int32_t *first_out, std::int32_t n, std::int32_t *count_out,
          std::int32_t type) {
    std::int32_t first = 0, count = n;
    int rc = not_increasing;
    if (type != xfer::user::float32 && type != xfer::user::float64)
        rc = bad_type;
    else if (times == nullptr || n < 1)
        rc = not_increasing;
    else if (type == xfer::user::float32)
        rc = cook_array(static_cast<const float *>(times), n, first, count);
    else
        rc = cook_array(static_cast<const double *>(times), n, first, count);
    put(first_out, first);
    put(count_out, count);
    return rc;
}

// ---- time index -----------------------------------------------------------------------

enum class Variant { plain, adc_shortcut };

template <class T> constexpr std::int32_t user_type_of() {
    return sizeof(T) == sizeof(float) ? xfer::user::float32 : xfer::user::float64;
}

// A time base's values as one read of all its steps (K1 = 1, K2 = n_steps)
// delivers them, fetched in pieces from either end as a search walks in from
// it. A search reads only what it passes, and no time base is ever held
// whole, however many steps its header claims.
template <class T> class Times {
  public:
    Times(std::int32_t diaref, const Object &tb) : diaref_(diaref), tb_(tb) {}

    // Finds how many values the whole read delivers (chains and condensed
    // runs may deliver fewer than their steps): false when a read fails.
    bool open() {
        const std::int64_t n = tb_.h.get(timebase::n_steps);
        if (n < 1 || !load(back_, std::max<std::int64_t>(0, n - piece), n)) return false;
        size_ = back_.end();
        if (size_ == n || !back_.v.empty()) return true;
        // Nothing in the last piece: the values end before it. Value i exists
        // exactly for i below the size, so the size is found by halving.
        Piece probe;
        std::int64_t lo = 0, hi = back_.from;
        while (lo < hi) {
            const std::int64_t mid = lo + (hi - lo + 1) / 2;
            if (!load(probe, mid - 1, mid)) return false;
            if (probe.v.empty())
                hi = mid - 1;
            else
                lo = mid;
        }
        size_ = lo;
        return true;
    }
    std::int64_t size() const { return size_; }
    bool failed() const { return failed_; }

    // Value i (below the size).
    T value(std::int64_t i) {
        for (const Piece *p : {&front_, &back_})
            if (p->holds(i)) return p->v[static_cast<std::size_t>(i - p->from)];
        Piece &p = i < size_ / 2 ? front_ : back_;
        if (&p == &front_)
            load(p, i, std::min(size_, i + piece));
        else
            load(p, std::max<std::int64_t>(0, i + 1 - piece), i + 1);
        if (p.holds(i)) return p.v[static_cast<std::size_t>(i - p.from)];
        failed_ = true;
        return T{};
    }

    // Indices lo, lo + 1, ... below hi, through the front piece.
    template <class F> bool forward(std::int64_t lo, std::int64_t hi, F &&f) {
        for (std::int64_t i = lo; i < hi;) {
            if (!front_.holds(i) && (!load(front_, i, std::min(size_, hi)) || !front_.holds(i)))
                return fail();
            const std::int64_t end = std::min(hi, front_.end());
            const T *v = front_.v.data();
            for (; i < end; ++i)
                if (f(i, v[i - front_.from])) return true;
        }
        return false;
    }
    // Indices hi - 1, hi - 2, ... down to lo, through the back piece.
    template <class F> bool backward(std::int64_t lo, std::int64_t hi, F &&f) {
        for (std::int64_t i = hi - 1; i >= lo;) {
            if (!back_.holds(i) &&
                (!load(back_, std::max(lo, i + 1 - piece), i + 1) || !back_.holds(i)))
                return fail();
            const T *v = back_.v.data();
            for (; i >= back_.from && i >= lo; --i)
                if (f(i, v[i - back_.from])) return true;
        }
        return false;
    }

  private:
    static constexpr std::int64_t piece = 1 << 15;
    struct Piece {
        std::int64_t from = 0;
        std::vector<T> v;
        std::int64_t end() const { return from + static_cast<std::int64_t>(v.size()); }
        bool holds(std::int64_t i) const { return i >= from && i < end(); }
    };

    bool fail() {
        failed_ = true;
        return false;
    }

    // Values [from, to) (at most a piece of them) into `p`; false when the read fails.
    bool load(Piece &p, std::int64_t from, std::int64_t to) {
        to = std::min(to, from + piece);
        p.from = from;
        p.v.resize(static_cast<std::size_t>(to - from));
        Call inner(nullptr, err::Pack::Read, dd::Tbase);
        std::int32_t leng = 0;
        read_times(inner, diaref_, tb_, from + 1, to, user_type_of<T>(), to - from, p.v.data(),
                   &leng, Origin::first_sample);
        if (inner.failed()) {
            p.v.clear();
            return fail();
        }
        p.v.resize(static_cast<std::size_t>(std::clamp<std::int64_t>(leng, 0, to - from)));
        return true;
    }

    std::int32_t diaref_;
    Object tb_;
    std::int64_t size_ = 0;
    bool failed_ = false;
    Piece front_, back_;
};

// Sample indices of the samples nearest to t1 and t2 among the values: the
// first midpoint at or after t1 from the front, the first midpoint at or
// before t2 from the back.
template <class T>
void nearest(Call &c, Times<T> &v, T t1, T t2, std::int32_t *k1_out, std::int32_t *k2_out) {
    using namespace dd::tindex;
    std::int64_t first = 0, m = 0;
    const int trimmed = cook(v, v.size(), first, m);
    if (v.failed() || trimmed != cooked) return c.fail(no_values);
    // p(i) of the trimmed values is value(first + i); last = first + m - 1.
    const std::int64_t last = first + m - 1;
    T tmin = v.value(first), tmax = v.value(last);
    if (m >= 2) {
        // Half a step beyond each end, computed in double.
        const double d0 = v.value(first), d1 = v.value(first + 1);
        const double dl = v.value(last), dp = v.value(last - 1);
        tmin = static_cast<T>(d0 - 0.5 * (d1 - d0));
        tmax = static_cast<T>(dl + 0.5 * (dl - dp));
    }
    if (v.failed()) return c.fail(no_values);
    if (!(t1 >= tmin && t1 <= tmax && t2 >= tmin && t2 <= tmax)) return c.fail(out_of_range);
    // K1: the first pair p(i), p(i + 1) whose midpoint is at or after t1 gives
    // sample FIRST + i + 1, the 1-based number of p(i): the index of p(i + 1).
    std::int64_t k1 = 0, k2 = 0;
    T a = v.value(first);
    v.forward(first + 1, last + 1, [&](std::int64_t i, T b) {
        if (!((b - a) / T(2) + a >= t1)) {
            a = b;
            return false;
        }
        k1 = i;
        return true;
    });
    if (k1 == 0 && v.value(last) >= t1) k1 = first + m;
    if (t2 == t1) {
        k2 = k1;
    } else {
        // K2: from the back, the first pair p(j - 1), p(j) whose midpoint is
        // at or before t2 gives sample FIRST + j + 1, the index of p(j - 1) + 2.
        T b = v.value(last);
        v.backward(first, last, [&](std::int64_t i, T x) {
            if (!(t2 >= b - (b - x) / T(2))) {
                b = x;
                return false;
            }
            k2 = i + 2;
            return true;
        });
        if (k2 == 0 && t2 >= v.value(first)) k2 = first + 1;
    }
    if (v.failed()) return c.fail(no_values);
    if (k1 == 0 || k2 == 0) {
        put(k1_out, 0);
        put(k2_out, 0);
        return c.fail(illegal_times);
    }
    put(k1_out, k1);
    put(k2_out, k2);
}

// The ADC clock without reading times: the sample whose clock interval
// holds each time.
void adc_interval(Call &c, const Header &h, double t1, double t2, std::int32_t *k1_out,
                  std::int32_t *k2_out) {
    const std::int32_t s = h.get(timebase::s_rate);
    if (s == 0) return c.fail_as(dd::Tbase, dd::tbase::no_rate);
    const std::int64_t n_pre = h.get(timebase::n_pre);
    const std::int64_t n_steps = h.get(timebase::n_steps);
    const double tstart = n_pre != 0 ? -static_cast<double>(n_pre) / s : 0.0;
    const double tend = static_cast<double>(n_steps) / s + tstart;
    const auto inside = [&](double t) { return t >= tstart && t <= tend; };
    if (!inside(t1) || !inside(t2) || n_steps < 1) {
        put(k1_out, 0);
        put(k2_out, 0);
        return c.fail(dd::tindex::illegal_times);
    }
    // Both times lie on the clock's n_steps intervals: the products stay far
    // inside 64 bits.
    const std::int64_t f = static_cast<std::int64_t>(s) * 10;
    const auto index = [&](double t) {
        const auto a = static_cast<std::int64_t>(std::trunc(t * static_cast<double>(f)));
        return std::min((a + n_pre * 10) / 10 + 1, n_steps);
    };
    put(k1_out, index(t1));
    put(k2_out, index(t2));
}

template <class T>
void time_index(Call &c, std::int32_t diaref, std::string_view name, T t1, T t2, std::int32_t *k1,
                std::int32_t *k2, Variant variant) {
    using namespace dd::tindex;
    auto o = open_object(c, diaref, name);
    if (!o) return;
    if (!(t1 <= t2)) return c.fail(illegal_times);
    auto tb = timebase_of(c, *o, {wrong_type, no_timebase, barred});
    if (!tb) return;
    if (variant == Variant::adc_shortcut && tb->h.get(timebase::timebase_type) == ADC_intern)
        return adc_interval(c, tb->h, t1, t2, k1, k2);
    // The values the time base's read delivers are searched; a read that
    // fails ends the search.
    Times<T> v(diaref, *tb);
    if (!v.open()) return c.fail(no_values);
    nearest(c, v, t1, t2, k1, k2);
}

// ---- time range ---------------------------------------------------------------------

// The length of the time dimension of a signal or group: index_1, or for a
// group whose area base is related before its time base, the extent of its
// last dimension.
std::int64_t time_dimension(const Object &o) {
    const Header &h = o.h;
    if (o.type() == SIG_GROUP) {
        std::optional<std::size_t> area, time;
        for (std::size_t i = 0; i < oh::rel_count; ++i) {
            auto r = object_by_nr(o.sfid, h.relation(i));
            if (!r) continue;
            if (r->type() == AREA_BASE && !area) area = i;
            if (r->type() == TIME_BASE && !time) time = i;
        }
        if (area && time && *area < *time) {
            switch (h.get(signal::num_dimension)) {
            case 2:
                return h.get(signal::index_2);
            case 3:
                return h.get(signal::index_3);
            case 4:
                return h.get(signal::index_4);
            default:
                break;
            }
        }
    }
    return h.get(signal::index_1);
}

// DDtrange and DDdtrange share their rows: the numbers of the one stand for
// the other.
constexpr bool same_rows(auto... pairs) {
    return ((pairs.first == pairs.second) && ...);
}
static_assert(same_rows(std::pair{dd::trange::diaref_illegal, dd::dtrange::diaref_illegal},
                        std::pair{dd::trange::name_too_long, dd::dtrange::name_too_long},
                        std::pair{dd::trange::missing, dd::dtrange::missing},
                        std::pair{dd::trange::wrong_type, dd::dtrange::wrong_type},
                        std::pair{dd::trange::no_timebase, dd::dtrange::no_timebase},
                        std::pair{dd::trange::barred, dd::dtrange::barred},
                        std::pair{dd::trange::inconsistent, dd::dtrange::inconsistent},
                        std::pair{dd::trange::tbase_failed, dd::dtrange::tbase_failed},
                        std::pair{dd::trange::no_memory, dd::dtrange::no_memory}));

template <class T>
void time_range(Call &c, std::int32_t diaref, std::string_view given, T *tbeg, T *tend,
                std::int32_t *nsteps_out, std::int32_t *npre_out) {
    using namespace dd::trange;
    auto nm = object_name(c, given, name_too_long);
    if (!nm) return;
    auto sfid = sfid_of(c, diaref, diaref_illegal);
    if (!sfid) return;
    auto o = find_object(c, *sfid, *nm, missing);
    if (!o) return;
    auto tb = timebase_of(c, *o, {wrong_type, no_timebase, barred, false});
    if (!tb) return;
    const Header &h = tb->h;
    const std::int64_t steps = h.get(timebase::n_steps);
    std::int64_t nsteps = steps;
    if (o->type() == SIGNAL || o->type() == SIG_GROUP) nsteps = std::min(time_dimension(*o), steps);
    const std::int64_t npre = std::min<std::int64_t>(h.get(timebase::n_pre), nsteps);
    put(nsteps_out, nsteps);
    put(npre_out, npre);

    if (h.get(timebase::timebase_type) == ADC_intern) {
        const std::int32_t s = h.get(timebase::s_rate);
        if (s == 0) return c.fail_as(dd::Tbase, dd::tbase::no_rate);
        put(tbeg, static_cast<T>(npre != 0 ? -static_cast<double>(npre) / s : 0.0));
        put(tend, static_cast<T>(static_cast<double>(steps - npre - 1) / s));
        return;
    }
    Times<T> v(diaref, *tb);
    if (!v.open()) return c.fail(tbase_failed);
    const std::int64_t leng = v.size();
    if (leng < 1) return c.fail(inconsistent);
    std::int64_t first = 0, count = 0;
    const bool trimmed = cook(v, leng, first, count) == cooked;
    const T b = trimmed ? v.value(first) : v.value(0);
    const T e = trimmed ? v.value(first + count - 1) : v.value(leng - 1);
    if (v.failed()) return c.fail(tbase_failed);
    put(tbeg, b);
    put(tend, e);
}

// The two conventions of the time-index and time-range routines.
template <class T>
int index_fortran(int *error, const int *diaref, const char *name, const T *t1, const T *t2,
                  int *k1, int *k2, int name_l, Variant variant) {
    return run(error, dd::Tindex, dd::tindex::no_memory, [&](Call &c) {
        time_index<T>(c, arg(diaref), text::fortran(name, name_l), arg(t1), arg(t2), k1, k2,
                      variant);
    });
}
template <class T>
int index_plain(int *error, int diaref, const char *name, T t1, T t2, int *k1, int *k2,
                Variant variant) {
    return run(error, dd::Tindex, dd::tindex::no_memory, [&](Call &c) {
        time_index<T>(c, diaref, text::cstr(name), t1, t2, k1, k2, variant);
    });
}
template <class T>
int range_fortran(int *error, std::uint8_t routine, const int *diaref, const char *name, T *tbeg,
                  T *tend, int *nsteps, int *npre, int name_l) {
    return run(error, routine, dd::trange::no_memory, [&](Call &c) {
        time_range<T>(c, arg(diaref), text::fortran(name, name_l), tbeg, tend, nsteps, npre);
    });
}
template <class T>
int range_plain(int *error, std::uint8_t routine, int diaref, const char *name, T *tbeg, T *tend,
                int *nsteps, int *npre) {
    return run(error, routine, dd::trange::no_memory, [&](Call &c) {
        time_range<T>(c, diaref, text::cstr(name), tbeg, tend, nsteps, npre);
    });
}

} // namespace
} // namespace sfkit::read

using namespace sfkit;
using namespace sfkit::read;

extern "C" {

SFKIT_API int ddcookt_(void *times, int *first, int *n, int *count, int *type) {
    return cookt(times, first, arg(n), count, arg(type));
}

SFKIT_API int ddcooktneu_(void *times, int *first, int *n, int *count, int *type) {
    return cookt(times, first, arg(n), count, arg(type));
}

SFKIT_API int tindex_adc_interval(int *status, int sfid, const char *name, int *k1, int *k2,
                                  double time1, double time2) {
    return run(status, dd::Tindex, dd::tindex::no_values, [&](Call &c) {
        auto h = container::header_by_name(sfid, container::name_arg(name));
        if (!h || h->type() != TIME_BASE) return c.fail(dd::tindex::object_name_not_found);
        adc_interval(c, *h, time1, time2, k1, k2);
    });
}

SFKIT_API int ddtindex_(int *error, int *diaref, const char *name, float *time1, float *time2,
                        int *k1, int *k2, int name_l) {
    return index_fortran(error, diaref, name, time1, time2, k1, k2, name_l, Variant::plain);
}
SFKIT_API int ddtindex(int *error, int diaref, const char *name, float time1, float time2, int *k1,
                       int *k2) {
    return index_plain(error, diaref, name, time1, time2, k1, k2, Variant::plain);
}

SFKIT_API int ddtindexneu_(int *error, int *diaref, const char *name, float *time1, float *time2,
                           int *k1, int *k2, int name_l) {
    return index_fortran(error, diaref, name, time1, time2, k1, k2, name_l, Variant::adc_shortcut);
}
SFKIT_API int ddtindexneu(int *error, int diaref, const char *name, float time1, float time2,
                          int *k1, int *k2) {
    return index_plain(error, diaref, name, time1, time2, k1, k2, Variant::adc_shortcut);
}

SFKIT_API int dddtindex_(int *error, int *diaref, const char *name, double *time1, double *time2,
                         int *k1, int *k2, int name_l) {
    return index_fortran(error, diaref, name, time1, time2, k1, k2, name_l, Variant::plain);
}
SFKIT_API int dddtindex(int *error, int diaref, const char *name, double time1, double time2,
                        int *k1, int *k2) {
    return index_plain(error, diaref, name, time1, time2, k1, k2, Variant::plain);
}

SFKIT_API int dddtindexneu_(int *error, int *diaref, const char *name, double *time1, double *time2,
                            int *k1, int *k2, int name_l) {
    return index_fortran(error, diaref, name, time1, time2, k1, k2, name_l, Variant::plain);
}
SFKIT_API int dddtindexneu(int *error, int diaref, const char *name, double time1, double time2,
                           int *k1, int *k2) {
    return index_plain(error, diaref, name, time1, time2, k1, k2, Variant::plain);
}

SFKIT_API int ddtrange_(int *error, int *diaref, const char *name, float *tbeg, float *tend,
                        int *nsteps, int *npre, int name_l) {
    return range_fortran(error, dd::Trange, diaref, name, tbeg, tend, nsteps, npre, name_l);
}
SFKIT_API int ddtrange(int *error, int diaref, const char *name, float *tbeg, float *tend,
                       int *nsteps, int *npre) {
    return range_plain(error, dd::Trange, diaref, name, tbeg, tend, nsteps, npre);
}

SFKIT_API int dddtrange_(int *error, int *diaref, const char *name, double *tbeg, double *tend,
                         int *nsteps, int *npre, int name_l) {
    return range_fortran(error, dd::Dtrange, diaref, name, tbeg, tend, nsteps, npre, name_l);
}
SFKIT_API int dddtrange(int *error, int diaref, const char *name, double *tbeg, double *tend,
                        int *nsteps, int *npre) {
    return range_plain(error, dd::Dtrange, diaref, name, tbeg, tend, nsteps, npre);
}

} // extern "C"
