// Expected XDR bytes, built by hand (independently of the library's filters):
// every integer 4 bytes big-endian, every char of a char array one XDR char,
// that is a sign-extended 4-byte integer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace sfkit::test {

inline std::string xdr_int(std::int64_t v) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<std::uint32_t>(v));
    return buf;
}

// A char array of `width` elements holding `s`, the rest NUL.
inline std::string xdr_chars(std::string_view s, std::size_t width) {
    std::string out;
    for (std::size_t i = 0; i < width; ++i)
        out += xdr_int(i < s.size() ? static_cast<signed char>(s[i]) : 0);
    return out;
}

} // namespace sfkit::test
