// Lists of the read family: the members of a list object, the file list of a
// shotfile and the device channel that a signal was recorded on.
#include "read/queries.hpp"

#include "common/bytes.hpp"
#include "common/text.hpp"
#include "container/format.hpp"

#include <sfkit/container.h>
#include <sfkit/read.h>
#include <sfkit/shotnr.h>

#include <algorithm>
#include <cstring>

namespace dd = sfkit::err::dd;

// From this shot on, an SF_LIST whose status is -1 counts as absent.
extern "C" {
// Not const, so the threshold can be changed at run time. file_list compares each shot number
// against it with >=.
SFKIT_API int SFKIT_shot_nr_0 = 5000;
}

namespace sfkit::read {
namespace {

using namespace sfkit::container;

// ---- list members ------------------------------------------------------------------------

constexpr std::size_t member_slot = max_name + 1;

// The list's members are stored as 16-bit object numbers, read as records of 2 bytes. Each is
// resolved to its object, whose trimmed name goes into a slot of member_slot bytes.
void list_names(Call &c, std::int32_t diaref, std::string_view name, std::int32_t *n, char *names) {
    auto o = open_object(c, diaref, name);
    if (!o) return;
    if (o->type() != LIST) return c.fail(dd::lnames::object_not_list);
    const unsigned items = o->h.get(list::items);
    auto members = records(o->h, items, 2);
    if (!members) return c.fail(dd::lnames::object_not_found);
    // A negative *n is clamped to 0, and at most items names are copied. For example, items 5 with
    // *n 3 copies three names.
    const unsigned copy = std::min(items, static_cast<unsigned>(std::max(arg(n), 0)));
    for (unsigned i = 0; i < copy; ++i) {
        auto nr = bytes::load_i16(*members + 2 * i);
        // A negative member number or an unresolvable member fails the whole call with
        // object_not_found, even though earlier slots have already been written.
        auto m = nr < 0 ? std::nullopt : object_by_nr(o->sfid, static_cast<unsigned>(nr));
        if (!m) return c.fail(dd::lnames::object_not_found);
        // With a null names buffer every member is still resolved and checked.
        if (names == nullptr) continue;
        char *slot = names + std::size_t{i} * member_slot;
        // The slot is zeroed first, so any bytes after the trimmed name are zero.
        std::memset(slot, 0, member_slot);
        std::string_view nm = text::trim_right(m->h.name());
        std::memcpy(slot, nm.data(), nm.size());
    }
    // *n receives the list's full item count rather than the number copied, so a caller can tell
    // that the list was cut short.
    put(n, items);
}

// ---- file list ---------------------------------------------------------------------------

constexpr std::int16_t derived_level = 2; // the file list of a level-2 file is made, not stored
constexpr std::int16_t list_absent = -1;

void file_list(Call &c, std::int32_t diaref, std::int32_t length, void *buffer,
               std::int32_t *leng) {
    using namespace dd::flist;
    descr::diag_descr *d = slot_of(c, diaref);
    if (d == nullptr) return;
    std::optional<Object> list;
    // The search starts at object 1, skips object 0, and stops at the first SF_LIST.
    for (int nr = 1; nr < open_slot(d->sfid)->num_objs && !list; ++nr)
        if (auto o = object_by_nr(d->sfid, static_cast<unsigned>(nr)); o && o->type() == SF_LIST)
            list = o;
    if (!list) return c.fail(no_list);
    auto *out = static_cast<unsigned char *>(buffer);
    const Header &h = list->h;
    // For a level-2 list a single record is built from the descriptor instead of being read from
    // the file.
    if (h.get(oh::level) == derived_level) {
        if (length < static_cast<std::int32_t>(sfrec::size)) return c.fail(short_buffer);
        auto dh = diag_header(d->sfid);
        SF_list_rec rec{};
        text::pad(rec.userID, d->exp);
        // %5.5d pads the shot number to at least five digits, so diagnostic XYZ at shot 123 gives
        // XYZ00123; shot 123456 keeps all six digits.
        text::pad(rec.filename, text::format("%s%5.5d", d->diag, d->shotnr));
        text::pad(rec.segname, d->diag);
        text::pad(rec.seg_class, "SHOT");
        // The edition comes from the list header's errcode word. Time and level come from the
        // diagnostic header, and are 0 when it cannot be read.
        rec.edition = h.get(oh::errcode);
        rec.time = dh ? dh->get(diag::c_time) : 0;
        rec.level = dh ? dh->get(oh::level) : 0;
        if (out != nullptr) std::memcpy(out, &rec, sizeof rec);
        put(leng, sfrec::size);
        return;
    }
    // Status -1 counts as absent only from SFKIT_shot_nr_0 on; earlier shots carry on and read
    // their records.
    if (h.get(oh::status) == list_absent && d->shotnr >= SFKIT_shot_nr_0) return c.fail(no_list);
    const unsigned items = h.get(sflist::items);
    // The product is taken in 64 bits so it cannot wrap before being compared. A negative length
    // always fails with short_buffer.
    const std::uint64_t bytes_out = std::uint64_t{items} * sfrec::size;
    if (length < 0 || bytes_out > static_cast<std::uint64_t>(length)) return c.fail(short_buffer);
    if (!records(h, items, sfrec::size)) return c.fail(incomplete);
    char lname[max_name + 1];
    // Converts the list name to a trimmed, terminated copy for the C call below.
    copy_trimmed(lname, h.name());
    for (unsigned i = 0; i < items; ++i) {
        SF_list_rec rec{};
        int st = 0;
        sfr_sf_rec(&st, d->sfid, lname, static_cast<int>(i), &rec);
        if (st != status::ok) return c.fail(incomplete);
        // Records are stored back to back at i * sfrec::size. If a later record fails, the earlier
        // ones stay in the buffer and leng is left unset.
        if (out != nullptr) std::memcpy(out + std::size_t{i} * sfrec::size, &rec, sizeof rec);
    }
    put(leng, bytes_out);
}
// The memcpy of sizeof rec and the stride of sfrec::size rely on these being equal.
static_assert(sizeof(SF_list_rec) == sfrec::size);

// ---- device channel of a signal ------------------------------------------------------------

void map_info(Call &c, std::int32_t diaref, std::string_view name, const std::int32_t *ind,
              char *devname, std::size_t room, std::int32_t *channel) {
    auto o = open_object(c, diaref, name);
    if (!o) return;
    if (o->type() != SIGNAL && o->type() != SIG_GROUP)
        return c.fail(dd::mapinfo::object_not_signal_or);
    // The stored indices run the other way round: ind[0] holds IND(3).
    std::int32_t want[maprec::ind_count] = {};
    // The reversal turns a caller's {a, b, c} into want {c, b, a}. A null ind leaves want all
    // zero.
    if (ind != nullptr) std::reverse_copy(ind, ind + maprec::ind_count, want);
    std::optional<Object> device;
    std::int16_t chan = 0;
    const int n = open_slot(o->sfid)->num_objs;
    // Every object from 0 onwards is scanned, and only MAP_FUNC objects are examined.
    for (int nr = 0; nr < n; ++nr) {
        auto m = object_by_nr(o->sfid, static_cast<unsigned>(nr));
        if (!m || m->type() != MAP_FUNC) continue;
        const unsigned items = m->h.get(mapping::items);
        auto recs = records(m->h, items, maprec::size);
        // One mapping whose records cannot be read fails the whole call, even if another mapping
        // would match.
        if (!recs) return c.fail(dd::mapinfo::no_appropriate_mapping_record);
        for (unsigned i = 0; i < items; ++i) {
            const unsigned char *r = *recs + std::size_t{i} * maprec::size;
            // A record matches when its sgroup equals the signal's own object number, narrowed to
            // 16 bits, and every stored index equals the matching want entry.
            bool match = maprec::sgroup.load(r) == static_cast<std::int16_t>(o->h.nr());
            for (std::size_t k = 0; k < maprec::ind_count && match; ++k)
                match = maprec::ind[k].load(r) == want[k];
            if (!match) continue;
            const auto dev = maprec::device.load(r);
            device = dev < 0 ? std::nullopt : object_by_nr(o->sfid, static_cast<unsigned>(dev));
            if (!device) return c.fail(dd::mapinfo::no_appropriate_mapping_record);
            chan = maprec::channel.load(r);
            // The break leaves only this mapping's records; the outer loop goes on through the
            // remaining objects, and any later match replaces device and chan.
            break;
        }
    }
    if (!device) return c.fail(dd::mapinfo::no_appropriate_mapping_record);
    put_name8(devname, room, device->h.name());
    put(channel, chan);
}

} // namespace
} // namespace sfkit::read

using namespace sfkit;
using namespace sfkit::read;

extern "C" {

SFKIT_API int ddlnames_(int *error, int *diaref, const char *name, int *n, char *names, int name_l,
                        int names_l) {
    (void)names_l; // every member slot is 9 bytes
    return run(error, dd::Lnames, dd::lnames::object_not_found,
               [&](Call &c) { list_names(c, arg(diaref), text::fortran(name, name_l), n, names); });
}
SFKIT_API int ddlnames(int *error, int diaref, const char *name, int *n, char *names) {
    return run(error, dd::Lnames, dd::lnames::object_not_found,
               [&](Call &c) { list_names(c, diaref, text::cstr(name), n, names); });
}

SFKIT_API int ddflist_(int *error, int *diaref, int *length, void *buffer, int *leng) {
    return run(error, dd::Flist, dd::flist::incomplete,
               [&](Call &c) { file_list(c, arg(diaref), arg(length), buffer, leng); });
}
SFKIT_API int ddflist(int *error, int diaref, int length, void *buffer, int *leng) {
    return run(error, dd::Flist, dd::flist::incomplete,
               [&](Call &c) { file_list(c, diaref, length, buffer, leng); });
}

SFKIT_API int ddmapinfo_(int *error, int *diaref, const char *name, const int *ind, char *devname,
                         int *channel, int name_l, int devname_l) {
    return run(error, dd::Mapinfo, dd::mapinfo::object_not_found, [&](Call &c) {
        map_info(c, arg(diaref), text::fortran(name, name_l), ind, devname, room_of(devname_l),
                 channel);
    });
}
SFKIT_API int ddmapinfo(int *error, int diaref, const char *name, const int *ind, char *devname,
                        int *channel) {
    return run(error, dd::Mapinfo, dd::mapinfo::object_not_found, [&](Call &c) {
        // The C entry assumes devname holds max_name + 1 bytes.
        map_info(c, diaref, text::cstr(name), ind, devname, max_name + 1, channel);
    });
}
} // extern "C"
