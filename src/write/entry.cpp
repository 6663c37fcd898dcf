// The shared steps of the ww entry points.
#include "write/entry.hpp"

#include "common/text.hpp"
#include "container/populate.hpp"
#include "container/table.hpp"
#include "container/through.hpp"
#include "container/wxfer.hpp"
#include "container/xfer.hpp"
#include "errors/report.hpp"

#include <fcntl.h>

#include <algorithm>
#include <memory>

namespace sfkit::write {

namespace fmt = sfkit::container;

// Stretches of a store written past the mapping are handed to the disk as
// they are complete, this long each.
constexpr std::uint64_t write_out_stretch = std::uint64_t{16} << 20;

std::mutex &open_close_turns() {
    static std::mutex turns;
    return turns;
}

std::optional<Handle> handle(Call &c, std::int32_t diaref, std::uint8_t illegal) {
    // Every write routine has its handle to itself: two threads writing one
    // shotfile take turns, and reads of it wait for the write in progress.
    diag_descr *d = read::slot_of(c, diaref, illegal, descr::Access::exclusive);
    if (d == nullptr) return std::nullopt;
    return Handle{d, d->sfid};
}

bool may_write(const Handle &h) {
    const fmt::sfrwio *s = fmt::open_slot(h.sfid);
    return h.slot->package == descr::write_package && s != nullptr &&
           s->open_mode == fmt::OpenMode::readwrite && s->oh_voidp != nullptr;
}

std::optional<Handle> write_handle(Call &c, std::int32_t diaref, std::uint8_t not_permitted,
                                   std::uint8_t illegal) {
    auto h = handle(c, diaref, illegal);
    if (h && !may_write(*h)) {
        c.fail(not_permitted);
        return std::nullopt;
    }
    return h;
}

void log_store_failure(const StoreReport &r, std::string_view name, int status) {
    const std::string n(name);
    switch (status) {
    case fmt::status::illsfid:
        err::log(text::format("%s: %s: internal error: SFID illegal\n", r.label, n.c_str()));
        break;
    case fmt::status::notwriteable:
        err::log(text::format("%s: %s: internal error: Shotfile not writeable%s\n", r.label,
                              n.c_str(), r.blank_before_newline ? " " : ""));
        break;
    default:
        err::log(text::format("%s: %s: internal error: illegal address\n", r.label, n.c_str()));
        break;
    }
}

// The file's blocks under a large store are allocated and its pages mapped
// writable in one step each before the first value is stored: stores into a
// fresh (sparse) file otherwise fault, allocate and zero every page one at a
// time. Only a hint: whatever fails here is left to the stores' own faults.
namespace {
void prepare_room(const fmt::sfrwio &slot, std::span<unsigned char> room) {
    if (!slot.mapped || room.size() < fmt::populate_min_bytes) return;
    const auto at = static_cast<off_t>(room.data() - slot.oh_voidp);
    ::fallocate(slot.sfrwfd, FALLOC_FL_KEEP_SIZE, at, static_cast<off_t>(room.size()));
    fmt::populate(room.data(), room.size(), fmt::Access::write);
}

// A large store into a part of the file that holds nothing yet goes to the
// file past the mapping (see container/through.hpp): the values converted a
// piece at a time into a buffer and written from it, and the pages handed to
// the disk as whole stretches are done, so that the close's flush mostly
// waits for what is already on its way. Its result is store_data's, or
// wxfer::not_in_pieces / wxfer::stopped for the store through the mapping to
// do (the latter after a failed write: it writes the same bytes again).
int store_through(const fmt::sfrwio &slot, std::span<unsigned char> room, std::int32_t base,
                  std::int32_t usertype, std::uint32_t n, const void *data, std::uint32_t incr) {
    if (room.size() < fmt::through_min_bytes || !fmt::writes_through(slot, room))
        return wxfer::not_in_pieces;
    const std::size_t size = std::min(room.size(), fmt::through_buffer_bytes);
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
    std::uint64_t handed = 0; // bytes whose write-out has been started
    return wxfer::store_data_in_pieces(
        base, usertype, room.size(), n, data, incr, std::span(buffer.get(), size),
        [&](std::uint64_t offset, std::span<const unsigned char> bytes) {
            if (!fmt::write_through(slot, room.data() + offset, bytes)) return false;
            const std::uint64_t end = offset + bytes.size();
            if (end - handed >= write_out_stretch) {
                fmt::start_write_out(slot, room.data() + handed, end - handed);
                handed = end;
            }
            return true;
        });
}
} // namespace

bool store(Call &c, const StoreReport &r, const Object &o, std::uint64_t offset,
           std::uint64_t limit, const void *data, std::int32_t usertype, std::uint32_t n,
           std::uint32_t incr) {
    const Header &h = o.h;
    const auto base = static_cast<std::int32_t>(xfer::base_format(h.get(fmt::signal::data_format)));
    auto fail_container = [&](int status) {
        log_store_failure(r, o.name(), status);
        c.fail(r.internal);
        return false;
    };
    if (h.slot().open_mode != fmt::OpenMode::readwrite)
        return fail_container(fmt::status::notwriteable);
    const auto extent = wxfer::data_extent(base, usertype, n, incr);
    std::span<unsigned char> room;
    if (extent) {
        // Inside the object's area and the file, without overflow.
        if (offset > limit || *extent > limit - offset) return fail_container(fmt::status::illaddr);
        auto span = h.data(offset, *extent);
        if (!span) return fail_container(fmt::status::illaddr);
        room = *span;
    }
    int rc = store_through(h.slot(), room, base, usertype, n, data, incr);
    if (rc == wxfer::not_in_pieces || rc == wxfer::stopped) {
        prepare_room(h.slot(), room);
        // A pair without a store is refused by the transfer itself (which
        // also says so aloud for the float variant).
        rc = wxfer::store_data(base, usertype, room, n, data, incr);
    }
    switch (rc) {
    case wxfer::done:
        return true;
    case wxfer::no_room:
        return fail_container(fmt::status::illaddr);
    case wxfer::out_of_range:
        c.fail(r.refusal != 0 ? r.refusal : static_cast<std::uint8_t>(wxfer::out_of_range));
        return false;
    default:
        c.fail(r.refusal != 0 ? r.refusal : static_cast<std::uint8_t>(wxfer::refused));
        return false;
    }
}

std::uint64_t area_length(const Header &h) {
    return h.length() > 0 ? static_cast<std::uint64_t>(h.length()) : 0;
}

std::uint32_t element_length(const Header &h) {
    return fmt::element_length(h.get(fmt::signal::data_format));
}

} // namespace sfkit::write
