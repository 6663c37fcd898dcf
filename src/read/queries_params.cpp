// Parameter records of a set and the qualifier of a signal for the read family.
#include "read/queries.hpp"

#include "common/text.hpp"
#include "container/format.hpp"
#include "container/params.hpp"

#include <sfkit/container.h>
#include <sfkit/read.h>

#include <algorithm>
#include <cstring>

namespace dd = sfkit::err::dd;

namespace sfkit::read {
namespace {

using namespace sfkit::container;

// ---- parameter records -------------------------------------------------------------------

std::optional<Object> parameter_set(Call &c, std::int32_t diaref, std::string_view name,
                                    const std::string_view *parname, Name *par) {
    // The order is file, set name, then the optional parameter name, all before the lookup, so a
    // bad parameter name is reported even when the set does not exist.
    auto sfid = sfid_of(c, diaref);
    if (!sfid) return std::nullopt;
    auto nm = object_name(c, name);
    if (!nm) return std::nullopt;
    if (parname != nullptr) {
        auto p = object_name(c, *parname);
        if (!p) return std::nullopt;
        *par = *p;
    }
    auto o = find_object(c, *sfid, *nm, dd::prinfo::param_set_not_found);
    // An object that was found but whose type cannot hold parameters fails with not_a_set. When
    // the lookup fails, the empty result is passed through unchanged.
    if (o && !holds_params(o->type())) {
        c.fail(dd::prinfo::not_a_set);
        return std::nullopt;
    }
    return o;
}

void parameter_info(Call &c, std::int32_t diaref, std::string_view name, std::int32_t *npar,
                    char *pnames, std::int32_t *items, std::int16_t *format,
                    std::int32_t *status_out) {
    using namespace dd::prinfo;
    auto o = parameter_set(c, diaref, name, nullptr, nullptr);
    if (!o) return;
    const unsigned count = param_count(o->h);
    // A negative *npar is clamped to 0. With 10 parameters and *npar 4, four records are
    // delivered, *npar becomes 4 and partial is raised as a warning.
    const std::int32_t room = std::max(arg(npar), 0);
    const unsigned deliver = std::min(count, static_cast<unsigned>(room));
    for (unsigned i = 0; i < deliver; ++i) {
        ParamRecord rec{};
        // A record that cannot be read stops the loop with no_record. Slots already filled stay
        // written, and *npar keeps the caller's value.
        if (param_at(o->h, i, rec) != status::ok) return c.fail(no_record);
        if (pnames != nullptr) {
            // Name slots are max_name bytes apart with no terminator. Each is zeroed and then
            // receives the trimmed name.
            char *slot = pnames + std::size_t{i} * max_name;
            std::string_view nm = text::trim_right(rec.name);
            std::memset(slot, 0, max_name);
            std::memcpy(slot, nm.data(), nm.size());
        }
        if (items != nullptr) items[i] = rec.items;
        // The record's format is narrowed to 16 bits to fit the caller's short array.
        if (format != nullptr) format[i] = static_cast<std::int16_t>(rec.format);
        if (status_out != nullptr) status_out[i] = rec.status;
    }
    put(npar, deliver);
    // The warning comes after *npar has been set; it is not a failure.
    if (deliver < count) c.warn(partial);
}

void one_parameter_info(Call &c, std::int32_t diaref, std::string_view name,
                        std::string_view parname, std::int32_t *items, std::int16_t *format) {
    Name par;
    auto o = parameter_set(c, diaref, name, &parname, &par);
    if (!o) return;
    ParamRecord rec{};
    // The lookup uses the name as normalized by object_name in parameter_set.
    if (find_param(o->h, par.view(), rec) != status::ok) return c.fail(dd::prinfo::no_record);
    put(items, rec.items);
    put(format, static_cast<std::int16_t>(rec.format));
}

// ---- qualifiers ---------------------------------------------------------------------------

void qualifier_info(Call &c, std::int32_t diaref, std::string_view name, std::int32_t *exist,
                    std::int32_t *indices, std::int32_t *maxsect) {
    // exist is set before anything else, so every failure leaves it at -1.
    put(exist, -1);
    auto o = open_object(c, diaref, name);
    if (!o) return;
    if (o->type() != SIG_GROUP && o->type() != SIGNAL && o->type() != QUALIFIER)
        return c.fail(dd::qinfo::signal_or_signalgroup_or);
    // Without a related qualifier the same header places of the object
    // itself are read: index_1 stands where the maximum sections would.
    Header from = o->h;
    // A QUALIFIER object reads its own header and leaves exist at -1, like a signal that has no
    // related qualifier. exist becomes 1 only when a related qualifier is found.
    if (o->type() != QUALIFIER) {
        if (auto q = first_related(*o, QUALIFIER)) {
            from = q->h;
            put(exist, 1);
        }
    }
    put(maxsect, from.get(qualifier::max_sections));
    if (indices != nullptr) {
        // index_2, index_3 and index_4 go into indices[0], indices[1] and indices[2].
        indices[0] = from.get(qualifier::index_2);
        indices[1] = from.get(qualifier::index_3);
        indices[2] = from.get(qualifier::index_4);
    }
}

} // namespace
} // namespace sfkit::read

using namespace sfkit;
using namespace sfkit::read;

extern "C" {

SFKIT_API int ddprinfo_(int *error, int *diaref, const char *name, int *npar, char *pnames,
                        int *items, short *format, int *status, int name_l, int pnames_l) {
    (void)pnames_l; // every name slot is 8 bytes
    return run(error, dd::Prinfo, dd::prinfo::param_set_not_found, [&](Call &c) {
        parameter_info(c, arg(diaref), text::fortran(name, name_l), npar, pnames, items, format,
                       status);
    });
}
SFKIT_API int ddprinfo(int *error, int diaref, const char *name, int *npar, char *pnames,
                       int *items, short *format, int *status) {
    return run(error, dd::Prinfo, dd::prinfo::param_set_not_found, [&](Call &c) {
        parameter_info(c, diaref, text::cstr(name), npar, pnames, items, format, status);
    });
}

SFKIT_API int dd_prinfo_(int *error, int *diaref, const char *name, const char *parname, int *items,
                         short *format, int name_l, int parname_l) {
    return run(error, dd::Prinfo, dd::prinfo::param_set_not_found, [&](Call &c) {
        one_parameter_info(c, arg(diaref), text::fortran(name, name_l),
                           text::fortran(parname, parname_l), items, format);
    });
}
SFKIT_API int dd_prinfo(int *error, int diaref, const char *name, const char *parname, int *items,
                        short *format) {
    return run(error, dd::Prinfo, dd::prinfo::param_set_not_found, [&](Call &c) {
        one_parameter_info(c, diaref, text::cstr(name), text::cstr(parname), items, format);
    });
}

SFKIT_API int ddqinfo_(int *error, int *diaref, const char *name, int *exist, int *indices,
                       int *maxsect, int name_l) {
    return run(error, dd::Qinfo, dd::qinfo::signal_or_signalgroup_or, [&](Call &c) {
        qualifier_info(c, arg(diaref), text::fortran(name, name_l), exist, indices, maxsect);
    });
}
SFKIT_API int ddqinfo(int *error, int diaref, const char *name, int *exist, int *indices,
                      int *maxsect) {
    return run(error, dd::Qinfo, dd::qinfo::signal_or_signalgroup_or, [&](Call &c) {
        qualifier_info(c, diaref, text::cstr(name), exist, indices, maxsect);
    });
}
} // extern "C"
