// Names of a shotfile in the local cache and in the two layouts of the
// archive tree. Paths are built to whatever length they need.
#pragma once

#include <string>
#include <string_view>

namespace sfkit::paths {

// An archive location: a directory and a file name inside it.
struct Archive {
    std::string dir;
    std::string name;
    std::string file() const { return dir + "/" + name; }
    // "%s/%s.%d": the file of one edition.
    std::string edition_file(int edition) const;
};

// <cell root>/u/<exp lower>/shots/<shot/10 %4.4d>/<prefix>/<diag>, "%5.5d" of the shot.
Archive level1(std::string_view exp, std::string_view diag, int shot, std::string_view prefix);
// <cell root>/u/<exp lower>/shotfiles/<diag>/<shot/1000 %2.2d>, "%3.3d" of shot % 1000.
Archive classic(std::string_view exp, std::string_view diag, int shot);

// <cache>/<exp>/<diag><shot %5.5d>, and with ".<edition>".
std::string cache_file(std::string_view exp, std::string_view diag, int shot);
std::string cache_file(std::string_view exp, std::string_view diag, int shot, int edition);

std::string lower(std::string_view s);
std::string upper(std::string_view s);

} // namespace sfkit::paths
