// wwtext, wwclear and wwoinfo: an object's text replaced, a written signal,
// group or time base made unwritten again, and an object's shape asked for.
#include "common/bytes.hpp"
#include "common/text.hpp"
#include "container/format.hpp"
#include "container/xfer.hpp"
#include "write/entry.hpp"

#include <sfkit/container.h>
#include <sfkit/write.h>

#include <cstring>

namespace sfkit::write {

namespace fmt = sfkit::container;

namespace {

// Three C entry points each come in a Fortran form, which takes hidden name lengths, and a C form,
// which measures NUL-terminated strings and forwards them. Each one runs a worker under run() with
// a Call through which it reports failure or a warning. Every worker turns the diaref into a
// handle and the name into an object before acting. replace_text hands a bounded, NUL-terminated
// copy of the text to sfw_text. clear_object zeroes an object's data area, marks it unwritten and
// resets its extent, refusing a time base that tbase_in_use finds still referenced. object_info
// writes defaults first, then the object's shape.
constexpr std::size_t text_max = fmt::oh::text_len;
constexpr const char *signals_list = "SIGNALS";

void replace_text(Call &c, std::int32_t diaref, std::string_view given,
                  std::string_view given_text) {
    using namespace err::ww::text;
    auto w = write_handle(c, diaref, not_permitted, illegal);
    if (!w) return;
    auto nm = object_name(c, given, name);
    if (!nm) return;
    if (!find_object(c, w->sfid, *nm, missing)) return;
    // Empty text and text longer than text_max both fail as length; the zero-filled buffer holds
    // text_max characters plus the terminator.
    if (given_text.empty() || given_text.size() > text_max) return c.fail(length);
    char buf[text_max + 1] = {};
    xfer::to_cstring(given_text.data(), given_text.size(), buf, sizeof buf);
    int st = 0;
    // Failure is either sfw_text not returning 1 or it leaving a nonzero status.
    if (sfw_text(&st, w->sfid, nm->text, buf) != 1 || st != 0) return c.fail(failed);
}

// Whether a written signal or group of the list "SIGNALS" relates to the
// time base `nr`.
bool tbase_in_use(int sfid, std::uint16_t nr) {
    auto list = container::header_by_name(sfid, signals_list);
    if (!list) return false;
    const std::uint64_t items = list->get(fmt::list::items);
    // Members are 16-bit numbers, two bytes each, so the count is clamped to what the data area
    // holds: 10 items in a 12-byte area give n = 6, and a header claiming more never reads past
    // the area.
    const std::uint64_t n = std::min(items, area_length(*list) / 2);
    auto members = list->data(0, n * 2);
    if (!members) return false;
    for (std::uint64_t i = 0; i < n; ++i) {
        auto o = read::object_by_nr(sfid, bytes::load_u16(members->data() + 2 * i));
        // Unwritten objects (status below 0) and anything but signals and groups are skipped; a
        // match in any of the rel_count relations counts as use.
        if (!o || o->status() < 0 || (o->type() != fmt::SIGNAL && o->type() != fmt::SIG_GROUP))
            continue;
        for (std::size_t r = 0; r < fmt::oh::rel_count; ++r)
            if (o->h.relation(r) == nr) return true;
    }
    return false;
}

void clear_object(Call &c, std::int32_t diaref, std::string_view given) {
    using namespace err::ww::clear;
    auto w = write_handle(c, diaref, not_permitted, illegal);
    if (!w) return;
    auto nm = object_name(c, given, name);
    if (!nm) return;
    auto o = find_object(c, w->sfid, *nm, missing);
    if (!o) return;
    const Header &h = o->h;
    const std::uint16_t type = o->type();
    // WWclear has no row of its own for another kind of object.
    if (type != fmt::SIGNAL && type != fmt::TIME_BASE && type != fmt::SIG_GROUP)
        return c.fail(inconsistent);
    // An object already unwritten is only warned about and left unchanged.
    if (o->status() < 0) return c.warn(cleared);
    if (type == fmt::TIME_BASE) {
        // A number at or above no_relation cannot appear in any relation, so it is reported as
        // missing.
        if (h.nr() >= fmt::oh::no_relation) return c.fail(missing);
        if (tbase_in_use(w->sfid, h.nr())) return c.fail(in_use);
    }
    auto area = h.data_area();
    if (!area) return c.fail(inconsistent);
    const std::uint32_t elem = element_length(h);
    std::optional<std::span<unsigned char>> words;
    if (type == fmt::SIG_GROUP) {
        std::uint64_t count = 0;
        // A group's status words number index_2 × index_3 × index_4, with negatives taken as 0;
        // for example 4 × 3 × 2 gives 24. An overflowing product fails as inconsistent instead of
        // wrapping.
        if (__builtin_mul_overflow(
                static_cast<std::uint64_t>(std::max(0, h.get(fmt::signal::index_2))),
                static_cast<std::uint64_t>(std::max(0, h.get(fmt::signal::index_3))), &count) ||
            __builtin_mul_overflow(
                count, static_cast<std::uint64_t>(std::max(0, h.get(fmt::signal::index_4))),
                &count))
            return c.fail(inconsistent);
        words = words_at(h, area_length(h), count);
        if (!words) return c.fail(inconsistent);
    } else if (elem == 0) {
        // Signals and time bases need a nonzero element length because the new extent below
        // divides by it.
        return c.fail(inconsistent);
    }

    h.set(fmt::oh::status, -1);
    std::memset(area->data(), 0, area->size());
    if (type == fmt::SIG_GROUP) {
        // Each status word becomes -1 as a 16-bit store; i + 1 < size keeps both bytes inside the
        // span.
        for (std::size_t i = 0; i + 1 < words->size(); i += fmt::status_word_size)
            bytes::store_i16(words->data() + i, -1);
        return;
    }
    // The new extent is how many elements the whole area holds, e.g. a 4096-byte area of 8-byte
    // elements gives 512. It goes to index_1 for signals and to n_steps for time bases; groups
    // returned above keep theirs.
    const auto first = static_cast<std::int32_t>(area->size() / elem);
    h.set(type == fmt::SIGNAL ? fmt::signal::index_1 : fmt::timebase::n_steps, first);
}

// The caller's output pointers for wwoinfo; sizes, when not null, receives three values.
struct Shape {
    int *objtype;
    short *format;
    int *length;
    int *items;
    int *sizes;
};

void object_info(Call &c, std::int32_t diaref, std::string_view given, const Shape &out) {
    using namespace err::ww::oinfo;
    // Defaults go out before any lookup, so a failed call still leaves objtype -1, format 0,
    // length and items -1 and sizes zero.
    put(out.objtype, -1);
    put(out.format, 0);
    put(out.length, -1);
    put(out.items, -1);
    if (out.sizes != nullptr) out.sizes[0] = out.sizes[1] = out.sizes[2] = 0;
    auto h = handle(c, diaref, illegal);
    if (!h) return;
    auto nm = object_name(c, given, name);
    if (!nm) return;
    auto o = find_object(c, h->sfid, *nm, missing);
    if (!o) return;
    const Header &hd = o->h;
    const std::uint16_t type = o->type();
    put(out.objtype, type);
    // The format is read from the signal field for every kind; lists, parameter sets and unknown
    // kinds reset it to 0 below.
    put(out.format, static_cast<std::int16_t>(hd.get(fmt::signal::data_format)));
    using Extent = fmt::Field<std::int32_t>;
    auto sizes = [&](Extent a, Extent b, Extent c3) {
        if (out.sizes == nullptr) return;
        out.sizes[0] = hd.get(a);
        out.sizes[1] = hd.get(b);
        out.sizes[2] = hd.get(c3);
    };
    switch (type) {
    case fmt::LIST:
        put(out.items, hd.get(fmt::list::items));
        put(out.format, 0);
        break;
    case fmt::PARAM_SET:
        put(out.items, hd.get(fmt::parmset::items));
        put(out.format, 0);
        break;
    case fmt::DEVICE:
        put(out.length, hd.get(fmt::device::n_steps));
        put(out.items, hd.get(fmt::device::items));
        break;
    case fmt::SIGNAL:
    case fmt::SIG_GROUP:
        put(out.length, hd.get(fmt::signal::index_1));
        sizes(fmt::signal::index_2, fmt::signal::index_3, fmt::signal::index_4);
        break;
    case fmt::TIME_BASE:
        put(out.length, hd.get(fmt::timebase::n_steps));
        break;
    case fmt::AREA_BASE:
        put(out.length, hd.get(fmt::areabase::n_steps));
        sizes(fmt::areabase::size_x, fmt::areabase::size_y, fmt::areabase::size_z);
        break;
    case fmt::QUALIFIER:
        // Qualifiers report no length, only their three index sizes.
        put(out.length, -1);
        sizes(fmt::qualifier::index_2, fmt::qualifier::index_3, fmt::qualifier::index_4);
        break;
    default:
        // Unknown kinds put back the default type and format before failing, though length, items
        // and sizes keep their defaults too.
        put(out.objtype, -1);
        put(out.format, 0);
        return c.fail(kind);
    }
}

} // namespace

} // namespace sfkit::write

using namespace sfkit;
using namespace sfkit::write;

extern "C" {

SFKIT_API int wwtext_(int *error, int *diaref, const char *name, const char *new_text, int name_l,
                      int text_l) {
    return run(error, err::ww::Text, err::ww::text::failed, [&](Call &c) {
        replace_text(c, arg(diaref), text::fortran(name, name_l), text::fortran(new_text, text_l));
    });
}

SFKIT_API int wwtext(int *error, int diaref, const char *name, const char *new_text) {
    // The C form passes the measured string lengths as the Fortran hidden lengths.
    return wwtext_(error, &diaref, name, new_text, static_cast<int>(text::cstr(name).size()),
                   static_cast<int>(text::cstr(new_text).size()));
}

SFKIT_API int wwclear_(int *error, int *diaref, const char *name, int name_l) {
    return run(error, err::ww::Clear, err::ww::clear::no_memory,
               [&](Call &c) { clear_object(c, arg(diaref), text::fortran(name, name_l)); });
}

SFKIT_API int wwclear(int *error, int diaref, const char *name) {
    return wwclear_(error, &diaref, name, static_cast<int>(text::cstr(name).size()));
}

SFKIT_API int wwoinfo_(int *error, int *diaref, const char *name, int *objtype, short *format,
                       int *length, int *items, int *sizes, int name_l) {
    return run(error, err::ww::Oinfo, err::ww::oinfo::missing, [&](Call &c) {
        object_info(c, arg(diaref), text::fortran(name, name_l),
                    Shape{objtype, format, length, items, sizes});
    });
}

SFKIT_API int wwoinfo(int *error, int diaref, const char *name, int *objtype, short *format,
                      int *length, int *items, int *sizes) {
    return wwoinfo_(error, &diaref, name, objtype, format, length, items, sizes,
                    static_cast<int>(text::cstr(name).size()));
}

} // extern "C"
