// Bounds-checked access to a slot's bytes: object headers found by number or
// name, and spans at file addresses. Every stored offset, length and count is
// checked against the slot's reach here before anything is read or written.
#pragma once

#include "common/bytes.hpp"
#include "container/format.hpp"
#include "container/table.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace sfkit::container {

// `len` bytes at file address `addr` of a slot, or nothing when any of them
// lies outside the slot's reach (computed without overflow).
std::optional<std::span<unsigned char>> span_at(const sfrwio &s, std::uint64_t addr,
                                                std::uint64_t len);

// One 128-byte object header inside a slot; its fields are always in reach.
class Header {
  public:
    Header(sfrwio &slot, std::uint16_t nr, unsigned char *p) : slot_(&slot), nr_(nr), p_(p) {}

    sfrwio &slot() const { return *slot_; }
    std::uint16_t nr() const { return nr_; }
    unsigned char *bytes() const { return p_; }

    std::uint16_t u16(std::size_t off) const { return bytes::load_u16(p_ + off); }
    std::int16_t i16(std::size_t off) const { return bytes::load_i16(p_ + off); }
    std::int32_t i32(std::size_t off) const { return bytes::load_i32(p_ + off); }
    std::uint32_t u32(std::size_t off) const { return bytes::load_u32(p_ + off); }
    std::string_view chars(std::size_t off, std::size_t len) const {
        return {reinterpret_cast<const char *>(p_ + off), len};
    }

    std::uint16_t type() const { return u16(oh::obj_type); }
    std::string_view name() const { return chars(oh::name, oh::name_len); }
    std::int32_t address() const { return i32(oh::address); }
    std::int32_t length() const { return i32(oh::length); }
    std::uint16_t relation(std::size_t i) const { return u16(oh::rel + 2 * i); }

    // `len` bytes starting `offset` bytes into the object's data area (which
    // begins at its stored address), or nothing outside the slot's reach.
    std::optional<std::span<unsigned char>> data(std::uint64_t offset, std::uint64_t len) const;
    // The object's whole data area [address, address + length).
    std::optional<std::span<unsigned char>> data_area() const;

  private:
    sfrwio *slot_;
    std::uint16_t nr_;
    unsigned char *p_;
};

// Header number `nr` of a legal slot: below num_objs and inside the slot.
std::optional<Header> header_by_nr(int sfid, unsigned nr);
// The first header, from object 0 on, whose name equals `name` cut or
// blank-padded to 8 characters.
std::optional<Header> header_by_name(int sfid, std::string_view name);
// The diagnostic header (object 0) of a legal slot.
std::optional<Header> diag_header(int sfid);

// Object types whose header carries a data format (offset 40).
inline bool has_data_format(std::uint16_t type) {
    switch (type) {
    case LIST:
    case DEVICE:
    case SIG_GROUP:
    case SIGNAL:
    case TIME_BASE:
    case LOC_TIMER:
    case AREA_BASE:
    case QUALIFIER:
        return true;
    default:
        return false;
    }
}

// Offset of the item count by object type; 0 when the type has none.
inline std::size_t items_offset(std::uint16_t type) {
    switch (type) {
    case LIST:
    case SF_LIST:
    case UPDATE_SET:
        return list::items;
    case DEVICE:
    case PARAM_SET:
    case MAP_FUNC:
        return device::items;
    case MODOBJ:
    case EXTD_MAP_FUNC:
        return modobj::items;
    default:
        return 0;
    }
}

// Name argument as a view: a null pointer is the empty name.
inline std::string_view name_arg(const char *name) {
    return name != nullptr ? std::string_view(name) : std::string_view();
}

// Writes a stored fixed-width name NUL-terminated without trailing blanks
// into `out` (room for the field and a NUL).
void copy_trimmed(char *out, std::string_view field);

} // namespace sfkit::container
