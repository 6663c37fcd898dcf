// Parameter sets: one parameter by set and name, through a signal's mapping
// record or from an external parameter shot; the calibration of raw values by
// a signal's parameters; qualifier data; the records of local timers.
#include "read/params.hpp"

#include "common/text.hpp"
#include "container/format.hpp"
#include "container/params.hpp"
#include "container/xfer.hpp"
#include "errors/report.hpp"
#include "site/site.hpp"

#include <sfkit/container.h>
#include <sfkit/errors.h>
#include <sfkit/read.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace dd = sfkit::err::dd;

namespace sfkit::read {
namespace {

using namespace sfkit::container;

// Where the values of a parameter come from: the set holding it and the
// index of its first value.
struct Source {
    // The object whose parameter records are read.
    Object set;
    // The value index that reading starts at: a mapping record's channel, otherwise 0.
    std::int64_t first = 0;
};

// True only when the object's type can carry parameters and the name is found among its records;
// the record found is discarded.
bool holds(const Object &set, std::string_view parm) {
    ParamRecord rec{};
    return holds_params(set.type()) && find_param(set.h, parm, rec) == status::ok;
}

// A set that does not hold the parameter but holds this one is read through its external parameter
// shot.
constexpr std::string_view diagname = "DIAGNAME";

// A parameter set's own record, or the set of the same name in its external
// parameter shot when it has none but names a "DIAGNAME".
std::optional<Object> set_or_external(Call &c, descr::diag_descr &d, const Object &set,
                                      std::string_view parm) {
    // The set's own records come first, so a set that holds `parm` never opens the external shot.
    if (holds(set, parm)) return set;
    if (!holds(set, diagname)) {
        c.fail(dd::parm::no_set);
        return std::nullopt;
    }
    // `external_set` reports its own failures into `c`.
    return external_set(c, d, set);
}

// The device and channel of a signal's mapping record, or the first related
// parameter set that holds the parameter.
std::optional<Source> mapped(Call &c, descr::diag_descr &d, const Object &sig,
                             std::string_view parm) {
    using namespace dd::parm;
    // The mapping record is the first object of type MAP_FUNC related to the signal; it must exist
    // and have status 0.
    auto map = first_related(sig, MAP_FUNC);
    if (!map) {
        c.fail(no_map);
        return std::nullopt;
    }
    if (map->status() != 0) {
        c.fail(map_barred);
        return std::nullopt;
    }
    // Scans the `items` records for the first one whose `sgroup` equals the signal's number. If
    // the records cannot be read, the loop does not run and the call fails with `no_record`.
    const unsigned items = map->h.get(mapping::items);
    auto recs = records(map->h, items, maprec::size);
    const unsigned char *hit = nullptr;
    for (unsigned i = 0; recs && i < items && hit == nullptr; ++i) {
        const unsigned char *r = *recs + std::size_t{i} * maprec::size;
        if (maprec::sgroup.load(r) == static_cast<std::int16_t>(sig.h.nr())) hit = r;
    }
    if (hit == nullptr) {
        c.fail(no_record);
        return std::nullopt;
    }
    // A negative device means there is none. The device is used only if it holds `parm`; reading
    // then starts at the record's channel, so channel 3 starts at value index 3.
    const std::int16_t dev = maprec::device.load(hit);
    auto device = dev < 0 ? std::nullopt : object_by_nr(sig.sfid, static_cast<unsigned>(dev));
    if (device && holds(*device, parm)) return Source{*device, maprec::channel.load(hit)};
    // The fallback: the first related parameter set holding the parameter,
    // directly or through its external parameter shot.
    for (std::size_t i = 0; i < oh::rel_count; ++i) {
        auto set = object_by_nr(sig.sfid, sig.h.relation(i));
        if (!set || set->type() != PARAM_SET) continue;
        Call inner(nullptr, err::Pack::Read, dd::Parm);
        auto from = set_or_external(inner, d, *set, parm);
        if (from && holds(*from, parm)) return Source{*from, 0};
    }
    c.fail(no_param);
    return std::nullopt;
}

// ---- calibration ------------------------------------------------------------------

// The converters of the raw values of some unit codes.
struct Converter {
    std::int16_t unit;
    double factor;
    float offset;
};
// For a listed unit code, CALIB is multiplied by `factor` and `offset` is subtracted from each raw
// value before scaling. Any other code leaves CALIB as read.
constexpr Converter converters[] = {
    {21, 0.002442598925256473, 0},    {22, 0.004885197850512946, 0},
    {44, 0.002442598925256473, 2048}, {45, 0.004885197850512946, 2048},
    {47, 0.001221001221001221, 0},    {48, 0.002442002442002442, 0},
};

// A signal parameter read as one value of `type`; false when it is missing.
template <class T>
bool signal_parameter(descr::diag_descr &d, const Object &sig, std::string_view parm,
                      std::int32_t type, T &out) {
    // The inner Call keeps a missing parameter from becoming an error of the caller, and on
    // failure `out` keeps the default it came with.
    Call inner(nullptr, err::Pack::Read, dd::Parm);
    T v{};
    parameter(inner, d, sig, parm, type, 1, &v, nullptr);
    if (inner.code() != 0) return false;
    out = v;
    return true;
}

void calibrate(Call &c, std::int32_t diaref, std::string_view name, std::int32_t n, float *data,
               char *unit, int unit_room) {
    descr::diag_descr *d = slot_of(c, diaref);
    if (d == nullptr) return;
    auto nm = object_name(c, name);
    if (!nm) return;
    auto sig = find_object(c, d->sfid, *nm, dd::calib::object_not_found);
    if (!sig) return;
    if (sig->type() != SIGNAL) return c.fail(dd::calib::wrong_type);
    // These defaults make the scaling an identity for any parameter that is missing.
    float calib = 1.0f, ampl = 0.0f;
    std::int32_t dim = 0;
    const bool have_calib = signal_parameter(*d, *sig, "CALIB", xfer::user::float32, calib);
    const bool have_ampl = signal_parameter(*d, *sig, "AMPL", xfer::user::float32, ampl);
    const bool have_dim = signal_parameter(*d, *sig, "DIM", xfer::user::int32, dim);
    // Only when all three are missing is this a warning, and the data are left untouched.
    if (!have_calib && !have_ampl && !have_dim) return c.warn(dd::calib::no_parameters);
    // Signed, as the converter table keeps unit codes.
    const std::int16_t code = static_cast<std::int16_t>(sig->h.get(signal::phys_unit));
    float offset = 0;
    auto conv = std::find_if(std::begin(converters), std::end(converters),
                             [code](const Converter &k) { return k.unit == code; });
    if (conv != std::end(converters)) {
        // The product is formed in double and then narrowed. For example, a CALIB of 2 with a
        // listed factor f becomes 2f.
        calib = static_cast<float>(static_cast<double>(calib) * conv->factor);
        offset = conv->offset;
    } else if (!have_dim) {
        // Without a converter and without a DIM parameter, the unit code itself becomes the
        // dimension handed to `dddim_`.
        dim = code;
    }
    // Each value becomes (value − offset) × calib + ampl.
    ddscaling(data, n, calib, ampl, offset);
    if (unit != nullptr && unit_room > 0) {
        std::int32_t e = 0;
        // The unit text is written only when a buffer with room was given; the error from `dddim_`
        // is discarded.
        dddim_(&e, &dim, unit, unit_room);
    }
}

// ---- qualifier data -------------------------------------------------------------------

constexpr std::int16_t qualifier_with_data = 1;

void qualifier_data(Call &c, std::int32_t diaref, std::string_view name, std::int32_t *status_out,
                    std::int32_t nbuf, std::int32_t *buffer) {
    using namespace dd::qget;
    auto o = open_object(c, diaref, name);
    if (!o) return;
    std::optional<Object> q;
    // A qualifier is read directly; a signal or signal group is read through its first related
    // qualifier.
    switch (o->type()) {
    case QUALIFIER:
        q = o;
        break;
    case SIGNAL:
    case SIG_GROUP:
        q = first_related(*o, QUALIFIER);
        if (!q) return c.fail(no_qualifier);
        break;
    default:
        return c.fail(wrong_type);
    }
    const std::int16_t st = q->status();
    // The status is written out before any check. Data are copied only for status 1 and a nonzero
    // `nbuf`.
    put(status_out, st);
    if (st != qualifier_with_data || nbuf == 0) return;
    const Header &h = q->h;
    const std::uint32_t format = h.get(qualifier::data_format);
    const std::uint64_t size = element_length(format);
    // `nbuf` elements must fill the header's byte length exactly. For example, an `nbuf` of 100 in
    // a 4-byte format needs a length of 400.
    if (nbuf < 0 || h.length() < 0 ||
        static_cast<std::uint64_t>(nbuf) * size != static_cast<std::uint64_t>(h.length()))
        return c.fail(mismatch);
    // 2 x max_sections x index_2 x index_3 x index_4 values, counted in 64 bits.
    std::optional<std::uint64_t> values = 2;
    for (auto f :
         {qualifier::max_sections, qualifier::index_2, qualifier::index_3, qualifier::index_4}) {
        const std::int32_t extent = h.get(f);
        // A negative extent or an overflow in `mul_add` empties `values` and leads to the internal
        // error. With max_sections 3 and index_2 to index_4 all 1, there are 2·3 = 6 values, so
        // `nbuf` must be at least 6.
        values = extent < 0 || !values ? std::nullopt
                                       : mul_add(*values, static_cast<std::uint64_t>(extent), 0);
    }
    if (!values || *values > static_cast<std::uint64_t>(nbuf)) {
        site::write_output("HELP ME : internal error in DDQGET \n");
        return c.fail(internal);
    }
    // The values are converted to int32 straight into the caller's buffer.
    auto src = samples(h, format, 0, *values, xfer::user::int32);
    if (!src || !transfer(h, format, xfer::user::int32, buffer, *src, *values))
        return c.fail(unreadable);
}

// ---- local timer records ------------------------------------------------------------------

// The tick rates of the timer records' resolution codes: the same table as
// the event query's.
const auto &dduprmd_RESOLUTION = RESOLUTION;

// Selects whether flags carry the address byte as it is or its bitwise complement.
enum class Flags { addr, complement };

void timer_records(Call &c, std::int32_t diaref, std::string_view name, std::int32_t room,
                   float *times, std::int32_t *events_out, std::int32_t *flags, std::int32_t *modes,
                   std::int32_t *vl, Flags how) {
    auto o = open_object(c, diaref, name);
    if (!o) return;
    auto timer = local_timer(c, *o);
    if (!timer) return;
    const Header &t = timer->h;
    const std::uint16_t resolution = t.get(loctimer::resolution);
    // The resolution code indexes the tick-rate table, so a code outside it fails before any
    // record is read.
    if (resolution >= N_of_Resolutions) return c.fail(dd::uprot::unreadable);
    // A negative timer size counts as 0. With a room of 50 and a size of 20, 20 records are read.
    const std::int64_t size = std::max(t.get(loctimer::size), 0);
    const auto n = static_cast<std::uint64_t>(std::clamp<std::int64_t>(room, 0, size));
    // When no records are wanted, `records` is not called; the loop then does nothing and `vl`
    // becomes 0.
    auto recs =
        n == 0 ? std::optional<const unsigned char *>(nullptr) : records(t, n, ltentry::size);
    if (!recs) return c.fail(dd::uprot::unreadable);
    const double rate = dduprmd_RESOLUTION[resolution];
    for (std::uint64_t i = 0; i < n; ++i) {
        const unsigned char *r = *recs + i * ltentry::size;
        // The flags hand the address byte out signed (or its complement).
        const auto addr = static_cast<std::int8_t>(ltentry::addr.load(r));
        // The record's tick count divided by the tick rate of its resolution.
        if (times != nullptr) times[i] = static_cast<float>(ltentry::count.load(r) / rate);
        if (events_out != nullptr) events_out[i] = ltentry::event.load(r);
        if (flags != nullptr)
            flags[i] = how == Flags::addr ? addr : static_cast<std::int8_t>(~addr);
        if (modes != nullptr) modes[i] = ltentry::mode.load(r);
    }
    // `vl` receives the number of records handed out.
    put(vl, n);
}

// The checks run in this order, each with its own error: descriptor slot, object name, parameter
// name, object, user type.
void parameter_read(Call &c, std::int32_t diaref, std::string_view name, std::string_view parm,
                    std::int32_t type, std::int32_t length, void *buffer, std::int32_t *physdim) {
    using namespace dd::parm;
    descr::diag_descr *d = slot_of(c, diaref);
    if (d == nullptr) return;
    auto nm = object_name(c, name);
    if (!nm) return;
    auto pn = object_name(c, parm, parm_name);
    if (!pn) return;
    auto o = find_object(c, d->sfid, *nm, missing);
    if (!o) return;
    if (!xfer::user_type_accepted(static_cast<std::uint32_t>(type))) return c.fail(bad_type);
    parameter(c, *d, *o, pn->view(), type, length, buffer, physdim);
}

} // namespace

std::optional<Object> external_set(Call &c, descr::diag_descr &d, const Object &set) {
    using namespace dd::parm;
    // The external shot is named by the set's name. When opening it fails, the open's error is
    // printed before `shot_open` is recorded; any other outcome gives `no_shot`.
    const CalibrationShot shot = calibration_shot(d, set.name());
    switch (shot.outcome) {
    case CalibrationShot::opened:
        break;
    case CalibrationShot::open_failed:
        xxerror(shot.error, 0, "ddparm");
        c.fail(shot_open);
        return std::nullopt;
    default:
        c.fail(no_shot);
        return std::nullopt;
    }
    auto sfid = sfid_of(c, shot.diaref, diaref_illegal);
    if (!sfid) return std::nullopt;
    const std::string name(set.name());
    auto h = header_by_name(*sfid, name);
    // The set of the same name in the external shot must exist and carry parameters.
    if (!h || !holds_params(h->type())) {
        c.fail(no_set);
        return std::nullopt;
    }
    return Object{*sfid, *h};
}

namespace {

// Where parameter `parm` of `o` is read from: the set and first index, and
// the parameter's record in that set.
struct Found {
    Source src;
    ParamRecord rec;
};

// Only parameter sets, devices and signals have parameters. A device is read directly from index
// 0.
std::optional<Found> find_parameter(Call &c, descr::diag_descr &d, const Object &o,
                                    std::string_view parm) {
    std::optional<Source> src;
    switch (o.type()) {
    case PARAM_SET:
        if (auto set = set_or_external(c, d, o, parm)) src = Source{*set, 0};
        break;
    case DEVICE:
        src = Source{o, 0};
        break;
    case SIGNAL:
        src = mapped(c, d, o, parm);
        break;
    default:
        c.fail(dd::parm::no_set);
    }
    if (!src) return std::nullopt;
    ParamRecord rec{};
    // Looked up again in the chosen set, because an external set reached through DIAGNAME may
    // still lack `parm`.
    if (find_param(src->set.h, parm, rec) != status::ok) {
        c.fail(dd::parm::no_param);
        return std::nullopt;
    }
    return Found{*src, rec};
}

} // namespace

// Used when only the parameter's record is needed and its values are not.
std::optional<ParamRecord> parameter_record(Call &c, descr::diag_descr &d, const Object &o,
                                            std::string_view parm) {
    auto found = find_parameter(c, d, o, parm);
    if (!found) return std::nullopt;
    return found->rec;
}

void parameter(Call &c, descr::diag_descr &d, const Object &o, std::string_view parm,
               std::int32_t type, std::int32_t length, void *buffer, std::int32_t *physdim) {
    using namespace dd::parm;
    auto found = find_parameter(c, d, o, parm);
    if (!found) return;
    const Source *src = &found->src;
    const ParamRecord &rec = found->rec;
    const std::uint64_t size = element_length(rec.format);
    // For the raw and character user types, LENGTH counts bytes; for the others it counts values.
    const bool in_bytes = type == xfer::user::raw || type == xfer::user::chars;
    if (length < 0 || src->first < 0) return c.fail(dd::parm::length);
    // Blank-filled over the whole LENGTH first, so any part the read leaves is blank.
    if (type == xfer::user::chars && buffer != nullptr)
        std::memset(buffer, ' ', static_cast<std::size_t>(length));
    // The values from the first index on must hold LENGTH (bytes for user
    // types 0 and 6).
    const auto first = static_cast<std::uint64_t>(src->first);
    const std::uint64_t have = in_bytes ? rec.items * size : rec.items;
    const std::uint64_t skip = in_bytes ? first * size : first;
    // For example, 10 items of 4 bytes read as characters from index 2 give have = 40 and skip =
    // 8, so LENGTH may be at most 32.
    if (skip > have || static_cast<std::uint64_t>(length) > have - skip)
        return c.fail(dd::parm::length);
    // Character reads of multi-byte elements count whole strings: a LENGTH of 32 with 8-byte
    // elements asks for 4.
    const std::int32_t count =
        type == xfer::user::chars && size > 1 ? length / static_cast<std::int32_t>(size) : length;
    // The container counts the offset of character values in bytes: a first
    // index selects whole strings.
    const auto offset = static_cast<int>(is_char_class(rec.format) ? first * size : first);
    // The container call takes the set's name as a trimmed C string.
    char setname[oh::name_len + 1];
    copy_trimmed(setname, src->set.h.name());
    const std::string pname(parm);
    int st = 0;
    sfr_par_values(&st, src->set.sfid, setname, pname.c_str(), buffer, type, count, offset);
    // `outrange` is reported as a length error; any other failure as a conversion error.
    if (st == status::outrange) return c.fail(dd::parm::length);
    if (st != status::ok) return c.fail(conversion);
    // `physdim` is set only after a successful read.
    put(physdim, rec.dimension);
}

} // namespace sfkit::read

using namespace sfkit;
using namespace sfkit::read;

extern "C" {

// The Fortran entry: the names come with their hidden lengths and every number comes by reference.
SFKIT_API int ddparm_(int *error, int *diaref, const char *name, const char *parm, int *type,
                      int *length, void *buffer, int *physdim, int name_l, int parm_l) {
    return run(error, dd::Parm, dd::parm::conversion, [&](Call &c) {
        parameter_read(c, arg(diaref), text::fortran(name, name_l), text::fortran(parm, parm_l),
                       arg(type), arg(length), buffer, physdim);
    });
}

SFKIT_API int ddparm(int *error, int diaref, const char *name, const char *parm, int type,
                     int length, void *buffer, int *physdim) {
    return run(error, dd::Parm, dd::parm::conversion, [&](Call &c) {
        parameter_read(c, diaref, text::cstr(name), text::cstr(parm), type, length, buffer,
                       physdim);
    });
}

// The TYPE argument is not used; the data are always floats.
SFKIT_API int ddcalib_(int *error, int *diaref, const char *name, int *type, int *n, float *data,
                       char *unit, int name_l, int unit_l) {
    (void)type;
    return run(error, dd::Calib, dd::calib::object_not_found, [&](Call &c) {
        calibrate(c, arg(diaref), text::fortran(name, name_l), arg(n), data, unit, unit_l);
    });
}

SFKIT_API int ddphys_(int *error, int *diaref, const char *name, int *type, int *n, float *data,
                      float *min, float *max, char *unit, int name_l, int unit_l) {
    // The min and max are computed even when calibration failed, and the result is always 0; the
    // calibration's code is left in `error`.
    ddcalib_(error, diaref, name, type, n, data, unit, name_l, unit_l);
    ddminimax_(data, n, min, max);
    return 0;
}

// For example, x = 2148 with an offset of 2048, a calib of 0.5 and an ampl of 1 gives (2148 −
// 2048) × 0.5 + 1 = 51.
SFKIT_API void ddscaling(float *data, int n, float calib, float ampl, float offset) {
    if (data == nullptr) return;
    for (int i = 0; i < n; ++i) {
        float x = offset != 0.0f ? data[i] - offset : data[i];
        x *= calib;
        data[i] = ampl != 0.0f ? x + ampl : x;
    }
}

SFKIT_API void ddminimax_(float *data, int *n, float *min, float *max) {
    // Both bounds start at 0, so the range always includes 0: data {3, 5} give min 0 and max 5.
    // Null data give 0 for both.
    float lo = 0.0f, hi = 0.0f;
    const int count = data != nullptr ? arg(n) : 0;
    for (int i = 0; i < count; ++i) {
        lo = std::min(lo, data[i]);
        hi = std::max(hi, data[i]);
    }
    put(min, lo);
    put(max, hi);
}

SFKIT_API int ddalignup(int x) {
    // Rounds up to a multiple of 8 in unsigned arithmetic: 13 gives 16, and 16 stays 16.
    return static_cast<int>((static_cast<unsigned>(x) + 7u) & ~7u);
}

SFKIT_API int ddqget_(int *error, int *diaref, const char *name, int *status, int *nbuf,
                      int *buffer, int name_l) {
    return run(error, dd::Qget, dd::qget::unreadable, [&](Call &c) {
        qualifier_data(c, arg(diaref), text::fortran(name, name_l), status, arg(nbuf), buffer);
    });
}

SFKIT_API int ddqget(int *error, int diaref, const char *name, int *status, int nbuf, int *buffer) {
    return run(error, dd::Qget, dd::qget::unreadable,
               [&](Call &c) { qualifier_data(c, diaref, text::cstr(name), status, nbuf, buffer); });
}

// T2 is not used. This variant fills modes and hands out the address byte as it is.
SFKIT_API int dduprmd_(int *error, int *diaref, const char *name, float *t2, int *l, float *times,
                       int *events, int *flags, int *modes, int *vl, int name_l) {
    (void)t2;
    return run(error, dd::Uprot, dd::uprot::no_memory, [&](Call &c) {
        timer_records(c, arg(diaref), text::fortran(name, name_l), arg(l), times, events, flags,
                      modes, vl, Flags::addr);
    });
}

SFKIT_API int dduprmd(int *error, int diaref, const char *name, float t2, int l, float *times,
                      int *events, int *flags, int *modes, int *vl) {
    (void)t2;
    return run(error, dd::Uprot, dd::uprot::no_memory, [&](Call &c) {
        timer_records(c, diaref, text::cstr(name), l, times, events, flags, modes, vl, Flags::addr);
    });
}

// Like `dduprmd_`, but without modes and with the address byte complemented.
SFKIT_API int dduprot_(int *error, int *diaref, const char *name, float *t2, int *l, float *times,
                       int *events, int *flags, int *vl, int name_l) {
    (void)t2;
    return run(error, dd::Uprot, dd::uprot::no_memory, [&](Call &c) {
        timer_records(c, arg(diaref), text::fortran(name, name_l), arg(l), times, events, flags,
                      nullptr, vl, Flags::complement);
    });
}

SFKIT_API int dduprot(int *error, int diaref, const char *name, float t2, int l, float *times,
                      int *events, int *flags, int *vl) {
    (void)t2;
    return run(error, dd::Uprot, dd::uprot::no_memory, [&](Call &c) {
        timer_records(c, diaref, text::cstr(name), l, times, events, flags, nullptr, vl,
                      Flags::complement);
    });
}

} // extern "C"
