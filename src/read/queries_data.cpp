// Raw object data and the shape of signals for the read family.
#include "read/queries.hpp"

#include "container/format.hpp"
#include "container/xfer.hpp"

#include <sfkit/container.h>
#include <sfkit/read.h>

#include <algorithm>

namespace dd = sfkit::err::dd;

namespace sfkit::read {
namespace {

using namespace sfkit::container;

// ---- raw object data -------------------------------------------------------------------

constexpr std::uint16_t datablock = 2; // time-base kind whose times are stored values

// The user type that moves a stored format into host order element by
// element; nothing for formats that are not read raw.
std::optional<std::uint32_t> raw_user_type(std::uint32_t format) {
    // Only the seven formats below are read raw, and any other format gives nothing, which
    // object_data reports as wrong_format.
    switch (format) {
    case BYTE:
    case CHAR:
        return xfer::user::raw;
    case SHORT_INT:
    case U_SHORT:
        return xfer::user::int16_copy;
    case INTEGER:
        return xfer::user::int32;
    case IEEE_FLOAT:
        return xfer::user::float32;
    case IEEE_DOUBLE:
        return xfer::user::float64;
    case LONGLONG:
        return xfer::user::int64;
    default:
        return std::nullopt;
    }
}

// Opens the named object and checks its status, type and format. It then moves up to length
// four-byte words of stored data into buffer in host order and writes the number of bytes moved to
// leng.
void object_data(Call &c, std::int32_t diaref, std::string_view name, std::int32_t length,
                 void *buffer, std::int32_t *leng) {
    using namespace dd::objdata;
    auto o = open_object(c, diaref, name);
    if (!o) return;
    // A list passes with status 0 or 1, while every other object needs status 0.
    const bool listed = o->type() == SF_LIST && (o->status() == 0 || o->status() == 1);
    if (o->status() != 0 && !listed) return c.fail(barred);
    // A negative length is refused here, so the widening cast below only ever sees a count of zero
    // or more.
    if (length < 0) return c.fail(short_buffer);
    const Header &h = o->h;
    switch (h.type()) {
    case SIG_GROUP:
    case SIGNAL:
    case AREA_BASE:
        break;
    case TIME_BASE:
        // A time base is read only when its times are stored values, which is time-base kind 2.
        if (h.get(timebase::timebase_type) != datablock) return c.fail(wrong_format);
        break;
    default:
        return c.fail(wrong_type);
    }
    const std::uint32_t format = h.get(signal::data_format);
    auto type = raw_user_type(format);
    if (!type) return c.fail(wrong_format);
    if (h.length() < 0) return c.fail(unreadable);
    // The caller's room is counted in four-byte words, so length 10 gives 40 bytes. With 100
    // stored bytes, 40 go out; with 24 stored bytes, 24 go out.
    const std::uint64_t bytes_out = std::min<std::uint64_t>(static_cast<std::uint64_t>(h.length()),
                                                            static_cast<std::uint64_t>(length) * 4);
    // Only whole elements are moved: 40 bytes of an eight-byte format make n = 5.
    const std::uint64_t n = bytes_out / element_length(format);
    auto src = samples(h, format, 0, n, *type);
    // A failure to fetch the samples and a failure to convert them both end as unreadable.
    if (!src || !transfer(h, format, *type, buffer, *src, n)) return c.fail(unreadable);
    put(leng, bytes_out);
}

// ---- signal information ------------------------------------------------------------------

void signal_info(Call &c, std::int32_t diaref, std::string_view name, std::int32_t *type,
                 char *tname, std::size_t tname_room, std::int32_t *dims) {
    auto sfid = sfid_of(c, diaref);
    if (!sfid) return;
    auto nm = object_name(c, name);
    if (!nm) return;
    // The room is checked before any lookup, so a short tname fails even for an object with no
    // time base.
    if (tname_room < max_name) return c.fail(dd::sinfo::name_too_long);
    auto o = find_object(c, *sfid, *nm, dd::sinfo::signal_or_signalgroup_or);
    if (!o) return;
    const Header &h = o->h;
    if (h.type() != SIG_GROUP && h.type() != SIGNAL && h.type() != TIME_BASE)
        return c.fail(dd::sinfo::signal_or_signalgroup_or);
    if (o->status() != 0) return c.fail(dd::sinfo::status_signal_not_permit);
    // For a time base, only the type and the number of steps are set, and tname is left as it was.
    if (h.type() == TIME_BASE) {
        put(type, TIME_BASE);
        put(dims, h.get(timebase::n_steps));
        return;
    }
    // The name of the first related time base is written only when one exists. Otherwise tname
    // keeps its contents.
    if (auto tb = first_related(*o, TIME_BASE)) put_name8(tname, tname_room, tb->h.name());
    put(type, h.type());
    // A signal fills one dimension and a signal group fills four, so dims must hold four values
    // for a group.
    if (dims == nullptr) return;
    dims[0] = h.get(signal::index_1);
    if (h.type() == SIG_GROUP) {
        dims[1] = h.get(signal::index_2);
        dims[2] = h.get(signal::index_3);
        dims[3] = h.get(signal::index_4);
    }
}

} // namespace
} // namespace sfkit::read

using namespace sfkit;
using namespace sfkit::read;

extern "C" {

SFKIT_API int ddobjdata_(int *error, int *diaref, const char *name, int *length, void *buffer,
                         int *leng, int name_l) {
    return run(error, dd::Objdata, dd::objdata::unreadable, [&](Call &c) {
        object_data(c, arg(diaref), text::fortran(name, name_l), arg(length), buffer, leng);
    });
}
SFKIT_API int ddobjdata(int *error, int diaref, const char *name, int length, void *buffer,
                        int *leng) {
    return run(error, dd::Objdata, dd::objdata::unreadable,
               [&](Call &c) { object_data(c, diaref, text::cstr(name), length, buffer, leng); });
}

SFKIT_API int ddsinfo_(int *error, int *diaref, const char *name, int *type, char *tname, int *dims,
                       int name_l, int tname_l) {
    return run(error, dd::Sinfo, dd::sinfo::signal_or_signalgroup_or, [&](Call &c) {
        // The hidden Fortran length becomes the room. A length of zero or less gives room 0, which
        // then fails the name_too_long check.
        signal_info(c, arg(diaref), text::fortran(name, name_l), type, tname, room_of(tname_l),
                    dims);
    });
}
SFKIT_API int ddsinfo(int *error, int diaref, const char *name, int *type, char *tname, int *dims) {
    return run(error, dd::Sinfo, dd::sinfo::signal_or_signalgroup_or, [&](Call &c) {
        // The C caller's tname buffer is taken to hold max_name + 1 bytes, which meets the room
        // check.
        signal_info(c, diaref, text::cstr(name), type, tname, max_name + 1, dims);
    });
}
} // extern "C"
