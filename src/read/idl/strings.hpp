// IDL string descriptors and the fixed-width character fields of the Fortran
// convention: one step in, one step out, and the lists of descriptors (IDL
// string arrays) moved through one buffer of equal fields.
#pragma once

#include <sfkit/idl.h>

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace sfkit::idl {

// The characters of a descriptor: `slen` of them; none when it has no length
// or no storage.
std::string_view chars(const STRING *d);

// In: the descriptor's characters into `field`, cut to its width, blanks behind.
void get(const STRING *d, std::span<char> field);

// Out: `text` into the descriptor's own storage, at most `slen` characters,
// the rest of the string blank-filled; never a terminating NUL.
void put(STRING *d, std::string_view text);

// The longest of the first `count` strings of a list: the field width of
// the list as one buffer.
std::size_t widest(const STRING *list, std::size_t count);

// `count` strings of a list as consecutive fields of `width` characters.
std::vector<char> gather(const STRING *list, std::size_t count, std::size_t width);

// Field i of `fields` (fields of `width`) back into string i, for the first
// `count` strings of the list and no further than `fields` reaches.
void scatter(STRING *list, std::size_t count, std::size_t width, std::span<const char> fields);

} // namespace sfkit::idl
