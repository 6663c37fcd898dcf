// Cache and archive path templates.
#include "site/paths.hpp"

#include "common/text.hpp"
#include "site/site.hpp"

#include <cctype>

namespace sfkit::paths {

namespace {

// The templates take a string of limited width; a name longer than the
// caller checked for is still formatted whole.
std::string s(std::string_view v) {
    // Copying yields a NUL-terminated string that %s can read, which a string_view need not be.
    return std::string(v);
}

} // namespace

// Bytes are cast to unsigned char before tolower, which is undefined for negative values other
// than EOF.
std::string lower(std::string_view v) {
    std::string out(v);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string upper(std::string_view v) {
    std::string out(v);
    for (char &c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// For dir "d", name "00123" and edition 2 this gives "d/00123.2".
std::string Archive::edition_file(int edition) const {
    return text::format("%s/%s.%d", dir.c_str(), name.c_str(), edition);
}

// Shot 12345 gives the directory .../shots/1234/<prefix>/<diag> and the name 12345; shot 7 gives
// .../shots/0000/... and 00007.
Archive level1(std::string_view exp, std::string_view diag, int shot, std::string_view prefix) {
    return {site::cell_root() + text::format("/u/%s/shots/%4.4d/%s/%s", lower(exp).c_str(),
                                             shot / 10, s(prefix).c_str(), s(diag).c_str()),
            text::format("%5.5d", shot)};
}

// Shot 12345 falls in directory 12 with name 345; shot 7 falls in 00 with name 007.
Archive classic(std::string_view exp, std::string_view diag, int shot) {
    return {site::cell_root() + text::format("/u/%s/shotfiles/%s/%2.2d", lower(exp).c_str(),
                                             s(diag).c_str(), shot / 1000),
            text::format("%3.3d", shot % 1000)};
}

// Unlike the archive paths, the experiment is not lowercased; diagnostic ABC and shot 42 give
// <cache>/<exp>/ABC00042.
std::string cache_file(std::string_view exp, std::string_view diag, int shot) {
    return site::cache_dir() + text::format("/%s/%s%5.5d", s(exp).c_str(), s(diag).c_str(), shot);
}

std::string cache_file(std::string_view exp, std::string_view diag, int shot, int edition) {
    return site::cache_dir() +
           text::format("/%s/%s%5.5d.%d", s(exp).c_str(), s(diag).c_str(), shot, edition);
}

} // namespace sfkit::paths
