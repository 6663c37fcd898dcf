// The local cache's clean-up, with the free space given, for callers that
// measured it themselves.
#pragma once

#include <functional>
#include <string>

namespace sfkit::read::cache {

// Removes the cached files below `root`, oldest status change first, until
// `free_kbyte` plus half the 512-byte blocks removed reaches `minfree_kbyte`:
// 0, -3/-6 when `root` cannot be read, -4 without memory. `between` runs
// after the files were counted and before they are recorded (other processes
// change the cache meanwhile).
int remove_old_from(const std::string &root, long long free_kbyte, int minfree_kbyte,
                    const std::function<void()> &between = {});

} // namespace sfkit::read::cache
