// Parameter records of PARAM_SET and DEVICE objects: the walk over a set's
// records, shared by the reader and the writer. A walk never leaves the set's
// data area or the file: a record that would is reported as ILLADDR.
#pragma once

#include "container/lookup.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace sfkit::container {

struct ParamRecord {
    unsigned char *p; // first byte of the record
    std::string_view name;
    std::int16_t dimension;
    std::uint16_t format;
    std::uint16_t items;
    std::int16_t status;
    std::span<unsigned char> value_part; // minimum, maximum and values, all in reach
};

// PARAM_SET and DEVICE objects hold parameter records.
inline bool holds_params(std::uint16_t type) {
    return type == PARAM_SET || type == DEVICE;
}
// Number of records of a set (the same offset for both types).
inline std::uint16_t param_count(const Header &set) {
    return set.get(parmset::items);
}

// Length of a record at the slot's alignment.
std::uint64_t param_length(const sfrwio &s, std::uint32_t format, std::uint32_t items);

// Finds the record named `pname` (cut or padded to 8): ok, notfound after
// walking every record, illaddr when the walk met a record out of reach.
int find_param(const Header &set, std::string_view pname, ParamRecord &out);
// Record number k (0-based): ok, outrange for k >= items, or illaddr.
int param_at(const Header &set, unsigned k, ParamRecord &out);

// Bytes of stored data that a transfer of `count` elements of `format` into
// `usertype` reads: user types 0 and 7 count bytes, strings count stored
// strings, every other type stored elements (IBM_DOUBLE is read in 8-byte steps).
std::uint64_t transfer_extent(std::uint32_t format, std::uint32_t usertype, std::uint64_t count);

} // namespace sfkit::container
