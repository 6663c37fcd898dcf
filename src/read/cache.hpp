// The local cache's clean-up, with the free space given, for callers that
// measured it themselves.
#pragma once

#include <string>

namespace sfkit::read::cache {

// Removes the cached files below `root`, oldest status change first, until
// `free_kbyte` plus half the 512-byte blocks removed reaches `minfree_kbyte`:
// 0, -3/-6 when `root` cannot be read, -4 without memory.
int remove_old_from(const std::string &root, long long free_kbyte, int minfree_kbyte);

} // namespace sfkit::read::cache
