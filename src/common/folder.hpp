// Folders that other users may also write into (the shared cache, archive
// folders): listed without following a link planted in place of a file.
#pragma once

#include "common/fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <string_view>

namespace sfkit {

struct DirCloser {
    void operator()(DIR *d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// A listing of the folder open as `fd` (which stays the caller's).
inline Dir list_folder(int fd) {
    Fd own(::dup(fd));
    if (!own) return Dir();
    DIR *d = ::fdopendir(own.get());
    if (d != nullptr) own.release(); // the listing closes it
    return Dir(d);
}

// Calls `f(name, st)` for every regular file of the folder open as `fd`
// whose name `wanted(name)` accepts, looked at without following links,
// until `f` answers false.
template <class Wanted, class F> void each_regular_file(int fd, Wanted &&wanted, F &&f) {
    Dir listing = list_folder(fd);
    if (!listing) return;
    while (dirent *e = ::readdir(listing.get())) {
        const std::string_view name = e->d_name;
        if (!wanted(name)) continue;
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (!f(name, st)) return;
    }
}

} // namespace sfkit
