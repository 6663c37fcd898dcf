// From seconds to sample indices and back: the samples of a time base nearest
// to two times, the first and last time of a time base, and the trimming of
// the unusable ends of a time array that both rely on.
#include "read/tbase.hpp"

#include "common/text.hpp"
#include "container/format.hpp"
#include "container/xfer.hpp"

#include <sfkit/read.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <new>

namespace dd = sfkit::err::dd;

namespace sfkit::read {
namespace {

using namespace sfkit::container;

// Room for the n values of a time base. A fresh array of many megabytes
// spends most of its time being faulted in page by page; it is mapped on its
// own, aligned to and asking for huge pages, so that it takes a few faults.
// Room beyond the machine's memory is refused rather than promised: filling
// it would end the process.
template <class T> class Scratch {
  public:
    explicit Scratch(std::size_t n) : bytes_(n * sizeof(T)) {
        const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
        if (pages > 0 && page > 0 &&
            bytes_ / static_cast<std::size_t>(page) >= static_cast<std::size_t>(pages))
            return;
        if (bytes_ < huge) {
            small_ = new (std::nothrow) T[n];
            return;
        }
        mapped_ = (bytes_ + 2 * huge - 1) / huge * huge;
        void *p =
            ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            mapped_ = 0;
            return;
        }
        base_ = p;
        auto at = (reinterpret_cast<std::uintptr_t>(p) + huge - 1) / huge * huge;
        ::madvise(reinterpret_cast<void *>(at), bytes_, MADV_HUGEPAGE);
        values_ = reinterpret_cast<T *>(at);
    }
    ~Scratch() {
        delete[] small_;
        if (base_ != nullptr) ::munmap(base_, mapped_);
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    T *get() const { return small_ != nullptr ? small_ : values_; }
    explicit operator bool() const { return get() != nullptr; }
    T &operator[](std::size_t i) const { return get()[i]; }

  private:
    static constexpr std::size_t huge = std::size_t{2} << 20;
    std::size_t bytes_, mapped_ = 0;
    T *small_ = nullptr, *values_ = nullptr;
    void *base_ = nullptr;
};

// Results of the trimming.
inline constexpr int cooked = 0, not_increasing = 1, bad_type = 2;

// The increasing part of n time values: a non-increasing start and a
// non-increasing tail (such as padding) are cut. Every index is tested
// against the bounds before its value is read.
template <class T> int cook(const T *v, std::int32_t n, std::int32_t &first, std::int32_t &count) {
    first = 0;
    count = n;
    if (n < 1) return not_increasing;
    while (first + 1 < n - 1 && v[first] >= v[first + 1]) {
        ++first;
        --count;
    }
    for (std::int32_t l = n - 1; l - 1 > first && v[l - 1] >= v[l]; --l) --count;
    return v[first] > v[first + count - 1] ? not_increasing : cooked;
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
        rc = cook(static_cast<const float *>(times), n, first, count);
    else
        rc = cook(static_cast<const double *>(times), n, first, count);
    put(first_out, first);
    put(count_out, count);
    return rc;
}

// ---- time index -----------------------------------------------------------------------

namespace tindex_err {
inline constexpr std::uint8_t illegal_times = 4, wrong_type = 5, no_timebase = 6, barred = 7,
                              out_of_range = 9, no_memory = 10, no_values = 11;
}
namespace tbase_rate {
inline constexpr std::uint8_t zero_rate = 10; // DDtbase
}

enum class Variant { plain, adc_shortcut };

template <class T> constexpr std::int32_t user_type_of() {
    return sizeof(T) == sizeof(float) ? xfer::user::float32 : xfer::user::float64;
}

// Sample indices of the samples nearest to t1 and t2 among the n values of
// p: the first midpoint at or after t1 from the front, the first midpoint at
// or before t2 from the back.
template <class T>
void nearest(Call &c, const T *v, std::int32_t n, T t1, T t2, std::int32_t *k1_out,
             std::int32_t *k2_out) {
    using namespace tindex_err;
    std::int32_t first = 0, m = 0;
    if (cook(v, n, first, m) != cooked) return c.fail(no_values);
    const T *p = v + first;
    T tmin = p[0], tmax = p[m - 1];
    if (m >= 2) {
        // Half a step beyond each end, computed in double.
        const double d0 = p[0], d1 = p[1], dl = p[m - 1], dp = p[m - 2];
        tmin = static_cast<T>(d0 - 0.5 * (d1 - d0));
        tmax = static_cast<T>(dl + 0.5 * (dl - dp));
    }
    if (!(t1 >= tmin && t1 <= tmax && t2 >= tmin && t2 <= tmax)) return c.fail(out_of_range);
    std::int32_t k1 = 0, k2 = 0;
    for (std::int32_t i = 0; i + 1 < m; ++i)
        if ((p[i + 1] - p[i]) / T(2) + p[i] >= t1) {
            k1 = first + i + 1;
            break;
        }
    if (k1 == 0 && p[m - 1] >= t1) k1 = first + m;
    if (t2 == t1) {
        k2 = k1;
    } else {
        for (std::int32_t j = m - 1; j >= 1; --j)
            if (t2 >= p[j] - (p[j] - p[j - 1]) / T(2)) {
                k2 = first + j + 1;
                break;
            }
        if (k2 == 0 && t2 >= p[0]) k2 = first + 1;
    }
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
    const std::int32_t s = h.i32(timebase::s_rate);
    if (s == 0) return c.fail_as(dd::Tbase, tbase_rate::zero_rate);
    const std::int64_t n_pre = h.i32(timebase::n_pre);
    const std::int64_t n_steps = h.i32(timebase::n_steps);
    const double tstart = n_pre != 0 ? -static_cast<double>(n_pre) / s : 0.0;
    const double tend = static_cast<double>(n_steps) / s + tstart;
    const auto inside = [&](double t) { return t >= tstart && t <= tend; };
    if (!inside(t1) || !inside(t2) || n_steps < 1) {
        put(k1_out, 0);
        put(k2_out, 0);
        return c.fail(tindex_err::illegal_times);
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
    using namespace tindex_err;
    auto o = open_object(c, diaref, name);
    if (!o) return;
    if (!(t1 <= t2)) return c.fail(illegal_times);
    auto tb = timebase_of(c, *o, {wrong_type, no_timebase, barred});
    if (!tb) return;
    if (variant == Variant::adc_shortcut && tb->h.u16(timebase::timebase_type) == ADC_intern)
        return adc_interval(c, tb->h, t1, t2, k1, k2);
    const std::int32_t n = tb->h.i32(timebase::n_steps);
    if (n < 1) return c.fail(no_values);
    Scratch<T> v(static_cast<std::size_t>(n));
    if (!v) return c.fail(no_memory);
    Call inner(nullptr, dd::Tbase);
    std::int32_t leng = 0;
    read_times(inner, diaref, *tb, 1, n, user_type_of<T>(), n, v.get(), &leng);
    // Only the values delivered are searched.
    if (inner.failed()) return c.fail(no_values);
    nearest(c, v.get(), leng, t1, t2, k1, k2);
}

// ---- time range ---------------------------------------------------------------------

namespace trange_err {
inline constexpr std::uint8_t name = 2, diaref = 1, missing = 3, wrong_type = 4, no_timebase = 6,
                              barred = 7, inconsistent = 8, tbase_failed = 9, no_memory = 10;
}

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
            switch (h.i16(signal::num_dimension)) {
            case 2:
                return h.i32(signal::index_2);
            case 3:
                return h.i32(signal::index_3);
            case 4:
                return h.i32(signal::index_4);
            default:
                break;
            }
        }
    }
    return h.i32(signal::index_1);
}

template <class T>
void time_range(Call &c, std::int32_t diaref, std::string_view given, T *tbeg, T *tend,
                std::int32_t *nsteps_out, std::int32_t *npre_out) {
    using namespace trange_err;
    auto nm = object_name(c, given, name);
    if (!nm) return;
    auto sfid = sfid_of(c, diaref, trange_err::diaref);
    if (!sfid) return;
    auto o = find_object(c, *sfid, *nm, missing);
    if (!o) return;
    auto tb = timebase_of(c, *o, {wrong_type, no_timebase, barred, false});
    if (!tb) return;
    const Header &h = tb->h;
    const std::int64_t steps = h.i32(timebase::n_steps);
    std::int64_t nsteps = steps;
    if (o->type() == SIGNAL || o->type() == SIG_GROUP) nsteps = std::min(time_dimension(*o), steps);
    const std::int64_t npre = std::min<std::int64_t>(h.i32(timebase::n_pre), nsteps);
    put(nsteps_out, nsteps);
    put(npre_out, npre);

    if (h.u16(timebase::timebase_type) == ADC_intern) {
        const std::int32_t s = h.i32(timebase::s_rate);
        if (s == 0) return c.fail_as(dd::Tbase, tbase_rate::zero_rate);
        put(tbeg, static_cast<T>(npre != 0 ? -static_cast<double>(npre) / s : 0.0));
        put(tend, static_cast<T>(static_cast<double>(steps - npre - 1) / s));
        return;
    }
    if (steps < 1) return c.fail(tbase_failed);
    Scratch<T> v(static_cast<std::size_t>(steps));
    if (!v) return c.fail(no_memory);
    Call inner(nullptr, dd::Tbase);
    std::int32_t leng = 0;
    read_times(inner, diaref, *tb, 1, steps, user_type_of<T>(), steps, v.get(), &leng);
    if (inner.failed()) return c.fail(tbase_failed);
    if (leng < 1) return c.fail(inconsistent);
    std::int32_t first = 0, count = 0;
    if (cook(v.get(), leng, first, count) == cooked) {
        put(tbeg, v[static_cast<std::size_t>(first)]);
        put(tend, v[static_cast<std::size_t>(first + count - 1)]);
    } else {
        put(tbeg, v[0]);
        put(tend, v[static_cast<std::size_t>(leng - 1)]);
    }
}

// The two conventions of the time-index and time-range routines.
template <class T>
int index_fortran(int *error, const int *diaref, const char *name, const T *t1, const T *t2,
                  int *k1, int *k2, int name_l, Variant variant) {
    return run(error, dd::Tindex, tindex_err::no_memory, [&](Call &c) {
        time_index<T>(c, arg(diaref), text::fortran(name, name_l), arg(t1), arg(t2), k1, k2,
                      variant);
    });
}
template <class T>
int index_plain(int *error, int diaref, const char *name, T t1, T t2, int *k1, int *k2,
                Variant variant) {
    return run(error, dd::Tindex, tindex_err::no_memory, [&](Call &c) {
        time_index<T>(c, diaref, text::cstr(name), t1, t2, k1, k2, variant);
    });
}
template <class T>
int range_fortran(int *error, std::uint8_t routine, const int *diaref, const char *name, T *tbeg,
                  T *tend, int *nsteps, int *npre, int name_l) {
    return run(error, routine, trange_err::no_memory, [&](Call &c) {
        time_range<T>(c, arg(diaref), text::fortran(name, name_l), tbeg, tend, nsteps, npre);
    });
}
template <class T>
int range_plain(int *error, std::uint8_t routine, int diaref, const char *name, T *tbeg, T *tend,
                int *nsteps, int *npre) {
    return run(error, routine, trange_err::no_memory, [&](Call &c) {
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
    return run(status, dd::Tindex, tindex_err::no_values, [&](Call &c) {
        auto h = container::header_by_name(sfid, container::name_arg(name));
        if (!h || h->type() != TIME_BASE) return c.fail(3);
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
