// wwtbase and the condensing of time vectors: a "Datablock" time base stores
// its values, a "Condensed" one the equidistant bursts they consist of
// (DD_ctb_analyze, DD_vect2ctb, DD_ctbcheck). Both check that the times
// ascend; the scans run in blocks so that long regular vectors pass at the
// speed of a plain read.
#include "common/text.hpp"
#include "container/format.hpp"
#include "container/xfer.hpp"
#include "errors/report.hpp"
#include "write/entry.hpp"
#include "write/values.hpp"

#include <sfkit/write.h>

#include <cstring>
#include <type_traits>
#include <vector>

namespace sfkit::write {

namespace fmt = sfkit::container;
namespace ctb = sfkit::container::ctbrec;

namespace {

constexpr StoreReport tbase_report{"WWTBASE", true, 16};

// Time base kinds that can be written.
constexpr std::uint16_t datablock = 2, condensed = 5;
// The most bursts the 16-bit burst count holds.
constexpr std::uint64_t max_bursts = 65535;
// Points scanned together before a closer look.
constexpr std::uint64_t block = 256;

// The i-th of a caller's values taken `stride` elements apart; `Unit` for
// a contiguous buffer, which the scans below then read as fast as a copy.
template <class T, bool Unit> struct Values {
    using type = T;
    static constexpr bool unit = Unit;
    const unsigned char *base;
    std::uint64_t stride;
    T operator[](std::uint64_t i) const {
        T v;
        std::memcpy(&v, base + (Unit ? i : i * stride) * sizeof(T), sizeof v);
        return v;
    }
};

// Runs `f` with the caller's values as Values of T.
template <class T, class F> void visit(const void *data, std::uint64_t stride, F &&f) {
    const auto *p = static_cast<const unsigned char *>(data);
    if (stride == 1)
        f(Values<T, true>{p, 1});
    else
        f(Values<T, false>{p, stride});
}

// The first of `blocks` whole blocks of contiguous values from `p` (each
// `block` interior points, read with one point before and one after) in
// which a pair does not ascend (`ordered`) or a burst ends (`bursts`);
// `blocks` when there is none. Compiled for each instruction set the
// transfer kernels use: the comparisons are the whole cost of a regular
// time base.
template <class T>
[[gnu::always_inline]] inline std::uint64_t
first_flagged_loop(const unsigned char *p, std::uint64_t blocks, bool ordered, bool bursts) {
    const T eps = static_cast<T>(1e-6);
    const T half = static_cast<T>(0.5);
    for (std::uint64_t b = 0; b < blocks; ++b) {
        const unsigned char *q = p + b * block * sizeof(T);
        unsigned bad = 0, ends = 0;
        for (std::int32_t j = 0; j < static_cast<std::int32_t>(block); ++j) {
            T a, m, c;
            std::memcpy(&a, q + sizeof(T) * static_cast<std::size_t>(j), sizeof a);
            std::memcpy(&m, q + sizeof(T) * static_cast<std::size_t>(j + 1), sizeof m);
            std::memcpy(&c, q + sizeof(T) * static_cast<std::size_t>(j + 2), sizeof c);
            bad |= m >= c ? 1u : 0u;
            if constexpr (std::is_floating_point_v<T>) ends |= (a + c) * half - m > eps ? 1u : 0u;
        }
        if ((ordered && bad != 0) || (bursts && ends != 0)) return b;
    }
    return blocks;
}

template <class T>
std::uint64_t first_flagged_portable(const unsigned char *p, std::uint64_t blocks, bool ordered,
                                     bool bursts) {
    return first_flagged_loop<T>(p, blocks, ordered, bursts);
}
template <class T>
__attribute__((target("avx2"))) std::uint64_t
first_flagged_avx2(const unsigned char *p, std::uint64_t blocks, bool ordered, bool bursts) {
    return first_flagged_loop<T>(p, blocks, ordered, bursts);
}
template <class T>
__attribute__((target("avx512f,avx512dq,avx512vl,avx2"))) std::uint64_t
first_flagged_avx512(const unsigned char *p, std::uint64_t blocks, bool ordered, bool bursts) {
    return first_flagged_loop<T>(p, blocks, ordered, bursts);
}

template <class T>
std::uint64_t first_flagged(const unsigned char *p, std::uint64_t blocks, bool ordered,
                            bool bursts) {
    switch (xfer::active_kernel()) {
    case xfer::Kernel::avx512:
        return first_flagged_avx512<T>(p, blocks, ordered, bursts);
    case xfer::Kernel::avx2:
        return first_flagged_avx2<T>(p, blocks, ordered, bursts);
    default:
        return first_flagged_portable<T>(p, blocks, ordered, bursts);
    }
}

// One pass over t[0..n). With `ordered` it stops at the first i with
// t[i] >= t[i + 1] and returns it (the times do not ascend). With `bursts`
// (floating times only) it calls `end(i)` for each interior point i, in
// order, after which the step grows by more than 2e-6:
// (t[i-1] + t[i+1]) / 2 - t[i] > 1e-6 in the vector's own precision (a
// shrinking step never ends a burst), and stops when `end` returns false.
// Whole blocks are first looked at without branches, so that regular times
// pass at the speed of a plain read.
template <class V, class End>
std::optional<std::uint64_t> scan(V t, std::uint64_t n, bool ordered, bool bursts, End &&end) {
    using T = typename V::type;
    if (n < 2) return std::nullopt;
    if (ordered && t[0] >= t[1]) return 0;
    const T eps = static_cast<T>(1e-6);
    const T half = static_cast<T>(0.5);
    auto ends_at = [&](std::uint64_t i) {
        if constexpr (std::is_floating_point_v<T>)
            return (t[i - 1] + t[i + 1]) * half - t[i] > eps;
        else
            return false;
    };
    enum class Go { on, unordered, stop };
    std::uint64_t where = 0;
    // The points i of [lo, hi) one by one: pair (i, i + 1), then burst end i.
    auto exact = [&](std::uint64_t lo, std::uint64_t hi) {
        for (std::uint64_t i = lo; i < hi; ++i) {
            if (ordered && t[i] >= t[i + 1]) {
                where = i;
                return Go::unordered;
            }
            if (bursts && ends_at(i) && !end(i)) return Go::stop;
        }
        return Go::on;
    };
    auto result = [&](Go g) -> std::optional<std::uint64_t> {
        if (g == Go::unordered) return where;
        return std::nullopt;
    };
    const std::uint64_t last = n - 1; // interior points are 1 .. n - 2
    std::uint64_t i = 1;
    if constexpr (V::unit) {
        // Whole blocks at the speed of a plain read; a flagged one point by point.
        for (std::uint64_t left = (last - i) / block; left > 0;) {
            const std::uint64_t clean =
                first_flagged<T>(t.base + (i - 1) * sizeof(T), left, ordered, bursts);
            i += clean * block;
            left -= clean;
            if (left == 0) break;
            if (Go g = exact(i, i + block); g != Go::on) return result(g);
            i += block;
            --left;
        }
    } else {
        for (; i + block <= last; i += block) {
            unsigned bad = 0, ends = 0;
            for (std::uint64_t k = i; k < i + block; ++k) {
                bad |= t[k] >= t[k + 1] ? 1u : 0u;
                if constexpr (std::is_floating_point_v<T>)
                    ends |= (t[k - 1] + t[k + 1]) * half - t[k] > eps ? 1u : 0u;
            }
            if ((ordered && bad != 0) || (bursts && ends != 0))
                if (Go g = exact(i, i + block); g != Go::on) return result(g);
        }
    }
    return result(exact(i, last));
}

// The first i with v[i] >= v[i + 1], if any.
template <class V> std::optional<std::uint64_t> first_not_ascending(V v, std::uint64_t n) {
    return scan(v, n, true, false, [](std::uint64_t) { return true; });
}

// Calls `end(i)` for each point that ends a burst (see scan()).
template <class V, class End> void burst_ends(V t, std::uint64_t n, End &&end) {
    scan(t, n, false, true, end);
}

// The line of the first pair of times out of order.
template <class V> void log_unordered(V v, std::uint64_t i) {
    using T = typename V::type;
    if constexpr (std::is_integral_v<T>)
        err::log(text::format(
            "WWTBASE: wrong value at index==%u; value(%lld) >= following value(%lld)\n",
            static_cast<unsigned>(i), static_cast<long long>(v[i]),
            static_cast<long long>(v[i + 1])));
    else
        err::log(text::format(
            "WWTBASE: wrong value at index==%u; value(%.8f) >= following value(%.8f)\n",
            static_cast<unsigned>(i), static_cast<double>(v[i]), static_cast<double>(v[i + 1])));
}

// The bursts of a time vector, one record each (host order), at most
// `limit`; nothing beyond it is looked for once it is passed. With
// `ordered`, times that do not ascend are found in the same pass: then
// *unordered is their first index and the records mean nothing.
template <class V>
std::vector<condtb> bursts_of(V t, std::uint64_t n, std::uint64_t limit, bool ordered = false,
                              std::optional<std::uint64_t> *unordered = nullptr) {
    std::vector<condtb> out;
    if (n == 0) return out;
    std::uint64_t start = 0;
    auto add = [&](std::uint64_t j) {
        const std::uint64_t m = j - start;
        const double beg = static_cast<double>(t[start]);
        // A burst of one point has no spacing: 0, not 0 / 0.
        const double dist =
            m == 0 ? 0.0 : (static_cast<double>(t[j]) - beg) / static_cast<double>(m);
        out.push_back(condtb{beg, static_cast<std::uint32_t>(m + 1), 0, dist});
        start = j + 1;
        return out.size() <= limit;
    };
    const auto bad = scan(t, n, ordered, true, add);
    if (unordered != nullptr) *unordered = bad;
    if (!bad && out.size() <= limit) add(n - 1);
    return out;
}

// Runs `f` with the caller's vector typed by its user type (float or
// double); false for any other type.
template <class F> bool with_times(const void *v, std::int32_t type, std::uint64_t stride, F &&f) {
    if (type == static_cast<std::int32_t>(xfer::user::float32)) {
        visit<float>(v, stride, f);
        return true;
    }
    if (type == static_cast<std::int32_t>(xfer::user::float64)) {
        visit<double>(v, stride, f);
        return true;
    }
    return false;
}

// The ascending check of wwtbase for float, double and 64-bit integer times;
// other user types are not checked. False after logging the first fault.
bool ascending(std::int32_t type, const void *data, std::uint64_t n, std::uint64_t stride) {
    bool ok = true;
    auto check = [&](auto v) {
        if (auto i = first_not_ascending(v, n)) {
            log_unordered(v, *i);
            ok = false;
        }
    };
    switch (type) {
    case xfer::user::float32:
        visit<float>(data, stride, check);
        break;
    case xfer::user::float64:
        visit<double>(data, stride, check);
        break;
    case xfer::user::int64:
        visit<std::int64_t>(data, stride, check);
        break;
    default:
        break;
    }
    return ok;
}

void write_tbase(Call &c, std::int32_t diaref, std::string_view given, std::int32_t type,
                 std::int32_t length, const void *data, std::int32_t stride) {
    using namespace err::ww::tbase;
    auto w = write_handle(c, diaref, not_permitted, illegal);
    if (!w) return;
    auto name = object_name(c, given, err::ww::tbase::name);
    if (!name) return;
    auto o = find_object(c, w->sfid, *name, missing, fmt::TIME_BASE);
    if (!o) return;
    const Header &h = o->h;
    const std::uint16_t kind = h.get(fmt::timebase::timebase_type);
    if (kind != datablock && kind != condensed) return c.fail(err::ww::tbase::kind);
    if (o->status() >= 0) return c.warn(written);
    if (length < 1 || stride < 1 || length > h.get(fmt::timebase::n_steps))
        return c.fail(err::ww::tbase::length);
    if (!xfer::user_type_accepted(static_cast<std::uint32_t>(type)))
        return c.fail(err::ww::tbase::type);
    if (data == nullptr) return c.fail(err::ww::tbase::length);
    const auto n = static_cast<std::uint64_t>(length);
    const auto step = static_cast<std::uint64_t>(stride);
    // Condensed float and double times are checked in the pass that finds
    // their bursts.
    const bool condensable =
        kind == condensed && (type == static_cast<std::int32_t>(xfer::user::float32) ||
                              type == static_cast<std::int32_t>(xfer::user::float64));
    if (!condensable && !ascending(type, data, n, step)) return c.fail(not_ascending);

    if (kind == datablock) {
        if (!store(c, tbase_report, *o, 0, area_length(h), data, type,
                   transfer_count(type, static_cast<std::uint32_t>(length), stride),
                   static_cast<std::uint32_t>(stride)))
            return;
        h.set(fmt::timebase::n_steps, length);
        h.set(fmt::oh::status, 0);
        return;
    }

    const std::uint64_t limit = std::min(max_bursts, area_length(h) / ctb::size);
    if (!condensable) return c.fail(not_condensable);
    std::vector<condtb> records;
    bool ordered = true;
    with_times(data, type, step, [&](auto t) {
        std::optional<std::uint64_t> bad;
        records = bursts_of(t, n, limit, true, &bad);
        if (bad) {
            log_unordered(t, *bad);
            ordered = false;
        }
    });
    // Past too many bursts the scan stopped: the rest must still ascend.
    if (ordered && records.size() > limit) ordered = ascending(type, data, n, step);
    if (!ordered) return c.fail(not_ascending);
    if (records.size() > limit) return c.fail(bursts);
    auto area = h.data(0, records.size() * ctb::size);
    if (!area) {
        log_store_failure(tbase_report, o->name(), fmt::status::illaddr);
        return c.fail(tbase_report.internal);
    }
    unsigned char *r = area->data();
    for (const condtb &b : records) {
        ctb::begin.store(r, b.begin);
        ctb::count.store(r, b.count);
        ctb::unused.store(r, 0);
        ctb::step.store(r, b.step);
        r += ctb::size;
    }
    h.set(fmt::timebase::n_steps, length);
    h.set(fmt::timebase::data_format, fmt::CONDENSED_TB);
    h.set(fmt::timebase::burstcount, static_cast<std::uint16_t>(records.size()));
    h.set(fmt::oh::status, 0);
}

} // namespace

} // namespace sfkit::write

using namespace sfkit;
using namespace sfkit::write;

extern "C" {

SFKIT_API int wwtbase_(int *error, int *diaref, const char *name, int *type, int *length,
                       const void *data, int *stride, int name_l) {
    return run(error, err::ww::Tbase, tbase_report.internal, [&](Call &c) {
        write_tbase(c, arg(diaref), text::fortran(name, name_l), arg(type), arg(length), data,
                    arg(stride));
    });
}

SFKIT_API int wwtbase(int *error, int diaref, const char *name, int type, int length,
                      const void *data, int stride) {
    return wwtbase_(error, &diaref, name, &type, &length, data, &stride,
                    static_cast<int>(text::cstr(name).size()));
}

SFKIT_API int DD_ctb_analyze(const void *tvec, int type, int count, int stride, int *nbursts) {
    std::uint64_t found = 0;
    const auto n = static_cast<std::uint64_t>(count > 0 ? count : 0);
    const bool ok = tvec != nullptr || n == 0;
    const bool typed =
        ok &&
        with_times(tvec, type, static_cast<std::uint64_t>(stride > 0 ? stride : 1), [&](auto t) {
            if (n == 0) return;
            found = 1;
            burst_ends(t, n, [&](std::uint64_t) {
                ++found;
                return true;
            });
        });
    if (nbursts != nullptr)
        *nbursts = typed ? static_cast<int>(std::min<std::uint64_t>(found, INT32_MAX)) : 0;
    return typed ? 1 : 0;
}

SFKIT_API int DD_vect2ctb(const void *tvec, int type, int count, int stride, condtb *ctb) {
    const auto n = static_cast<std::uint64_t>(count > 0 ? count : 0);
    std::vector<condtb> records;
    if ((tvec == nullptr && n != 0) ||
        !with_times(tvec, type, static_cast<std::uint64_t>(stride > 0 ? stride : 1),
                    [&](auto t) { records = bursts_of(t, n, UINT64_MAX - 1); }))
        return -1;
    if (ctb != nullptr && !records.empty())
        std::memcpy(ctb, records.data(), records.size() * sizeof(condtb));
    return static_cast<int>(std::min<std::size_t>(records.size(), INT32_MAX));
}

SFKIT_API int DD_ctbcheck(const condtb *ctb, int count) {
    if (ctb == nullptr) return count > 0 ? -1 : 0;
    for (int i = 0; i + 1 < count; ++i)
        if (!(ctb[i].begin + ctb[i].count * ctb[i].step < ctb[i + 1].begin)) return -1;
    return 0;
}

} // extern "C"
