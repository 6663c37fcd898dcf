// Fixed-width, blank-padded text fields as stored in shotfiles and passed by
// Fortran callers; the one place that pads and trims them.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace sfkit::text {

// Width of an object or parameter name field.
inline constexpr std::size_t name_width = 8;

// A Fortran string argument: `len` characters, no NUL; a negative length is empty.
inline std::string_view fortran(const char *s, int len) {
    if (s == nullptr || len <= 0) return {};
    return {s, static_cast<std::size_t>(len)};
}

// A NUL-terminated argument; a null pointer is the empty string.
inline std::string_view cstr(const char *s) {
    return s ? std::string_view(s) : std::string_view();
}

// The prefix of `s` up to (not including) its first NUL.
inline std::string_view until_nul(std::string_view s) {
    auto n = s.find('\0');
    return n == std::string_view::npos ? s : s.substr(0, n);
}

inline std::string_view trim_right(std::string_view s) {
    auto n = s.find_last_not_of(' ');
    return n == std::string_view::npos ? std::string_view() : s.substr(0, n + 1);
}

// Copies `s` into `field`, cut to its width, and fills the rest with blanks.
inline void pad(std::span<char> field, std::string_view s) {
    std::size_t n = std::min(s.size(), field.size());
    if (n != 0) std::memcpy(field.data(), s.data(), n); // an empty view may have no data
    std::memset(field.data() + n, ' ', field.size() - n);
}

// The blank-padded 8-character key under which a name is stored.
struct NameKey {
    char bytes[name_width];
    explicit NameKey(std::string_view name) { pad(bytes, name); }
    bool matches(const void *stored) const { return std::memcmp(bytes, stored, name_width) == 0; }
};

// Writes `s` NUL-terminated into `out` of `size` bytes, cut to fit.
inline void copy_cstr(char *out, std::size_t size, std::string_view s) {
    if (out == nullptr || size == 0) return;
    std::size_t n = std::min(s.size(), size - 1);
    if (n != 0) std::memcpy(out, s.data(), n);
    out[n] = '\0';
}

// `s` as one single-quoted shell word, for command lines run through the shell.
inline std::string shell_word(std::string_view s) {
    std::string w = "'";
    for (char c : s) {
        if (c == '\'')
            w += "'\\''";
        else
            w += c;
    }
    w += '\'';
    return w;
}

// printf-style formatting into a string of whatever length the result needs:
// paths and command lines are built with it, never in fixed buffers.
[[gnu::format(printf, 1, 2)]] inline std::string format(const char *fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    std::va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<std::size_t>(n));
        std::vsnprintf(out.data(), out.size() + 1, fmt, ap2);
    }
    va_end(ap2);
    return out;
}

} // namespace sfkit::text
