// ddtbase: the time of every sample of a time base, from whichever way the
// file holds it (sampling clock, pulse-generator program, stored block, chain
// of time bases, condensed runs), related to the shot's reference event.
#include "read/tbase.hpp"

#include "common/bytes.hpp"
#include "common/text.hpp"
#include "container/format.hpp"
#include "container/params.hpp"
#include "container/xfer.hpp"
#include "errors/report.hpp"
#include "read/params.hpp"

#include <sfkit/container.h>
#include <sfkit/read.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace dd = sfkit::err::dd;

namespace sfkit::read {
namespace {

using namespace sfkit::container;

bool seconds(std::int32_t type) {
    return type == xfer::user::float32 || type == xfer::user::float64;
}

bool accepted(std::int32_t type) {
    return seconds(type) || type == xfer::user::raw || type == xfer::user::int64;
}

// Stores time value i of the caller's buffer as a float or a double.
void store(void *buffer, std::int32_t type, std::uint64_t i, double t) {
    if (type == xfer::user::float32)
        static_cast<float *>(buffer)[i] = static_cast<float>(t);
    else
        static_cast<double *>(buffer)[i] = t;
}

// ---- sampling clock -------------------------------------------------------------------

// Value i is (start + i) / s + t0. The index is counted in blocks as a
// 32-bit integer added to the block's start, which is exact and lets the
// loop vectorise (a whole block has a fixed count, which even the cheapest
// vectoriser takes); the loop exists once per instruction-set level, chosen
// as the transfer's kernels are.
template <class T>
[[gnu::always_inline]] inline void clock_loop(T *out, std::uint64_t start, std::uint64_t n,
                                              double s, double t0) {
    constexpr std::int32_t block = 1 << 16;
    std::uint64_t b = 0;
    for (; n - b >= block; b += block) {
        const auto base = static_cast<double>(start + b);
        T *o = out + b;
        for (std::int32_t j = 0; j < block; ++j)
            o[j] = static_cast<T>((base + static_cast<double>(j)) / s + t0);
    }
    const auto base = static_cast<double>(start + b);
    const auto rest = static_cast<std::int32_t>(n - b);
    for (std::int32_t j = 0; j < rest; ++j)
        out[b + static_cast<std::uint64_t>(j)] =
            static_cast<T>((base + static_cast<double>(j)) / s + t0);
}

template <class T>
void clock_portable(T *out, std::uint64_t start, std::uint64_t n, double s, double t0) {
    clock_loop(out, start, n, s, t0);
}
template <class T>
__attribute__((target("avx2"))) void clock_avx2(T *out, std::uint64_t start, std::uint64_t n,
                                                double s, double t0) {
    clock_loop(out, start, n, s, t0);
}
template <class T>
__attribute__((target("avx512f,avx512dq,avx512vl,avx2"))) void
clock_avx512(T *out, std::uint64_t start, std::uint64_t n, double s, double t0) {
    clock_loop(out, start, n, s, t0);
}

template <class T>
void clock_values(T *out, std::uint64_t start, std::uint64_t n, double s, double t0) {
    switch (xfer::active_kernel()) {
    case xfer::Kernel::avx512:
        return clock_avx512(out, start, n, s, t0);
    case xfer::Kernel::avx2:
        return clock_avx2(out, start, n, s, t0);
    default:
        return clock_portable(out, start, n, s, t0);
    }
}

void tbt_adc(Call &c, const Header &h, const Range &r, std::int32_t type, void *buffer,
             Origin origin) {
    const std::int32_t rate = h.get(timebase::s_rate);
    if (rate == 0) return c.fail(dd::tbase::no_rate);
    const double s = rate;
    // Sample k lies at (k - 1 - n_pre) / s, computed as (k - k0) / s + t0 with
    // t0 = (k0 - 1 - n_pre) x (1 / s), k0 the origin's sample; the difference
    // is taken in 64 bits.
    const std::uint64_t k0 = origin == Origin::first_sample ? 0 : r.first;
    const std::int64_t steps = static_cast<std::int64_t>(k0) - h.get(timebase::n_pre);
    const double t0 = static_cast<double>(steps) * (1.0 / s);
    if (type == xfer::user::float32)
        clock_values(static_cast<float *>(buffer), r.first - k0, r.n, s, t0);
    else
        clock_values(static_cast<double *>(buffer), r.first - k0, r.n, s, t0);
}

// ---- pulse generator -----------------------------------------------------------------

constexpr std::uint16_t KOR_PPG = 2; // device type of a pulse generator
constexpr std::size_t phases = 16;
// Clock periods in seconds by RESFACT code.
constexpr std::array<double, 4> PPGCLOCK = {1.0e-6, 1.0e-5, 1.0e-4, 1.0e-3};
constexpr double pretrigger_extra = 1.0e-6;

struct Segment {
    std::int32_t pulses = 0;
    double dt = 0;
    bool follower = false; // a used segment comes after this one
};

struct PpgProgram {
    std::array<std::int32_t, phases> resolut{}, resfact{}, pulses{};
    std::int32_t pretrig = 0;
};

std::optional<Object> ppg_device(const Object &tb) {
    for (std::size_t i = 0; i < oh::rel_count; ++i) {
        auto o = object_by_nr(tb.sfid, tb.h.relation(i));
        if (o && o->type() == DEVICE && o->h.get(device::dev_type) == KOR_PPG) return o;
    }
    return std::nullopt;
}

// The four parameters of the device; false (the failing one logged) when
// one of them cannot be read.
bool read_program(descr::diag_descr &d, const Object &dev, PpgProgram &p) {
    struct Item {
        const char *name;
        std::int32_t *values;
        std::int32_t count;
    };
    const Item items[] = {{"RESOLUT", p.resolut.data(), phases},
                          {"RESFACT", p.resfact.data(), phases},
                          {"PULSES", p.pulses.data(), phases},
                          {"PRETRIG", &p.pretrig, 1}};
    for (const Item &it : items) {
        Call inner(nullptr, err::Pack::Read, dd::Parm);
        parameter(inner, d, dev, it.name, xfer::user::int32, it.count, it.values, nullptr);
        if (inner.code() != 0) {
            err::log(text::format("Could not read Parameter %s from Object %s\n", it.name,
                                  std::string(dev.name()).c_str()));
            return false;
        }
    }
    return true;
}

// The spacing of a phase (or of the pre-trigger samples): nothing when its
// RESFACT code has no clock.
std::optional<double> spacing(const PpgProgram &p, std::size_t i, double extra) {
    const std::int32_t code = p.resfact[i];
    if (code < 0 || static_cast<std::size_t>(code) >= PPGCLOCK.size()) return std::nullopt;
    return extra + p.resolut[i] * PPGCLOCK[static_cast<std::size_t>(code)];
}

void tbt_ppg(Call &c, descr::diag_descr &d, const Object &tb, const Range &r, std::int32_t type,
             void *buffer) {
    using namespace dd::tbase;
    auto dev = ppg_device(tb);
    if (!dev) return c.fail_as(dd::Tindex, dd::tindex::barred);
    PpgProgram p;
    if (!read_program(d, *dev, p)) return c.fail(ppg_values);
    const std::int32_t n_pre = tb.h.get(timebase::n_pre);
    if (p.pretrig == 0 && n_pre != 0) return c.fail(pretrig);

    const auto bad_code = [&](std::size_t i) {
        err::log(
            text::format("Parameter RESFACT(%zu) of Object %s holds %d, not a clock code 0..3\n",
                         i + 1, std::string(dev->name()).c_str(), p.resfact[i]));
        c.fail(ppg_values);
    };
    std::array<Segment, phases + 1> seg{};
    std::size_t first_phase = 0;
    std::optional<std::size_t> last_used;
    double pre_dt = 0;
    if (p.pretrig != 0 && n_pre != 0) {
        auto dt = spacing(p, phases - 1, pretrigger_extra);
        if (!dt) return bad_code(phases - 1);
        pre_dt = *dt;
        seg[0] = {n_pre, pre_dt, false};
        first_phase = 1;
        last_used = 0;
    }
    for (std::size_t i = 0; i < phases; ++i) {
        // Only a phase with pulses and a positive resolution needs its clock.
        if (p.pulses[i] <= 0 || p.resolut[i] <= 0) continue;
        auto dt = spacing(p, i, 0.0);
        if (!dt) return bad_code(i);
        if (*dt <= 0) continue;
        seg[first_phase + i] = {p.pulses[i], *dt, false};
        if (last_used) seg[*last_used].follower = true;
        last_used = first_phase + i;
    }

    const std::uint64_t n = r.n;
    for (std::uint64_t i = 0; i < n; ++i) store(buffer, type, i, 0.0);
    // Sample g (1-based, running over all segments) is stored when K1 <= g <= K2;
    // the walk ends after a segment without a follower.
    const auto k1 = static_cast<std::int64_t>(r.first) + 1;
    const auto k2 = static_cast<std::int64_t>(r.first + r.n);
    double t = n_pre != 0 ? -static_cast<double>(n_pre) * pre_dt : 0.0;
    std::int64_t g = 1;
    std::uint64_t out = 0;
    for (const Segment &s : seg) {
        if (s.pulses > 0) {
            const std::int64_t from = std::max<std::int64_t>(0, k1 - g);
            const std::int64_t to = std::min<std::int64_t>(s.pulses - 1, k2 - g);
            for (std::int64_t j = from; j <= to && out < n; ++j)
                store(buffer, type, out++, s.dt * static_cast<double>(j) + t);
            g += s.pulses;
        }
        t += s.pulses * s.dt;
        if (!s.follower || g > k2) break;
    }
}

// ---- stored block -------------------------------------------------------------------

// The absolute time of "TS06" in nanoseconds: parameter "TS06" of the first
// related device or parameter set; -1 when any of this is missing.
std::int64_t getTS06(const Object &tb) {
    auto set = first_related(tb, {DEVICE, PARAM_SET});
    if (!set) return -1;
    ParamRecord rec{};
    if (find_param(set->h, "TS06", rec) != status::ok || rec.items < 1) return -1;
    char setname[oh::name_len + 1];
    copy_trimmed(setname, set->h.name());
    std::int64_t v = -1;
    int st = 0;
    sfr_par_values(&st, set->sfid, setname, "TS06", &v, xfer::user::int64, 1, 0);
    return st == status::ok ? v : -1;
}

void tbt_block(Call &c, const Object &tb, const Range &r, std::int32_t type, void *buffer) {
    using namespace dd::tbase;
    const Header &h = tb.h;
    const std::uint32_t format = h.get(timebase::data_format);
    const auto utype = static_cast<std::uint32_t>(type);
    // The values asked for must lie inside the data area and the file.
    auto src = samples(h, format, r.first, r.n, utype);
    if (!src) return c.fail(conversion);
    const std::int64_t ts06 = format == LONGLONG && type != xfer::user::raw ? getTS06(tb) : 0;
    if (ts06 <= 0) {
        if (!transfer(h, format, utype, buffer, *src, r.n)) return c.fail(conversion);
        if (format == LONGLONG && type != xfer::user::raw) c.warn(not_relative);
        return;
    }
    // Nanoseconds since TS06; the difference wraps instead of overflowing.
    const auto ts = static_cast<std::uint64_t>(ts06);
    for (std::uint64_t i = 0; i < r.n; ++i) {
        const auto ns = static_cast<std::int64_t>(bytes::load_u64(*src + 8 * i) - ts);
        switch (type) {
        case xfer::user::int64:
            static_cast<std::int64_t *>(buffer)[i] = ns;
            break;
        case xfer::user::float64:
            static_cast<double *>(buffer)[i] = static_cast<double>(ns) / 1e9;
            break;
        default:
            static_cast<float *>(buffer)[i] = static_cast<float>(ns) / 1e9f;
            break;
        }
    }
}

// ---- chain ------------------------------------------------------------------------

// The times of one level that the build can reach. A level is visited once
// for every index of the levels before it: from its start index on its
// first visit, from 0 on every later one, and each index it passes yields
// `higher` values. So to deliver `requested` values the first visit stays
// below start + requested / higher + 2 and every later one below
// requested / higher + 1: only these two windows are read, which keeps a
// level of many steps from being read whole for a few values. They are read
// as pieces of a read of all the level's steps: the times are that read's.
struct Window {
    std::uint64_t from = 0;   // index of its first time
    std::vector<double> data; // the times read
    bool holds(std::uint64_t i) const { return i >= from && i - from < data.size(); }
};

struct Level {
    Object tb;
    std::uint64_t total = 0;  // its number of steps
    std::uint64_t higher = 1; // product of the totals of the later levels
    std::uint64_t start = 0;  // index of the first visit
    Window first, again;
};

struct ChainBuild {
    std::vector<Level> levels;
    std::int32_t type = 0;
    void *buffer = nullptr;
    std::uint64_t requested = 0, stored = 0;

    // Level L from its start index on its first visit, from 0 on later ones;
    // every index of the last level gives one value, the sum of one time of
    // every level.
    void build(std::size_t l, double start_of_time, bool first_visit) {
        const Level &lv = levels[l];
        const Window &w = first_visit ? lv.first : lv.again;
        const bool last = l + 1 == levels.size();
        for (std::uint64_t i = first_visit ? lv.start : 0;
             i < lv.total && stored < requested && w.holds(i); ++i) {
            const double t = w.data[i - w.from] + start_of_time;
            if (last)
                store(buffer, type, stored++, t);
            else
                build(l + 1, t, first_visit && i == lv.start);
        }
    }
};

void chain_log(int line, const char *what) {
    err::log(text::format("%8s(%d): %s\n", "tbt_chain", line, what));
}

// Times [from, to) of a level through the time-base read; false when that
// read fails (logged).
bool read_window(Call &c, std::int32_t diaref, const Object &tb, std::uint64_t from,
                 std::uint64_t to, Window &w) {
    w.from = from;
    if (to <= from) return true;
    const std::uint64_t n = to - from;
    // Room is made for the window's times: stored ones must be in the file.
    if (tb.h.get(timebase::timebase_type) == Datablock && !area_holds("DDtbase", tb, to)) {
        c.fail(dd::tbase::bad_chain);
        return false;
    }
    try {
        w.data.resize(static_cast<std::size_t>(n));
    } catch (const std::bad_alloc &) {
        c.fail(dd::tbase::no_memory);
        return false;
    }
    Call inner(nullptr, err::Pack::Read, dd::Tbase);
    std::int32_t vl = 0;
    read_times(inner, diaref, tb, static_cast<std::int64_t>(from) + 1,
               static_cast<std::int64_t>(to), xfer::user::float64, static_cast<std::int64_t>(n),
               w.data.data(), &vl, Origin::first_sample);
    if (inner.failed()) {
        chain_log(665, "cant continue with severe error from ddtbase");
        c.fail(dd::tbase::bad_chain);
        return false;
    }
    if (inner.code() != 0) chain_log(669, "ignore warning from from ddtbase");
    w.data.resize(
        static_cast<std::size_t>(std::clamp<std::int64_t>(vl, 0, static_cast<std::int64_t>(n))));
    return true;
}

void tbt_chain(Call &c, std::int32_t diaref, const Object &tb, const Range &r, std::int32_t type,
               void *buffer, std::int32_t *leng) {
    using namespace dd::tbase;
    ChainBuild ch;
    for (std::size_t i = 0; i < oh::rel_count; ++i) {
        const std::uint16_t rel = tb.h.relation(i);
        if (rel == oh::no_relation) break;
        auto o = object_by_nr(tb.sfid, rel);
        if (!o) return c.fail(bad_chain); // a level that names no object
        if (o->type() != TIME_BASE) continue;
        const std::uint16_t kind = o->h.get(timebase::timebase_type);
        if (kind != ADC_intern && kind != PPG_prog && kind != Datablock) continue;
        const std::int32_t total = o->h.get(timebase::n_steps);
        if (total <= 0) return c.fail(bad_chain);
        ch.levels.push_back(Level{*o, static_cast<std::uint64_t>(total), 1, 0, {}, {}});
    }
    if (ch.levels.empty()) return c.fail(bad_chain);

    // The start index of every level: K1 - 1 as a mixed-radix number whose
    // digits are the levels, the last one varying fastest. The product of the
    // totals is taken in 64 bits and must have a value.
    std::uint64_t higher = 1;
    for (std::size_t l = ch.levels.size(); l-- > 0;) {
        Level &lv = ch.levels[l];
        lv.higher = higher;
        if (__builtin_mul_overflow(higher, lv.total, &higher) ||
            higher > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return c.fail(bad_chain);
    }
    std::uint64_t rest = r.first;
    for (Level &lv : ch.levels) {
        lv.start = rest / lv.higher;
        rest -= lv.start * lv.higher;
    }

    ch.requested = r.n;
    for (std::size_t l = 0; l < ch.levels.size(); ++l) {
        Level &lv = ch.levels[l];
        const std::uint64_t per_visit = ch.requested / lv.higher;
        if (!read_window(c, diaref, lv.tb, lv.start, std::min(lv.total, lv.start + per_visit + 2),
                         lv.first))
            return;
        if (l > 0 && !read_window(c, diaref, lv.tb, 0, std::min(lv.total, per_visit + 1), lv.again))
            return;
    }

    ch.type = type;
    ch.buffer = buffer;
    ch.build(0, 0.0, true);
    put(leng, ch.stored);
}

// ---- condensed --------------------------------------------------------------------

void tbt_condensed(Call &c, const Header &h, const Range &r, std::int32_t type, void *buffer,
                   std::int32_t *leng) {
    const unsigned count = h.get(timebase::burstcount);
    auto recs = records(h, count, ctbrec::size);
    if (!recs) return c.fail(dd::tbase::unreadable);
    // Sample indices are 32-bit: runs that count past them are no time base.
    std::uint64_t total = 0;
    for (unsigned k = 0; k < count; ++k)
        total += ctbrec::count.load(*recs + std::size_t{k} * ctbrec::size);
    if (total > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return c.fail(dd::tbase::unreadable);

    const std::uint64_t k1 = r.first + 1, k2 = r.first + r.n;
    std::uint64_t first = 1, out = 0;
    for (unsigned k = 0; k < count && first <= k2; ++k) {
        const unsigned char *rec = *recs + std::size_t{k} * ctbrec::size;
        const std::uint32_t cnt = ctbrec::count.load(rec);
        const double beg = ctbrec::begin.load(rec);
        const double dist = ctbrec::step.load(rec);
        const std::uint64_t last = first + cnt; // one past the run
        for (std::uint64_t g = std::max(k1, first); g < last && g <= k2; ++g)
            store(buffer, type, out++, beg + dist * static_cast<double>(g - first));
        first = last;
    }
    put(leng, out);
}

// ---- relation to TS06 ------------------------------------------------------------------

// Times of a level-0 shotfile count from the time base's trigger; they are
// moved to count from "TS06" by the trigger's delay against it.
void relate_to_ts06(Call &c, std::int32_t diaref, const Object &tb, std::int32_t type, void *buffer,
                    std::uint64_t n) {
    if (!seconds(type)) return;
    auto dh = diag_header(tb.sfid);
    if (!dh || dh->get(oh::level) != 0) return;
    const std::uint16_t event = tb.h.get(timebase::event);
    if (event == reference_event || event == no_event || event == no_event_alt) return;
    const std::string name(tb.name());
    std::int32_t e = 0;
    if (type == xfer::user::float32) {
        float delay = 0;
        if (dddelay(&e, diaref, name.c_str(), type, &delay) != 0)
            return c.warn(dd::tbase::not_relative);
        auto *v = static_cast<float *>(buffer);
        for (std::uint64_t i = 0; i < n; ++i) v[i] -= delay;
    } else {
        double delay = 0;
        if (dddelay(&e, diaref, name.c_str(), type, &delay) != 0)
            return c.warn(dd::tbase::not_relative);
        auto *v = static_cast<double *>(buffer);
        for (std::uint64_t i = 0; i < n; ++i) v[i] -= delay;
    }
}

void time_base(Call &c, std::int32_t diaref, std::string_view given, std::int64_t k1,
               std::int64_t k2, std::int32_t type, std::int64_t lbuf, void *buffer,
               std::int32_t *leng) {
    using namespace dd::tbase;
    if (k1 < 1 || k2 < 1 || k1 > k2) return c.fail(range);
    auto name = object_name(c, given);
    if (!name) return;
    auto sfid = sfid_of(c, diaref);
    if (!sfid) return;
    if (!accepted(type)) return c.fail(conversion);
    auto o = find_object(c, *sfid, *name, missing);
    if (!o) return;
    auto tb = timebase_of(c, *o, {wrong_type, no_timebase, barred});
    if (!tb) return;
    read_times(c, diaref, *tb, k1, k2, type, lbuf, buffer, leng);
}

} // namespace

std::optional<Object> timebase_of(Call &c, const Object &o, TimebaseChecks checks) {
    std::optional<Object> tb;
    switch (o.type()) {
    case TIME_BASE:
        if (checks.own_status && o.status() != 0) break;
        return o;
    case SIGNAL:
    case SIG_GROUP:
    case AREA_BASE:
        tb = first_related(o, TIME_BASE);
        if (!tb) {
            c.fail(checks.none);
            return std::nullopt;
        }
        if (tb->status() != 0) break;
        return tb;
    default:
        c.fail(checks.wrong_type);
        return std::nullopt;
    }
    c.fail(checks.barred);
    return std::nullopt;
}

void read_times(Call &c, std::int32_t diaref, const Object &tb, std::int64_t k1, std::int64_t k2,
                std::int32_t type, std::int64_t lbuf, void *buffer, std::int32_t *leng,
                Origin origin) {
    using namespace dd::tbase;
    if (k1 < 1 || k2 < 1 || k1 > k2) return c.fail(range);
    if (!accepted(type)) return c.fail(conversion);
    if (tb.status() != 0) return c.fail(barred);
    descr::diag_descr *d = slot_of(c, diaref);
    if (d == nullptr) return;
    const Header &h = tb.h;
    if (!seconds(type) && h.get(timebase::data_format) != LONGLONG) return c.fail(conversion);
    auto r = index_range(c, k1, k2, h.get(timebase::n_steps), range);
    if (!r) return;
    if (lbuf < 0 || static_cast<std::uint64_t>(lbuf) < r->n) return c.fail(short_buffer);
    // LENG stands also when the kind's routine fails; chains and condensed
    // runs may deliver fewer values.
    auto got = static_cast<std::int32_t>(r->n);
    put(leng, got);
    const std::uint16_t kind = h.get(timebase::timebase_type);
    const bool known = kind == ADC_intern || kind == PPG_prog || kind == Datablock ||
                       kind == Chain || kind == Condensed;
    if (!known) return c.fail(bad_kind);
    // Only a stored block holds nanoseconds; every other kind computes seconds.
    if (kind != Datablock && !seconds(type)) return c.fail(conversion);
    switch (kind) {
    case ADC_intern:
        tbt_adc(c, h, *r, type, buffer, origin);
        break;
    case PPG_prog:
        tbt_ppg(c, *d, tb, *r, type, buffer);
        break;
    case Datablock:
        tbt_block(c, tb, *r, type, buffer);
        break;
    case Chain:
        tbt_chain(c, diaref, tb, *r, type, buffer, &got);
        break;
    default:
        tbt_condensed(c, h, *r, type, buffer, &got);
        break;
    }
    put(leng, got);
    if (c.code() != 0) return;
    relate_to_ts06(c, diaref, tb, type, buffer, static_cast<std::uint64_t>(got));
}

} // namespace sfkit::read

using namespace sfkit;
using namespace sfkit::read;

extern "C" {

SFKIT_API int ddtbase_(int *error, int *diaref, const char *name, int *k1, int *k2, int *type,
                       int *lbuf, void *buffer, int *leng, int name_l) {
    return run(error, dd::Tbase, dd::tbase::no_memory, [&](Call &c) {
        time_base(c, arg(diaref), text::fortran(name, name_l), arg(k1), arg(k2), arg(type),
                  arg(lbuf), buffer, leng);
    });
}

SFKIT_API int ddtbase(int *error, int diaref, const char *name, int k1, int k2, int type, int lbuf,
                      void *buffer, int *leng) {
    return run(error, dd::Tbase, dd::tbase::no_memory, [&](Call &c) {
        time_base(c, diaref, text::cstr(name), k1, k2, type, lbuf, buffer, leng);
    });
}

} // extern "C"
