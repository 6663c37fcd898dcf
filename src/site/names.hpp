// The rules for experiment and diagnostic names and shot numbers. Names
// become directories, file names, command-line words and request fields, so
// only letters, digits and '_' pass: nothing a caller supplies can leave the
// cache or the archive, or end a word of a command line.
#pragma once

#include "common/text.hpp"

#include <cstddef>
#include <string_view>

namespace sfkit::names {

inline constexpr std::size_t exp_min = 3, exp_max = 8, diag_len = 3;
inline constexpr int shot_max = 99999;

constexpr bool name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Every character a name character (an empty name has none that could escape).
constexpr bool chars_ok(std::string_view s) {
    for (char c : s)
        if (!name_char(c)) return false;
    return true;
}

// The name a caller's field stands for: up to trailing blanks and a NUL.
inline std::string_view name_of(std::string_view given) {
    return text::until_nul(text::trim_right(given));
}

// The field as given (a Fortran field with its blanks, or a C string) is 3 to
// 8 characters long, and the name it holds is not empty and of name characters.
inline bool exp_ok(std::string_view given) {
    const std::string_view n = name_of(given);
    return given.size() >= exp_min && given.size() <= exp_max && !n.empty() && chars_ok(n);
}

// Exactly 3 characters, holding a name of name characters.
inline bool diag_ok(std::string_view given) {
    const std::string_view n = name_of(given);
    return given.size() == diag_len && !n.empty() && chars_ok(n);
}

constexpr bool shot_ok(int shot) {
    return shot <= shot_max;
}

// A file name of the cache layout: a diagnostic, the shot of at least five
// digits, and an optional ".<edition>".
constexpr bool cached_file_ok(std::string_view name) {
    auto digits = [](std::string_view s) {
        if (s.empty()) return false;
        for (char c : s)
            if (c < '0' || c > '9') return false;
        return true;
    };
    if (name.size() < diag_len + 5 || !chars_ok(name.substr(0, diag_len))) return false;
    const std::string_view rest = name.substr(diag_len);
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return digits(rest);
    return dot >= 5 && digits(rest.substr(0, dot)) && digits(rest.substr(dot + 1));
}

} // namespace sfkit::names
