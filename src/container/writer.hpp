// The container writer's shared steps, for the sfw_ setters and the write
// family: write access to a slot, big-endian stores into header fields, and
// the checked spans (object areas, records, status words) that every store
// goes through, so that nothing is written outside its object or the file.
#pragma once

#include "container/lookup.hpp"
#include "container/params.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

namespace sfkit::container {

// Whether the setters may store into a slot's bytes: a writable slot, or a
// template held in a caller's buffer. A read-only mapping or copy (a
// shotfile opened for reading, a template mapped by bbwwsfh_open) takes no
// stores.
inline bool takes_stores(const sfrwio &s) {
    return s.open_mode == OpenMode::readwrite || (!s.mapped && !s.copied);
}

// The slot of `sfid` when it is open and takes stores; otherwise null and
// the status set: -1 not open (the setters' "not found"), -9 read-only.
sfrwio *writable_slot(Status &st, int sfid);

// The object named `name` (cut or padded to 8) of a writable slot; statuses
// as writable_slot, and -1 when the object is missing.
std::optional<Header> header_for_write(Status &st, int sfid, std::string_view name);
// The same when the object's type is one of `types`; `code` (-3 or -1001)
// otherwise.
std::optional<Header> typed_for_write(Status &st, int sfid, std::string_view name,
                                      std::initializer_list<std::uint16_t> types,
                                      int code = status::wrongtype);
// The diagnostic header (object 0) of a writable slot.
std::optional<Header> diag_for_write(Status &st, int sfid);

// `s` cut to `width` characters and padded with blanks, without terminator.
void put_chars(unsigned char *field, std::size_t width, std::string_view s);
// A caller's NUL-terminated string, read no further than `width` characters
// (a null pointer is the empty string).
std::string_view bounded(const char *s, std::size_t width);

// `len` bytes at `offset` into the data area of `h`: inside both the object's
// area [address, address + length) and the file, else nothing.
std::optional<std::span<unsigned char>> area_span(const Header &h, std::uint64_t offset,
                                                  std::uint64_t len);

// Record `i` of `size` bytes of an object with `count` records, for writing:
// 0 <= i <= count (the slot just behind the last record may be filled before
// the count is raised), inside the object's area and the file. Sets -2 and
// returns nothing otherwise.
std::optional<std::span<unsigned char>> record_for_write(Status &st, const Header &h,
                                                         std::int64_t i, std::uint32_t count,
                                                         std::size_t size);

// Status words behind the data area of a signal group (one per signal,
// index_2 * index_3 * index_4) or an area base (one per time step, n_steps);
// 0 for other types.
std::uint64_t status_word_count(const Header &h);
// Status word `i` (at address + length + 2i): below the count and inside the
// file, else nothing.
std::optional<std::span<unsigned char>> status_word(const Header &h, std::int64_t i);

// A parameter record of a set in a writable slot, checked in the setters'
// order: set missing -1, name longer than 8 -2 (when `check_length`), set
// neither PARAM_SET nor DEVICE -3, no such record -1, a set whose records
// leave its area -10. A set without records is a missing record, unless
// `empty` is given: then it is set and the status is 0.
std::optional<ParamRecord> param_for_write(Status &st, int sfid, std::string_view setname,
                                           std::string_view parname, bool check_length,
                                           bool *empty = nullptr);

// Outcome of a data store: the container status and the routine's result.
struct StoreResult {
    int status;
    int result;
};

// Stores `n` values of `usertype` (every `incr`-th from `data`) at file
// address `address` in stored format `format` (its base format is used):
// what sfw_data does. Statuses: -8 illegal slot, -9 read-only, -10 address or
// the whole store outside the file, -2 transfer refused (result = the
// transfer's refusal); on success status 0 and result `n`.
StoreResult store_data(int sfid, std::uint64_t address, const void *data, std::int32_t usertype,
                       std::int32_t format, std::uint32_t n, std::uint32_t incr);
// The same at `offset` bytes into the data area of `h`; a store that leaves
// the object's area gets -10.
StoreResult store_object_data(const Header &h, std::uint64_t offset, const void *data,
                              std::int32_t usertype, std::int32_t format, std::uint32_t n,
                              std::uint32_t incr);

} // namespace sfkit::container
