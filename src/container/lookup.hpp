// Bounds-checked access to a slot's bytes: object headers found by number or
// name, and spans at file addresses. Every stored offset, length and count is
// checked against the slot's reach here before anything is read or written.
#pragma once

#include "container/format.hpp"
#include "container/table.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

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

    // A numeric field of the header, in the width and sign the layout gives it.
    template <class T> T get(Field<T> f) const { return f.load(p_); }
    template <class T> void set(Field<T> f, std::type_identity_t<T> v) const { f.store(p_, v); }
    std::string_view chars(std::size_t off, std::size_t len) const {
        return {reinterpret_cast<const char *>(p_ + off), len};
    }

    // The type code as the ObjType enumeration and every caller compare it:
    // unsigned, so a stored code with the top bit set matches no type.
    std::uint16_t type() const { return static_cast<std::uint16_t>(get(oh::obj_type)); }
    std::string_view name() const { return chars(oh::name, oh::name_len); }
    std::int32_t address() const { return get(oh::address); }
    std::int32_t length() const { return get(oh::length); }
    std::uint16_t relation(std::size_t i) const { return get(oh::rel[i]); }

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

// The item count field by object type; nothing when the type has none.
inline std::optional<Field<std::uint16_t>> items_field(std::uint16_t type) {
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
        return std::nullopt;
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
