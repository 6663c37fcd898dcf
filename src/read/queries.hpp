// Helpers shared by the object queries of the read family: caller's text
// fields and their room.
#pragma once

#include "common/text.hpp"
#include "read/entry.hpp"

#include <cstddef>
#include <string_view>

namespace sfkit::read {

// A caller's text field of `room` bytes: blanks over all of it, then `s` cut
// to the room, without terminator; a NUL at `nul_at` when the room exceeds it.
inline void put_field(char *out, std::size_t room, std::string_view s, std::size_t nul_at) {
    if (out == nullptr) return;
    text::pad({out, room}, s);
    if (room > nul_at) out[nul_at] = '\0';
}

// The room of a plain caller's output text: the string its buffer holds.
inline std::size_t room_of(const char *s) {
    return text::cstr(s).size();
}
inline std::size_t room_of(int len) {
    return len > 0 ? static_cast<std::size_t>(len) : 0;
}

} // namespace sfkit::read
