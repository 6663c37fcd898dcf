// The write family's archive layout, chosen by experiment and diagnostic.
#include "net/archive.hpp"

#include <sfkit/diagsync.h>

#include <string>

namespace sfkit::net {

paths::Archive archive_of(std::string_view exp, std::string_view diag, int shot) {
    const std::string e(exp), d(diag);
    const bool level1 = (e == "KYRD" && shot != 0) || isnewlevel1diag(d.c_str(), e.c_str()) == 1;
    return level1 ? paths::level1(exp, diag, shot, "L1") : paths::classic(exp, diag, shot);
}

} // namespace sfkit::net
