// The writer's shared steps: write access, field stores and the checked spans
// of object areas, records and status words; the bulk data store.
#include "container/writer.hpp"

#include "common/text.hpp"
#include "container/wxfer.hpp"
#include "container/xfer.hpp"

#include <algorithm>
#include <cstring>

namespace sfkit::container {

// The slot is looked up before its write access is checked, so a closed slot reports not found
// even when a read-only one would also fail.
sfrwio *writable_slot(Status &st, int sfid) {
    sfrwio *s = open_slot(sfid);
    if (s == nullptr) {
        st.set(status::notfound);
        return nullptr;
    }
    if (!takes_stores(*s)) {
        st.set(status::notwriteable);
        return nullptr;
    }
    return s;
}

// Write access is checked before the name is looked up: a read-only slot reports notwriteable even
// when the object is missing too.
std::optional<Header> header_for_write(Status &st, int sfid, std::string_view name) {
    if (writable_slot(st, sfid) == nullptr) return std::nullopt;
    auto h = header_by_name(sfid, name);
    if (!h) st.set(status::notfound);
    return h;
}

std::optional<Header> typed_for_write(Status &st, int sfid, std::string_view name,
                                      std::initializer_list<std::uint16_t> types, int code) {
    auto h = header_for_write(st, sfid, name);
    // The type is tested only when the object was found; a missing object keeps the not-found
    // status from header_for_write rather than `code`.
    if (h && std::find(types.begin(), types.end(), h->type()) == types.end()) {
        st.set(code);
        return std::nullopt;
    }
    return h;
}

std::optional<Header> diag_for_write(Status &st, int sfid) {
    if (writable_slot(st, sfid) == nullptr) return std::nullopt;
    auto h = diag_header(sfid);
    if (!h) st.set(status::notfound);
    return h;
}

void put_chars(unsigned char *field, std::size_t width, std::string_view s) {
    text::pad(std::span<char>(reinterpret_cast<char *>(field), width), s);
}

std::string_view bounded(const char *s, std::size_t width) {
    // strnlen stops at `width`, so a caller's field with no terminator is read no further than its
    // own width.
    return s != nullptr ? std::string_view(s, strnlen(s, width)) : std::string_view();
}

std::optional<std::span<unsigned char>> area_span(const Header &h, std::uint64_t offset,
                                                  std::uint64_t len) {
    const std::int32_t length = h.length();
    // The bound is tested as len > length - offset, which cannot wrap, rather than offset + len >
    // length. Example: length 100, offset 90, len 20 gives 20 > 10, so nothing is returned. A
    // negative length refuses every span.
    if (length < 0 || offset > static_cast<std::uint64_t>(length) ||
        len > static_cast<std::uint64_t>(length) - offset)
        return std::nullopt;
    return h.data(offset, len);
}

std::optional<std::span<unsigned char>> record_for_write(Status &st, const Header &h,
                                                         std::int64_t i, std::uint32_t count,
                                                         std::size_t size) {
    std::optional<std::span<unsigned char>> r;
    // i == count is accepted. Example: count 3, size 16, i 3 reaches the span at offset 48.
    if (i >= 0 && i <= std::int64_t{count})
        r = area_span(h, static_cast<std::uint64_t>(i) * size, size);
    if (!r) st.set(status::outrange);
    return r;
}

std::uint64_t status_word_count(const Header &h) {
    // Negative extents count as none; a product too large for 64 bits is
    // bounded by the file anyway.
    auto extent = [&](Field<std::int32_t> f) -> std::uint64_t {
        const std::int32_t v = h.get(f);
        return v > 0 ? static_cast<std::uint64_t>(v) : 0;
    };
    switch (h.type()) {
    case SIG_GROUP: {
        // n, then m, then n again hold the running product. Example: extents 2, 3 and 4 give 24
        // words.
        std::uint64_t n = extent(signal::index_2), m = 0;
        if (__builtin_mul_overflow(n, extent(signal::index_3), &m) ||
            __builtin_mul_overflow(m, extent(signal::index_4), &n))
            return UINT64_MAX;
        return n;
    }
    case AREA_BASE:
        return extent(areabase::n_steps);
    default:
        return 0;
    }
}

std::optional<std::span<unsigned char>> status_word(const Header &h, std::int64_t i) {
    const std::int32_t length = h.length();
    // The index is checked against the count before its address is formed at length + i *
    // status_word_size.
    if (i < 0 || length < 0 || static_cast<std::uint64_t>(i) >= status_word_count(h))
        return std::nullopt;
    return h.data(static_cast<std::uint64_t>(length) +
                      static_cast<std::uint64_t>(i) * status_word_size,
                  status_word_size);
}

std::optional<ParamRecord> param_for_write(Status &st, int sfid, std::string_view setname,
                                           std::string_view parname, bool check_length,
                                           bool *empty) {
    auto set = header_for_write(st, sfid, setname);
    if (!set) return std::nullopt;
    if (check_length && parname.size() > text::name_width) {
        st.set(status::outrange);
        return std::nullopt;
    }
    if (!holds_params(set->type())) {
        st.set(status::wrongtype);
        return std::nullopt;
    }
    // `*empty` is only ever set to true here, never cleared, so the caller must start it at false.
    // A null result with status ok is the empty case, not a failure.
    if (empty != nullptr && param_count(*set) == 0) {
        *empty = true;
        st.set(status::ok);
        return std::nullopt;
    }
    ParamRecord rec{};
    const int rc = find_param(*set, parname, rec);
    // find_param's code becomes the status as it is, success included.
    st.set(rc);
    if (rc != status::ok) return std::nullopt;
    return rec;
}

namespace {

// The store into `room` bytes at `dest`, whose file address is known to be
// legal: -2 with the refusal when the transfer refuses, -10 when it does not
// fit.
StoreResult store_at(std::span<unsigned char> room, const void *data, std::int32_t usertype,
                     std::int32_t format, std::uint32_t n, std::uint32_t incr) {
    const auto base =
        static_cast<std::int32_t>(xfer::base_format(static_cast<std::uint32_t>(format)));
    const auto extent = wxfer::data_extent(base, usertype, n, incr);
    // Checking the extent first means a store that does not fit writes nothing. Kinds with no
    // extent fall through to store_data, which refuses them.
    if (extent && *extent > room.size()) return {status::illaddr, -1};
    const int rc = wxfer::store_data(base, usertype, room, n, data, incr);
    if (rc == wxfer::no_room) return {status::illaddr, -1};
    // Refusals and out-of-range values come here, with the transfer's own code kept as the result.
    if (rc != wxfer::done) return {status::outrange, rc};
    // n is clamped because it is unsigned 32-bit while the result is an int.
    return {status::ok, static_cast<int>(std::min<std::uint32_t>(n, INT32_MAX))};
}

} // namespace

StoreResult store_data(int sfid, std::uint64_t address, const void *data, std::int32_t usertype,
                       std::int32_t format, std::uint32_t n, std::uint32_t incr) {
    const sfrwio *s = open_slot(sfid);
    if (s == nullptr) return {status::illsfid, -1};
    if (s->open_mode != OpenMode::readwrite) return {status::notwriteable, -1};
    // An address equal to final_length is legal and leaves no room, so only stores of zero extent
    // succeed there. The slot must already be mapped.
    if (s->oh_voidp == nullptr || address > s->final_length) return {status::illaddr, -1};
    auto room = span_at(*s, address, s->final_length - address);
    return store_at(*room, data, usertype, format, n, incr);
}

StoreResult store_object_data(const Header &h, std::uint64_t offset, const void *data,
                              std::int32_t usertype, std::int32_t format, std::uint32_t n,
                              std::uint32_t incr) {
    // Only readwrite is accepted here. A template in a caller's buffer, which takes_stores allows,
    // is refused for data stores.
    if (h.slot().open_mode != OpenMode::readwrite) return {status::notwriteable, -1};
    const std::int32_t length = h.length();
    // Offset is tested before length - offset is formed, so the subtraction cannot wrap. The room
    // then runs from the offset to the object's end.
    if (length < 0 || offset > static_cast<std::uint64_t>(length)) return {status::illaddr, -1};
    auto room = area_span(h, offset, static_cast<std::uint64_t>(length) - offset);
    if (!room) return {status::illaddr, -1};
    return store_at(*room, data, usertype, format, n, incr);
}

} // namespace sfkit::container
