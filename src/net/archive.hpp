// Where the write family keeps a diagnostic's shotfiles in the archive: the
// layout follows the diagnostic tables of the synchronisation service.
#pragma once

#include "site/paths.hpp"

#include <string_view>

namespace sfkit::net {

// The archive directory and file name of a shotfile as the write family
// lays it out: the level-1 layout for the official experiment (and the new
// level-1 diagnostics), the classic layout otherwise.
paths::Archive archive_of(std::string_view exp, std::string_view diag, int shot);

} // namespace sfkit::net
