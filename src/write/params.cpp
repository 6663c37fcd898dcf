// wwparm and wwqset: the values of one parameter of a parameter set, kept
// within the record's stored limits, and the quality state and data of a
// signal's qualifier.
#include "common/text.hpp"
#include "container/format.hpp"
#include "container/params.hpp"
#include "container/wxfer.hpp"
#include "container/xfer.hpp"
#include "write/entry.hpp"
#include "site/site.hpp"

#include <sfkit/write.h>

#include <cstdio>

namespace sfkit::write {

namespace fmt = sfkit::container;

namespace {

// Carries WWQSET's internal and conversion error numbers, which store() reports with when the
// qualifier store fails.
constexpr StoreReport qset_report{"WWQSET", true, err::ww::qset::internal,
                                  err::ww::qset::conversion};

// Qualifier states.
constexpr std::int16_t state_min = -1, state_max = 3, state_data = 1;

// Resolves the handle, then the set, then the parameter, each failing with its own code. It checks
// the length against the record's item count and then lets wxfer::store_param convert data into
// the record's value part. Both status fields change only after that store succeeds, so a refused
// call leaves the parameter as it was.
void write_parm(Call &c, std::int32_t diaref, std::string_view set_given,
                std::string_view par_given, std::int32_t type, std::int32_t length,
                const void *data, std::int32_t stride) {
    using namespace err::ww::parm;
    auto w = write_handle(c, diaref, not_permitted, illegal);
    if (!w) return;
    auto sname = object_name(c, set_given, set_name);
    if (!sname) return;
    auto set = find_object(c, w->sfid, *sname, no_set, fmt::PARAM_SET);
    if (!set) return;
    // A negative stride is refused before the parameter is looked up, so it is the error reported
    // when both the stride and the parameter name are bad.
    if (stride < 0) return c.fail(err::ww::parm::stride);
    auto pname = object_name(c, par_given, par_name);
    if (!pname) return;
    fmt::ParamRecord rec{};
    if (fmt::find_param(set->h, pname->view(), rec) != fmt::status::ok) return c.fail(no_par);
    if (!xfer::user_type_accepted(static_cast<std::uint32_t>(type)))
        return c.fail(err::ww::parm::type);

    // Both are held in 64 bits, so the room product below is not formed in a narrower type.
    const std::int64_t items = rec.items;
    const std::int64_t len = fmt::element_length(rec.format);
    if (type != static_cast<std::int32_t>(xfer::user::raw) &&
        type != static_cast<std::int32_t>(xfer::user::chars)) {
        // Typed values must come exactly one per item: for a record of 4 items, length 3 and
        // length 5 both fail.
        if (length != items) return c.fail(err::ww::parm::length);
    } else {
        // Bytes; strings with an odd stride above 1 carry a terminator each.
        const std::int64_t room = items * len + (stride > 1 && stride % 2 == 1 ? items : 0);
        // For 3 items of 8 bytes, stride 3 gives room 3*8+3 = 27, while stride 2 or 1 gives 24; a
        // length of 0 always passes this check.
        if (length < 0 || length > room) return c.fail(err::ww::parm::length);
    }
    // A null data pointer is accepted only together with length 0.
    if (length > 0 && data == nullptr) return c.fail(err::ww::parm::length);
    // Without a value part there is nothing to store into, and this is reported as a missing
    // parameter.
    if (rec.value_part.empty()) return c.fail(no_par);

    const auto base = static_cast<std::int32_t>(xfer::base_format(rec.format));
    // store_param converts by the record's base format. Out of limits and no room map to their own
    // codes; any other outcome that is not done counts as an incompatible type.
    switch (wxfer::store_param(base, type, rec.value_part, static_cast<std::uint32_t>(length), data,
                               static_cast<std::uint32_t>(stride))) {
    case wxfer::done:
        break;
    case wxfer::outside_limits:
        return c.fail(out_of_limits);
    case wxfer::no_room:
        return c.fail(no_par);
    default:
        return c.fail(incompatible);
    }
    // Reached only after a successful store, so a failed call leaves both status fields untouched.
    fmt::objpar::status.store(rec.p, 0);
    set->h.set(fmt::oh::status, 0);
}

// The product of extents, or nothing when one is negative or it overflows.
std::optional<std::uint64_t> product(std::initializer_list<std::int64_t> extents) {
    std::uint64_t p = 1;
    for (std::int64_t e : extents)
        if (e < 0 || __builtin_mul_overflow(p, static_cast<std::uint64_t>(e), &p))
            return std::nullopt;
    return p;
}

// Each record of 2 * sections integers must not decrease from position 1 up
// to the second member of its last pair that has a non-zero member.
bool sections_ordered(const std::int32_t *buf, std::uint64_t records, std::uint64_t sections) {
    const std::uint64_t width = 2 * sections;
    for (std::uint64_t r = 0; r < records; ++r) {
        const std::int32_t *rec = buf + r * width;
        // Stays 0 for an all-zero record, so such a record is not checked at all.
        std::uint64_t end = 0;
        for (std::uint64_t j = sections; j-- > 0;)
            if (rec[2 * j] != 0 || rec[2 * j + 1] != 0) {
                end = 2 * j + 1;
                break;
            }
        for (std::uint64_t pos = 2; pos <= end; ++pos)
            if (rec[pos] < rec[pos - 1]) return false;
    }
    return true;
}

// The named object may be the qualifier itself, or a signal or signal group whose first related
// qualifier is then used. States other than 1 only set the status. State 1 requires an integer
// qualifier and an exact-size buffer whose records are ordered, and the status becomes 1 only
// after a successful store.
void set_qualifier(Call &c, std::int32_t diaref, std::string_view given, std::int16_t state,
                   std::int32_t bufsize, const std::int32_t *buffer) {
    using namespace err::ww::qset;
    auto w = write_handle(c, diaref, not_permitted, illegal);
    if (!w) return;
    auto nm = object_name(c, given, name);
    if (!nm) return;
    auto o = find_object(c, w->sfid, *nm, missing);
    if (!o) return;
    std::optional<Object> q;
    switch (o->type()) {
    case fmt::QUALIFIER:
        q = o;
        break;
    case fmt::SIGNAL:
    case fmt::SIG_GROUP:
        q = read::first_related(*o, fmt::QUALIFIER);
        if (!q) return c.fail(no_qualifier);
        break;
    default:
        return c.fail(kind);
    }
    const Header &h = q->h;
    // The state is checked only after the object was found, so a bad name is reported before a bad
    // state.
    if (state < state_min || state > state_max) return c.fail(status);
    // Any state but 1 only sets the status word; bufsize and buffer are not looked at, so buffer
    // may then be null.
    if (state != state_data) {
        h.set(fmt::oh::status, state);
        return;
    }
    if (h.get(fmt::qualifier::data_format) != fmt::INTEGER) return c.fail(format);
    // The buffer must cover the data area exactly, so a 48-byte area takes bufsize 12. The product
    // is formed in 64 bits, so a large bufsize cannot wrap.
    if (bufsize < 0 || std::int64_t{bufsize} * 4 != h.length() ||
        (bufsize > 0 && buffer == nullptr))
        return c.fail(err::ww::qset::bufsize);
    // For index_2 = 2, index_3 = index_4 = 1 and max_sections 3 there are 2 records, needing 2*3*2
    // = 12 integers. A negative extent or count, or an overflow, leaves need empty and fails as a
    // layout error.
    const std::int64_t sections = h.get(fmt::qualifier::max_sections);
    const auto records = product({h.get(fmt::qualifier::index_2), h.get(fmt::qualifier::index_3),
                                  h.get(fmt::qualifier::index_4)});
    const auto need =
        records ? product({static_cast<std::int64_t>(*records), sections, 2}) : std::nullopt;
    if (!need || *need > static_cast<std::uint64_t>(bufsize)) {
        site::write_output("HELP ME : internal error in WWQSET \n");
        return c.fail(layout);
    }
    // Since need is at most bufsize, every integer sections_ordered reads lies inside the buffer,
    // and both counts are known to be non-negative for the casts.
    if (!sections_ordered(buffer, *records, static_cast<std::uint64_t>(sections)))
        return c.fail(order);
    // Stores bufsize 32-bit integers with stride 1 over the whole area from offset 0. store
    // reports its own failure, so the status is then left unset.
    if (!store(c, qset_report, *q, 0, area_length(h), buffer,
               static_cast<std::int32_t>(xfer::user::int32), static_cast<std::uint32_t>(bufsize),
               1))
        return;
    h.set(fmt::oh::status, state_data);
}

} // namespace

} // namespace sfkit::write

using namespace sfkit;
using namespace sfkit::write;

extern "C" {

// Fortran entry: every value comes by pointer, and the lengths of the two names trail the other
// arguments.
SFKIT_API int wwparm_(int *error, int *diaref, const char *setname, const char *parname, int *type,
                      int *length, const void *data, int *stride, int setname_l, int parname_l) {
    return run(error, err::ww::Parm, err::ww::parm::no_par, [&](Call &c) {
        write_parm(c, arg(diaref), text::fortran(setname, setname_l),
                   text::fortran(parname, parname_l), arg(type), arg(length), data, arg(stride));
    });
}

// C entry: passes its values by address to the Fortran entry, with each name's length taken from
// text::cstr.
SFKIT_API int wwparm(int *error, int diaref, const char *setname, const char *parname, int type,
                     int length, const void *data, int stride) {
    const auto len = [](const char *s) { return static_cast<int>(text::cstr(s).size()); };
    return wwparm_(error, &diaref, setname, parname, &type, &length, data, &stride, len(setname),
                   len(parname));
}

// Fortran entry for the qualifier; name_l is the length of name.
SFKIT_API int wwqset_(int *error, int *diaref, const char *name, const short *status,
                      const int *bufsize, const int *buffer, int name_l) {
    return run(error, err::ww::Qset, err::ww::qset::internal, [&](Call &c) {
        set_qualifier(c, arg(diaref), text::fortran(name, name_l), arg(status), arg(bufsize),
                      buffer);
    });
}

// C entry: forwards its values by address, with the name's length taken from text::cstr.
SFKIT_API int wwqset(int *error, int diaref, const char *name, short status, int bufsize,
                     const int *buffer) {
    return wwqset_(error, &diaref, name, &status, &bufsize, buffer,
                   static_cast<int>(text::cstr(name).size()));
}

} // extern "C"
