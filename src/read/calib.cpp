// Calibrated reads: a signal, every channel of a signal group, or one channel
// of a group, read and converted into physical values by the calibration
// chain of its parameter sets; the count-rate members first turn counts into
// counts per second. The first stage checks the request and finds the raw
// values (still in the file when they can be calibrated straight from there,
// otherwise read whole by the raw readers); the second finds the
// calibration and applies it.
#include "read/calib.hpp"

#include "common/bytes.hpp"
#include "common/text.hpp"
#include "container/format.hpp"
#include "container/xfer.hpp"

#include <sfkit/errors.h>
#include <sfkit/read.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace dd = sfkit::err::dd;

namespace sfkit::read::calib {
namespace {

using namespace sfkit::container;

// Physical unit of raw counts: the count-rate members turn them into rates.
constexpr std::int16_t unit_counts = 23;

// One call of an entry point.
struct Request {
    Member member;
    bool counts;          // a count-rate member
    std::uint8_t routine; // the entry point's own routine (its first stage)
    const char *label;    // its name in the error file
    std::int32_t diaref;
    std::string_view name;
    std::int64_t k1, k2;
    const std::int32_t *xtr; // channel member: positions along dimensions 2, 3, 4
    std::int32_t type;
    std::int64_t lbuf;
    void *buf;
    std::int32_t *rlen, *ncal;
    char *dim;
    std::size_t dim_room;
};

// The numbers of the first stage that differ between a member and its
// count-rate twin.
struct FirstNumbers {
    std::uint8_t malloc, datatype;
};
constexpr std::uint8_t counts_type = dd::ccsgnl::user_type_must_float;
static_assert(counts_type == dd::ccsgrp::user_type_must_float &&
              counts_type == dd::ccxsig::user_type_must_float);

FirstNumbers first_numbers(const Request &q, const Numbers &num) {
    if (!q.counts) return {num.malloc, num.datatype};
    static_assert(dd::ccsgrp::no_memory == dd::ccxsig::no_memory &&
                  dd::ccsgrp::calibration_routine_not_applicably ==
                      dd::ccxsig::calibration_routine_not_applicably);
    return q.member == Member::signal
               ? FirstNumbers{dd::ccsgnl::no_memory, dd::ccsgnl::calibration_routine_not_applicably}
               : FirstNumbers{dd::ccsgrp::no_memory,
                              dd::ccsgrp::calibration_routine_not_applicably};
}

struct FreeDeleter {
    void operator()(unsigned char *p) const { std::free(p); }
};
using Scratch = std::unique_ptr<unsigned char, FreeDeleter>;

// What the first stage found: the object and its raw values.
struct Found {
    Member member;
    descr::diag_descr *d;
    Object obj;
    Name name;
    Raw raw;
    Scratch scratch;              // raw values read whole
    std::int32_t raw_warning = 0; // a warning of the raw read, given back at the end
    std::uint64_t all_channels = 1;
    std::uint64_t position = 0; // channel member: the channel, 0-based flat number
    std::int64_t k1 = 0;
    std::array<std::int32_t, 3> ind{1, 1, 1};
    bool counts = false;
};

// The extents of a group along dimensions 2, 3 and 4.
std::array<std::uint64_t, 3> extents(const Header &h) {
    return {static_cast<std::uint64_t>(std::max(h.get(signal::index_2), 0)),
            static_cast<std::uint64_t>(std::max(h.get(signal::index_3), 0)),
            static_cast<std::uint64_t>(std::max(h.get(signal::index_4), 0))};
}

std::optional<std::uint64_t> channels_of(const Header &h) {
    const auto e = extents(h);
    auto n = mul_add(e[0], e[1], 0);
    return n ? mul_add(*n, e[2], 0) : std::nullopt;
}

// Formats read straight from the file: their conversion into the scratch
// type can neither be refused nor fail on a value.
bool fused_format(std::uint32_t format) {
    switch (format) {
    case BYTE:
    case SHORT_INT:
    case INTEGER:
    case U_SHORT:
    case IEEE_FLOAT:
    case IEEE_DOUBLE:
    case CHAR_REAL:
    case LONGLONG:
        return true;
    default:
        return false;
    }
}

// The channel member's channel: the positions along the dimensions the group
// has must lie within them; the flat number counts dimension 2 fastest.
bool channel_position(const Header &h, const std::int32_t *xtr, std::uint64_t &flat,
                      std::array<std::int32_t, 3> &ind) {
    if (xtr == nullptr) return false;
    const auto e = extents(h);
    const std::uint16_t dims = h.get(signal::num_dimension);
    const std::size_t used = dims >= 2 ? std::min<std::size_t>(dims, 4) - 1 : 0;
    ind = {1, 1, 1};
    for (std::size_t k = 0; k < used; ++k) {
        if (xtr[k] < 1 || static_cast<std::uint64_t>(xtr[k]) > e[k]) return false;
        ind[k] = xtr[k];
    }
    flat =
        (static_cast<std::uint64_t>(ind[2] - 1) * e[1] + static_cast<std::uint64_t>(ind[1] - 1)) *
            e[0] +
        static_cast<std::uint64_t>(ind[0] - 1);
    return true;
}

// Points `f.raw` at the stored samples when the raw reader would deliver them
// without a remark: nothing barred, all in reach.
bool stored_in_reach(Found &f, std::uint64_t first, std::uint64_t n) {
    const Header &h = f.obj.h;
    const std::uint32_t format = h.get(signal::data_format);
    if (f.obj.status() != 0 || n == 0) return false;
    std::uint64_t channel0 = 0, last = 0;
    const auto index_1 = static_cast<std::uint64_t>(std::max(h.get(signal::index_1), 0));
    if (f.member != Member::signal) {
        if (f.member == Member::channel) {
            channel0 = last = f.position;
        } else {
            if (f.all_channels == 0) return false;
            last = f.all_channels - 1;
        }
        auto words = status_words(h, channel0, last - channel0 + 1);
        if (!words) return false;
        for (std::uint64_t j = 0; j <= last - channel0; ++j)
            if (bytes::load_i16(*words + j * status_word_size) != 0) return false;
    }
    auto start = mul_add(channel0, index_1, first);
    auto end = mul_add(last, index_1, first);
    if (!start || !end) return false;
    auto p = samples(h, format, *start, n, f.raw.scratch);
    if (!p || !samples(h, format, *end, n, f.raw.scratch)) return false;
    f.raw.stored = *p;
    f.raw.format = format;
    f.raw.stored_stride = index_1 * element_length(format);
    return true;
}

// Reads the raw values whole with the raw reader of the member.
bool read_whole(Call &c, const Request &q, const FirstNumbers &fn, Found &f, std::int64_t k2,
                std::uint64_t asked) {
    const std::uint64_t column =
        q.member == Member::group ? asked : std::max<std::uint64_t>(f.raw.n, 1);
    auto count = mul_add(column, f.raw.channels, 0);
    const std::uint32_t width = xfer::user_size(f.raw.scratch);
    void *p = count ? std::calloc(*count, width) : nullptr;
    if (p == nullptr) {
        c.fail(fn.malloc);
        return false;
    }
    f.scratch.reset(static_cast<unsigned char *>(p));
    std::int32_t e = 0, leng = 0;
    const auto k1 = static_cast<std::int32_t>(q.k1), k2i = static_cast<std::int32_t>(k2);
    const auto type = static_cast<std::int32_t>(f.raw.scratch);
    const auto lbuf = static_cast<std::int32_t>(column);
    switch (q.member) {
    case Member::signal:
        ddsignal(&e, q.diaref, f.name.text, k1, k2i, type, lbuf, p, &leng);
        break;
    case Member::group:
        ddsgroup(&e, q.diaref, f.name.text, k1, k2i, type, lbuf, p, &leng);
        break;
    case Member::channel:
        ddxtrsignal(&e, q.diaref, f.name.text, k1, k2i, f.ind.data(), type, lbuf, p, &leng);
        break;
    }
    if (e != 0 && xxsev(e)) {
        log_code(e, q.label);
        c.fail(numbers(q.member).no_data);
        return false;
    }
    f.raw_warning = e;
    f.raw.memory = f.scratch.get();
    f.raw.memory_stride = column * width;
    return true;
}

// ---- counts per second ---------------------------------------------------------------

// Times k1..k2 of the object's time base, as doubles.
bool times(Call &c, const Request &q, const Found &f, std::int64_t k1, std::int64_t k2,
           std::vector<double> &t) {
    const std::uint64_t n = static_cast<std::uint64_t>(k2 - k1 + 1);
    t.assign(n, 0.0);
    std::int32_t e = 0, leng = 0;
    ddtbase(&e, q.diaref, f.name.text, static_cast<std::int32_t>(k1), static_cast<std::int32_t>(k2),
            xfer::user::float64, static_cast<std::int32_t>(n), t.data(), &leng);
    if (e != 0 && xxsev(e)) {
        log_code(e, q.label);
        c.fail(numbers(q.member).no_data);
        return false;
    }
    // A time for every sample, and two at least for an interval.
    if (leng < 2 || static_cast<std::uint64_t>(leng) < n) {
        c.fail(numbers(q.member).no_data);
        return false;
    }
    return true;
}

// The counts read (floats in memory) divided by the interval that ends at
// their sample, or for a group whose time runs across its channels, by the
// interval of their channel.
bool to_rates(Call &c, const Request &q, Found &f) {
    const Header &h = f.obj.h;
    auto *v = reinterpret_cast<float *>(f.scratch.get());
    const std::uint64_t stride = f.raw.memory_stride / sizeof(float);
    // Time along a dimension of the group: its channels' coordinates there.
    std::size_t across = 0; // 1..3: dimension 2..4
    std::int32_t steps = 0;
    if (f.obj.type() == SIG_GROUP) {
        auto tb = first_related(f.obj, TIME_BASE);
        steps = tb ? tb->h.get(timebase::n_steps) : 0;
        const auto e = extents(h);
        if (tb && steps != h.get(signal::index_1))
            for (std::size_t k = 0; k < 3 && across == 0; ++k)
                if (steps > 0 && static_cast<std::uint64_t>(steps) == e[k]) across = k + 1;
    }
    std::vector<double> t;
    if (across != 0) {
        if (!times(c, q, f, 1, steps, t)) return false;
        const auto e = extents(h);
        for (std::uint64_t ch = 0; ch < f.raw.channels; ++ch) {
            const std::uint64_t flat = f.member == Member::channel ? f.position : ch;
            const std::uint64_t coord[3] = {flat % std::max<std::uint64_t>(e[0], 1),
                                            flat / std::max<std::uint64_t>(e[0], 1) %
                                                std::max<std::uint64_t>(e[1], 1),
                                            flat / std::max<std::uint64_t>(e[0] * e[1], 1)};
            const std::uint64_t i = coord[across - 1];
            const double dt = i == 0 ? t[1] - t[0] : t[i] - t[i - 1];
            for (std::uint64_t s = 0; s < f.raw.n; ++s)
                v[ch * stride + s] = static_cast<float>(v[ch * stride + s] / dt);
        }
        return true;
    }
    // The interval before sample k; the first sample of the shot takes the
    // one after it. Two time points are read at least.
    const std::int64_t last = f.k1 + static_cast<std::int64_t>(f.raw.n) - 1;
    const std::int64_t lo = std::max<std::int64_t>(f.k1 - 1, 1);
    const std::int64_t hi = std::max(last, lo + 1);
    if (!times(c, q, f, lo, hi, t)) return false;
    for (std::uint64_t s = 0; s < f.raw.n; ++s) {
        const std::int64_t k = f.k1 + static_cast<std::int64_t>(s);
        const double dt = k == 1 ? t[1] - t[0] : t[k - lo] - t[k - 1 - lo];
        for (std::uint64_t ch = 0; ch < f.raw.channels; ++ch)
            v[ch * stride + s] = static_cast<float>(v[ch * stride + s] / dt);
    }
    return true;
}

// ---- first stage ---------------------------------------------------------------------

std::optional<Found> first_stage(Call &c, const Request &q, const Numbers &num) {
    const FirstNumbers fn = first_numbers(q, num);
    descr::diag_descr *d = slot_of(c, q.diaref);
    if (d == nullptr) return std::nullopt;
    // The count-rate members have no row of their own for the name.
    if (q.name.empty() || q.name.size() > max_name) {
        c.fail_as(num.routine, num.name_length);
        return std::nullopt;
    }
    auto nm = object_name(c, q.name);
    if (!nm) return std::nullopt;
    auto o = find_object(c, d->sfid, *nm, num.missing);
    if (!o) return std::nullopt;
    if (o->type() != (q.member == Member::signal ? SIGNAL : SIG_GROUP)) {
        c.fail(num.wrong_object);
        return std::nullopt;
    }
    const Header &h = o->h;
    const std::int64_t length = std::max(h.get(signal::index_1), 0);
    if (q.k1 < 1 || q.k1 > length) {
        c.fail(num.k1);
        return std::nullopt;
    }
    if (q.k2 == 0) {
        c.fail(num.k2);
        return std::nullopt;
    }
    if (q.member == Member::group && q.k1 > q.k2) {
        c.fail(num.k1);
        return std::nullopt;
    }
    // K2 is cut back to the length first: the buffer need only hold the samples that exist.
    const std::int64_t k2 = std::min(q.k2, length);
    const std::int64_t asked = k2 - q.k1 + 1;
    if (q.lbuf < asked) {
        c.fail(num.short_buffer);
        return std::nullopt;
    }
    Found f{q.member, d, *o, *nm, Raw{}, nullptr};
    f.k1 = q.k1;
    // Calibration keeps unit codes signed, as its unit tables do.
    f.raw.unit = static_cast<std::int16_t>(h.get(signal::phys_unit));
    if (q.member != Member::signal) {
        auto all = channels_of(h);
        if (!all) {
            c.fail(num.no_data);
            return std::nullopt;
        }
        f.all_channels = *all;
    }
    if (q.member == Member::channel && !channel_position(h, q.xtr, f.position, f.ind)) {
        c.fail_as(num.routine, num.bad_index);
        return std::nullopt;
    }
    f.counts = q.counts && f.raw.unit == unit_counts;
    if (f.counts && q.type != static_cast<std::int32_t>(xfer::user::float32)) {
        c.fail(counts_type);
        return std::nullopt;
    }
    // Counts are read as floats whatever their stored format.
    auto scratch = f.counts ? std::optional<std::uint32_t>(xfer::user::float32)
                            : scratch_type(h.get(signal::data_format));
    if (!scratch) {
        c.fail(fn.datatype);
        return std::nullopt;
    }
    f.raw.scratch = *scratch;
    f.raw.n = k2 >= q.k1 ? static_cast<std::uint64_t>(k2 - q.k1 + 1) : 0;
    f.raw.channels = q.member == Member::group ? f.all_channels : 1;
    f.raw.column = q.member == Member::group ? static_cast<std::uint64_t>(q.lbuf) : f.raw.n;

    const bool fused = active_path() == Path::fused && !f.counts &&
                       fused_format(h.get(signal::data_format)) &&
                       stored_in_reach(f, static_cast<std::uint64_t>(q.k1 - 1), f.raw.n);
    if (!fused && !read_whole(c, q, fn, f, k2, static_cast<std::uint64_t>(asked)))
        return std::nullopt;
    if (f.counts && !to_rates(c, q, f)) return std::nullopt;
    return f;
}

// ---- second stage --------------------------------------------------------------------

// The text of unit `code` over the whole of `dim` (blanks when it has none).
void put_unit(char *dim, std::size_t room, std::int32_t code) {
    if (dim == nullptr || room == 0) return;
    std::memset(dim, ' ', room);
    std::int32_t e = 0;
    dddim_(&e, &code, dim, static_cast<int>(room));
}

// The first related parameter set of a calibration kind.
std::optional<Object> calibration_set(const Object &o) {
    for (std::size_t i = 0; i < oh::rel_count; ++i) {
        auto r = object_by_nr(o.sfid, o.h.relation(i));
        if (!r || r->type() != PARAM_SET) continue;
        const Kind k = kind_of(*r);
        if (k == Lin_Calib || k == LookUp_Tab || k == Extern_Ref) return r;
    }
    return std::nullopt;
}

// Raw values in the user type, calibrated by the signal's own parameters.
void old_calibration(Call &c, const Request &q, const Numbers &num, Found &f, bool set_found) {
    const Plan none;
    const Raw &raw = f.raw;
    std::int32_t e = 0, diaref = q.diaref, type = q.type;
    const std::uint64_t values = raw.channels * raw.column;
    std::int32_t n = static_cast<std::int32_t>(std::min<std::uint64_t>(values, INT32_MAX));
    const int name_l = static_cast<int>(std::strlen(f.name.text));
    const int dim_l = static_cast<int>(q.dim_room);
    if (q.dim != nullptr) std::memset(q.dim, ' ', q.dim_room);
    if (q.member == Member::signal && type == static_cast<std::int32_t>(xfer::user::float64)) {
        // The old calibration works on floats: a double buffer is calibrated
        // through floats and widened, never scaled as if it held floats.
        std::vector<float> v(raw.n);
        apply(raw, none, xfer::user::float32, v.data());
        ddcalib_(&e, &diaref, f.name.text, &type, &n, v.data(), q.dim, name_l, dim_l);
        if (e == 0)
            std::copy(v.begin(), v.end(), static_cast<double *>(q.buf));
        else
            apply(raw, none, xfer::user::float64, q.buf);
    } else {
        apply(raw, none, static_cast<std::uint32_t>(type), q.buf);
        ddcalib_(&e, &diaref, f.name.text, &type, &n, static_cast<float *>(q.buf), q.dim, name_l,
                 dim_l);
    }
    if (e == 0) {
        put(q.ncal, 1);
        c.warn_as(num.routine, set_found ? num.w_inconsistent : num.w_no_set);
        return;
    }
    log_code(e, q.label);
    put_unit(q.dim, q.dim_room, raw.unit);
    c.warn_as(num.routine, set_found ? num.w_inconsistent : num.w_no_calib);
}

void second_stage(Call &c, const Request &q, const Numbers &num, Found &f) {
    const Raw &raw = f.raw;
    const bool real = q.type == static_cast<std::int32_t>(xfer::user::float32);
    const bool dbl = q.type == static_cast<std::int32_t>(xfer::user::float64);
    if (!(real || dbl) || (raw.scratch == xfer::user::int64 && !dbl))
        return c.warn_as(num.routine, num.w_type);
    put(q.ncal, 0);
    const auto head = calibration_set(f.obj);
    const Kind master = head ? kind_of(*head) : No_Calib;
    if (!head || (master == Lin_Calib && !has_param(*head, "MULTIA00")))
        return old_calibration(c, q, num, f, head.has_value());

    Chain ch{c,          num,         q.member, q.label, *f.d,        f.obj, f.all_channels,
             f.position, raw.scratch, raw.unit, 0,       std::nullopt};
    Plan plan;
    if (!run_chain(ch, *head, master, plan)) {
        // A lookup that comes before the failing step would have failed first.
        if (plan.lookup && !lookup_valid(raw, *plan.lookup))
            c.fail_as(num.routine, num.lookup_value);
        return;
    }
    if (!apply(raw, plan, static_cast<std::uint32_t>(q.type), q.buf))
        return c.fail_as(num.routine, num.lookup_value);
    put(q.ncal, ch.ncal);
    put_unit(q.dim, q.dim_room, ch.result_unit.value_or(raw.unit));
    if (f.raw_warning != 0) c.take(f.raw_warning);
}

int calibrated(int *error, const Request &q) noexcept {
    const Numbers &num = numbers(q.member);
    return run(error, q.routine, first_numbers(q, num).malloc, [&](Call &c) {
        put(q.rlen, 0);
        auto f = first_stage(c, q, num);
        if (!f) return;
        put(q.rlen, f->raw.n);
        second_stage(c, q, num, *f);
    });
}

std::size_t room_of(int len) {
    return len > 0 ? static_cast<std::size_t>(len) : 0;
}

Request fortran_request(Member m, bool counts, std::uint8_t routine, const char *label,
                        const int *diaref, const char *name, const int *k1, const int *k2,
                        const int *xtr, const int *type, const int *lbuf, void *buf, int *rlen,
                        int *ncal, char *dim, int name_l, int dim_l) {
    return {m,       counts,  routine, label,         arg(diaref), text::fortran(name, name_l),
            arg(k1), arg(k2), xtr,     arg(type),     arg(lbuf),   buf,
            rlen,    ncal,    dim,     room_of(dim_l)};
}

} // namespace
} // namespace sfkit::read::calib

using namespace sfkit;
using namespace sfkit::read;
using calib::Member;

namespace {

int name_len(const char *s) {
    return static_cast<int>(text::cstr(s).size());
}

} // namespace

extern "C" {

SFKIT_API int ddcsgnl_(int *err, int *diaref, const char *name, int *k1, int *k2, int *type,
                       int *lbuf, void *buf, int *rlen, int *ncal, char *dim, int name_l,
                       int dim_l) {
    return calib::calibrated(
        err, calib::fortran_request(Member::signal, false, dd::Csgnl, "ddcsgnl", diaref, name, k1,
                                    k2, nullptr, type, lbuf, buf, rlen, ncal, dim, name_l, dim_l));
}
SFKIT_API int ddcsgnl(int *err, int diaref, const char *name, int k1, int k2, int type, int lbuf,
                      void *buf, int *rlen, int *ncal, char *dim) {
    return ddcsgnl_(err, &diaref, name, &k1, &k2, &type, &lbuf, buf, rlen, ncal, dim,
                    name_len(name), name_len(dim));
}

SFKIT_API int ddcsgrp_(int *err, int *diaref, const char *name, int *k1, int *k2, int *type,
                       int *lbuf, void *buf, int *rlen, int *ncal, char *dim, int name_l,
                       int dim_l) {
    return calib::calibrated(err, calib::fortran_request(Member::group, false, dd::Csgrp, "ddcsgrp",
                                                         diaref, name, k1, k2, nullptr, type, lbuf,
                                                         buf, rlen, ncal, dim, name_l, dim_l));
}
SFKIT_API int ddcsgrp(int *err, int diaref, const char *name, int k1, int k2, int type, int lbuf,
                      void *buf, int *rlen, int *ncal, char *dim) {
    return ddcsgrp_(err, &diaref, name, &k1, &k2, &type, &lbuf, buf, rlen, ncal, dim,
                    name_len(name), name_len(dim));
}

SFKIT_API int ddcxsig_(int *err, int *diaref, const char *name, int *k1, int *k2, const int *xtr,
                       int *type, int *lbuf, void *buf, int *rlen, int *ncal, char *dim, int name_l,
                       int dim_l) {
    return calib::calibrated(
        err, calib::fortran_request(Member::channel, false, dd::Cxsig, "ddcxsig", diaref, name, k1,
                                    k2, xtr, type, lbuf, buf, rlen, ncal, dim, name_l, dim_l));
}
SFKIT_API int ddcxsig(int *err, int diaref, const char *name, int k1, int k2, const int *xtr,
                      int type, int lbuf, void *buf, int *rlen, int *ncal, char *dim) {
    return ddcxsig_(err, &diaref, name, &k1, &k2, xtr, &type, &lbuf, buf, rlen, ncal, dim,
                    name_len(name), name_len(dim));
}

SFKIT_API int ddccsgnl_(int *err, int *diaref, const char *name, int *k1, int *k2, int *type,
                        int *lbuf, void *buf, int *rlen, int *ncal, char *dim, int name_l,
                        int dim_l) {
    return calib::calibrated(
        err, calib::fortran_request(Member::signal, true, dd::Ccsgnl, "ddccsgnl", diaref, name, k1,
                                    k2, nullptr, type, lbuf, buf, rlen, ncal, dim, name_l, dim_l));
}
SFKIT_API int ddccsgnl(int *err, int diaref, const char *name, int k1, int k2, int type, int lbuf,
                       void *buf, int *rlen, int *ncal, char *dim) {
    return ddccsgnl_(err, &diaref, name, &k1, &k2, &type, &lbuf, buf, rlen, ncal, dim,
                     name_len(name), name_len(dim));
}

SFKIT_API int ddccsgrp_(int *err, int *diaref, const char *name, int *k1, int *k2, int *type,
                        int *lbuf, void *buf, int *rlen, int *ncal, char *dim, int name_l,
                        int dim_l) {
    return calib::calibrated(
        err, calib::fortran_request(Member::group, true, dd::Ccsgrp, "ddccsgrp", diaref, name, k1,
                                    k2, nullptr, type, lbuf, buf, rlen, ncal, dim, name_l, dim_l));
}
SFKIT_API int ddccsgrp(int *err, int diaref, const char *name, int k1, int k2, int type, int lbuf,
                       void *buf, int *rlen, int *ncal, char *dim) {
    return ddccsgrp_(err, &diaref, name, &k1, &k2, &type, &lbuf, buf, rlen, ncal, dim,
                     name_len(name), name_len(dim));
}

SFKIT_API int ddccxsig_(int *err, int *diaref, const char *name, int *k1, int *k2, const int *xtr,
                        int *type, int *lbuf, void *buf, int *rlen, int *ncal, char *dim,
                        int name_l, int dim_l) {
    return calib::calibrated(
        err, calib::fortran_request(Member::channel, true, dd::Ccxsig, "ddccxsig", diaref, name, k1,
                                    k2, xtr, type, lbuf, buf, rlen, ncal, dim, name_l, dim_l));
}
SFKIT_API int ddccxsig(int *err, int diaref, const char *name, int k1, int k2, const int *xtr,
                       int type, int lbuf, void *buf, int *rlen, int *ncal, char *dim) {
    return ddccxsig_(err, &diaref, name, &k1, &k2, xtr, &type, &lbuf, buf, rlen, ncal, dim,
                     name_len(name), name_len(dim));
}

} // extern "C"
