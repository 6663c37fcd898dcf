// Object headers for the read family: a header as an image of 26 words, one
// field by keyword, and an object's name by its number.
#include "read/queries.hpp"

#include "common/text.hpp"
#include "container/format.hpp"

#include <sfkit/container.h>
#include <sfkit/read.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace dd = sfkit::err::dd;

namespace sfkit::read {
namespace {

using namespace sfkit::container;

// ---- header image ------------------------------------------------------------------

constexpr std::size_t image_slots = 26;
constexpr std::size_t first_specific = 14;

// The image of one header: the common part, then the fields of its type as a
// list of (slot, value) from slot 14 on.
void fill_image(const Header &h, std::int32_t *img) {
    img[0] = h.type();
    img[1] = h.u16(oh::level);
    img[2] = h.i16(oh::status);
    img[3] = h.i16(oh::errcode);
    for (std::size_t i = 0; i < oh::rel_count; ++i) img[4 + i] = h.relation(i);
    img[12] = h.address();
    img[13] = h.length();
    std::int32_t *t = img + first_specific;
    auto raw4 = [&h](std::size_t off) {
        std::int32_t v;
        std::memcpy(&v, h.bytes() + off, sizeof v);
        return v;
    };
    switch (h.type()) {
    case DIAGNOSTIC:
        t[0] = raw4(diag::diag_code);
        t[1] = h.u16(diag::num_objs);
        t[2] = h.u16(diag::diag_type);
        t[3] = h.i32(diag::shot_nr);
        t[4] = h.i32(diag::c_time);
        t[5] = h.u16(diag::up_limit);
        t[6] = h.u16(diag::experiment);
        t[7] = h.u16(diag::version);
        t[8] = h.u16(diag::s_type);
        break;
    case LIST:
        t[0] = h.u16(list::data_format);
        t[1] = h.u16(list::items);
        t[2] = h.u16(list::ordering);
        t[3] = h.u16(list::list_type);
        break;
    case DEVICE:
        t[0] = h.u16(device::data_format);
        t[1] = h.u16(device::acquseq);
        t[2] = h.u16(device::items);
        t[3] = h.u16(device::dev_type);
        t[4] = h.i32(device::dev_addr);
        t[5] = h.i32(device::n_chan);
        t[6] = h.u16(device::task);
        t[7] = h.u16(device::dev_num);
        t[8] = h.i32(device::n_steps);
        break;
    case PARAM_SET:
        t[1] = h.u16(parmset::items);
        t[2] = h.u16(parmset::calib_type);
        break;
    case MAP_FUNC:
        t[2] = h.u16(mapping::items);
        t[3] = h.u16(mapping::map_type);
        t[6] = h.u16(mapping::task);
        break;
    case SIG_GROUP:
    case SIGNAL:
        t[0] = h.u16(signal::data_format);
        t[1] = h.u16(signal::phys_unit);
        t[2] = h.u16(signal::num_dimension);
        t[3] = h.i16(signal::stat_extension);
        t[4] = h.i32(signal::index_4);
        t[5] = h.i32(signal::index_3);
        t[6] = h.i32(signal::index_2);
        t[7] = h.i32(signal::index_1);
        break;
    case TIME_BASE:
        t[0] = h.u16(timebase::data_format);
        t[2] = h.u16(timebase::event);
        t[3] = h.u16(timebase::timebase_type);
        t[4] = h.i32(timebase::s_rate);
        t[5] = h.i32(timebase::dummy);
        t[6] = h.i32(timebase::n_pre);
        t[7] = t[8] = h.i32(timebase::n_steps);
        break;
    case SF_LIST:
        t[1] = h.u16(sflist::items);
        break;
    case ALGORITHM:
        t[4] = raw4(algorithm::hostname);
        t[5] = raw4(algorithm::hostname + 4);
        t[6] = raw4(algorithm::date);
        t[7] = raw4(algorithm::date + 4);
        break;
    case UPDATE_SET:
        t[1] = h.u16(updateset::items);
        t[2] = h.i16(updateset::input_vals);
        t[6] = h.i32(updateset::next_index);
        t[7] = h.i32(updateset::size);
        break;
    case LOC_TIMER:
        t[0] = h.u16(loctimer::data_format);
        t[1] = h.u16(loctimer::resolution);
        t[8] = h.i32(loctimer::size);
        break;
    case AREA_BASE:
        t[0] = h.u16(areabase::data_format);
        for (std::size_t i = 0; i < areabase::phys_unit_count; ++i)
            t[1 + i] = h.u16(areabase::phys_unit + 2 * i);
        t[4] = h.i32(areabase::size_x);
        t[5] = h.i32(areabase::size_y);
        t[6] = h.i32(areabase::size_z);
        t[7] = h.i32(areabase::n_steps);
        break;
    case QUALIFIER:
        t[0] = h.u16(qualifier::data_format);
        t[2] = h.u16(qualifier::num_dimension);
        t[3] = h.u16(qualifier::qsub_typ);
        t[4] = h.i32(qualifier::index_4);
        t[5] = h.i32(qualifier::index_3);
        t[6] = h.i32(qualifier::index_2);
        t[7] = h.i32(qualifier::max_sections);
        break;
    default:
        break;
    }
}

// The object text without trailing blanks.
std::string_view object_text(const Header &h) {
    return text::trim_right(h.chars(oh::text, oh::text_len));
}

void object_header(Call &c, std::int32_t diaref, std::string_view name, std::int32_t *buffer,
                   char *text_out, std::size_t room) {
    if (buffer != nullptr) std::fill_n(buffer, image_slots, 0);
    auto o = open_object(c, diaref, name);
    if (!o) return;
    std::int32_t img[image_slots] = {};
    fill_image(o->h, img);
    if (buffer != nullptr) std::copy_n(img, image_slots, buffer);
    put_field(text_out, room, object_text(o->h), oh::text_len);
}

// ---- header fields by keyword ----------------------------------------------------------

enum class Field {
    version,
    level,
    status,
    error,
    relations,
    address,
    length,
    objnr,
    numobjs,
    format,
    dataformat,
    objtype,
    text,
    size,
    indices,
    items
};

// Keywords in the order they are tried; FIELD matches on four letters.
constexpr struct {
    std::string_view word;
    Field field;
} keywords[] = {
    {"VERSION", Field::version},
    {"LEVEL", Field::level},
    {"STATUS", Field::status},
    {"ERROR", Field::error},
    {"RELATIONS", Field::relations},
    {"ADDRESS", Field::address},
    {"LENGTH", Field::length},
    {"OBJNR", Field::objnr},
    {"NUMOBJS", Field::numobjs},
    {"FORMAT", Field::format},
    {"DATAFORMAT", Field::dataformat},
    {"OBJTYPE", Field::objtype},
    {"TEXT", Field::text},
    {"SIZE", Field::size},
    {"INDICES", Field::indices},
    {"ITEMS", Field::items},
};
constexpr std::size_t keyword_letters = 4;

std::optional<Field> keyword(std::string_view given) {
    if (given.size() < keyword_letters) return std::nullopt;
    for (const auto &k : keywords) {
        bool same = true;
        for (std::size_t i = 0; i < keyword_letters && same; ++i)
            same = std::toupper(static_cast<unsigned char>(given[i])) == k.word[i];
        if (same) return k.field;
    }
    return std::nullopt;
}

// The data format and the item count of an object, 0 for types without them.
std::int32_t data_format_of(const Object &o, const char *name) {
    int st = 0;
    std::int32_t f = sfr_dataformat(&st, o.sfid, name);
    return st == status::ok ? f : 0;
}
std::optional<std::int32_t> items_of(const Object &o, const char *name) {
    int st = 0;
    std::int32_t n = sfr_items(&st, o.sfid, name);
    if (st != status::ok) return std::nullopt;
    return n;
}

// Extent along the first dimension, by type; nothing for types without one.
std::optional<std::int32_t> size_of(const Header &h) {
    switch (h.type()) {
    case SIGNAL:
    case SIG_GROUP:
        return h.i32(signal::index_1);
    case TIME_BASE:
        return h.i32(timebase::n_steps);
    case AREA_BASE:
        return h.i32(areabase::n_steps);
    case DEVICE:
        return h.i32(device::n_steps);
    case UPDATE_SET:
        return h.i32(updateset::size);
    case LOC_TIMER:
        return h.i32(loctimer::size);
    case QUALIFIER:
        return h.i32(qualifier::max_sections);
    default:
        return std::nullopt;
    }
}

void object_value(Call &c, std::int32_t diaref, std::string_view name, std::string_view field,
                  void *value) {
    using namespace dd::objval;
    auto sfid = sfid_of(c, diaref);
    if (!sfid) return;
    auto nm = object_name(c, name);
    if (!nm) return;
    auto o = find_object(c, *sfid, *nm, object_not_found);
    if (!o) return;
    auto f = keyword(field);
    if (!f) return c.fail(bad_field);
    const Header &h = o->h;
    auto *out = static_cast<std::int32_t *>(value);
    auto one = [out](std::int32_t v) { put(out, v); };
    auto three = [out](std::int32_t a, std::int32_t b, std::int32_t d) {
        if (out == nullptr) return;
        out[0] = a;
        out[1] = b;
        out[2] = d;
    };
    const bool is_diag = h.type() == DIAGNOSTIC;
    const std::int32_t num_objs = h.slot().num_objs;
    switch (*f) {
    case Field::version:
        if (!is_diag) return c.fail(not_applicable);
        return one(h.u16(diag::version));
    case Field::level:
        return one(h.u16(oh::level));
    case Field::status:
        return one(h.i16(oh::status));
    case Field::error:
        return one(h.i16(oh::errcode));
    case Field::relations:
        if (out != nullptr)
            for (std::size_t i = 0; i < oh::rel_count; ++i) out[i] = h.relation(i);
        return;
    case Field::address:
        return one(h.address());
    case Field::length:
        return one(h.length());
    case Field::objnr:
    case Field::numobjs:
        if (!is_diag) return c.fail(not_applicable);
        return one(h.u16(diag::num_objs));
    case Field::format:
        return three(data_format_of(*o, nm->text), items_of(*o, nm->text).value_or(0), num_objs);
    case Field::dataformat:
        return one(data_format_of(*o, nm->text));
    case Field::objtype:
        return one(h.type());
    case Field::text:
        if (value != nullptr)
            text::copy_cstr(static_cast<char *>(value), oh::text_len + 1, object_text(h));
        return;
    case Field::size: {
        auto s = size_of(h);
        if (!s) return c.fail(not_applicable);
        return one(*s);
    }
    case Field::indices:
        switch (h.type()) {
        case SIG_GROUP:
            return three(h.i32(signal::index_2), h.i32(signal::index_3), h.i32(signal::index_4));
        case QUALIFIER:
            return three(h.i32(qualifier::index_2), h.i32(qualifier::index_3),
                         h.i32(qualifier::index_4));
        case AREA_BASE:
            return three(h.i32(areabase::size_x), h.i32(areabase::size_y), h.i32(areabase::size_z));
        default:
            return c.fail(not_applicable);
        }
    case Field::items: {
        auto n = items_of(*o, nm->text);
        if (!n || h.type() == EXTD_MAP_FUNC) return c.fail(not_applicable);
        return one(*n);
    }
    }
}

// ---- names by number -------------------------------------------------------------------

void name_by_number(Call &c, std::int32_t diaref, std::int32_t objnr, char *name,
                    std::size_t room) {
    auto sfid = sfid_of(c, diaref);
    if (!sfid) return;
    const auto nr = static_cast<std::int16_t>(objnr);
    auto o = nr < 0 ? std::nullopt : object_by_nr(*sfid, static_cast<unsigned>(nr));
    if (!o) return c.fail(dd::objname::value_objectindex_out_range);
    if (room < max_name) return c.fail(dd::objname::buffer_name_too_short);
    put_field(name, room, text::trim_right(o->h.name()), max_name);
}

} // namespace
} // namespace sfkit::read

using namespace sfkit;
using namespace sfkit::read;

extern "C" {

SFKIT_API int ddobjhdr_(int *error, int *diaref, const char *name, int *buffer, char *text,
                        int name_l, int text_l) {
    return run(error, dd::Objhdr, dd::objhdr::object_not_found, [&](Call &c) {
        object_header(c, arg(diaref), text::fortran(name, name_l), buffer, text, room_of(text_l));
    });
}
SFKIT_API int ddobjhdr(int *error, int diaref, const char *name, int *buffer, char *text) {
    return run(error, dd::Objhdr, dd::objhdr::object_not_found, [&](Call &c) {
        object_header(c, diaref, text::cstr(name), buffer, text, room_of(text));
    });
}

SFKIT_API int ddobjval_(int *error, int *diaref, const char *name, const char *field, void *value,
                        int name_l, int field_l) {
    return run(error, dd::Objval, dd::objval::object_not_found, [&](Call &c) {
        object_value(c, arg(diaref), text::fortran(name, name_l), text::fortran(field, field_l),
                     value);
    });
}
SFKIT_API int ddobjval(int *error, int diaref, const char *name, const char *field, void *value) {
    return run(error, dd::Objval, dd::objval::object_not_found, [&](Call &c) {
        object_value(c, diaref, text::cstr(name), text::cstr(field), value);
    });
}

SFKIT_API int ddobjname_(int *error, int *diaref, int *objnr, char *name, int name_l) {
    return run(error, dd::Objname, dd::objname::value_objectindex_out_range,
               [&](Call &c) { name_by_number(c, arg(diaref), arg(objnr), name, room_of(name_l)); });
}
SFKIT_API int ddobjname(int *error, int diaref, int objnr, char *name) {
    return run(error, dd::Objname, dd::objname::value_objectindex_out_range,
               [&](Call &c) { name_by_number(c, diaref, objnr, name, room_of(name)); });
}
} // extern "C"
