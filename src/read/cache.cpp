// The local cache's maintenance: removing the least recently used cached
// files until enough space is free, and the plain file copy.
#include "read/cache.hpp"
#include "common/fileio.hpp"

#include "common/fd.hpp"
#include "common/folder.hpp"
#include "common/text.hpp"
#include "site/names.hpp"
#include "site/site.hpp"

#include <sfkit/read.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sfkit::read::cache {

namespace {

constexpr std::size_t spare_records = 16;
// Temporary names tried for a copy before giving up.
constexpr unsigned temp_attempts = 100;

bool is_experiment_dir(std::string_view name) {
    return name.substr(0, 4) != "core" && names::exp_ok(name);
}

// The cache is shared with every user of the host: a folder is entered only
// as itself, never through a link planted in its place.
int open_folder_at(int at, const char *name) {
    return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Calls `f(exp, name, st)` for every cached file in the cache folder `top`:
// regular files with shotfile names in experiment folders.
template <class F> void each_cached(int top, F &&f) {
    Dir listing = list_folder(top);
    if (!listing) return;
    for (bool more = true; more;) {
        const dirent *e = ::readdir(listing.get());
        if (e == nullptr) return;
        std::string_view exp = e->d_name;
        if (!is_experiment_dir(exp)) continue;
        Fd sub(open_folder_at(top, e->d_name));
        if (!sub) continue;
        each_regular_file(
            sub.get(), [](std::string_view name) { return names::cached_file_ok(name); },
            [&](std::string_view name, const struct stat &st) { return more = f(exp, name, st); });
    }
}

// Removes the cached file `exp`/`name` of the cache folder `top` if it is
// still a regular file there; true when it went.
bool remove_cached(int top, const std::string &exp, const std::string &name) {
    Fd sub(open_folder_at(top, exp.c_str()));
    if (!sub) return false;
    struct stat st {};
    if (::fstatat(sub.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return false;
    return ::unlinkat(sub.get(), name.c_str(), 0) == 0;
}

int open_cache(const std::string &root) {
    return ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

long long free_kbyte(const struct statvfs &fs) {
    return static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize) / 1024;
}

} // namespace

int remove_old(int minfree_kbyte) {
    const std::string root = site::cache_dir();
    struct statvfs fs {};
    if (::statvfs(root.c_str(), &fs) != 0) return -2;
    long long free = free_kbyte(fs);
    if (free > minfree_kbyte) return 0;
    return remove_old_from(root, free, minfree_kbyte);
}

int remove_old_from(const std::string &root, long long free, int minfree_kbyte,
                    const std::function<void()> &between) {
    std::size_t count = 0;
    {
        Fd top(open_cache(root));
        if (!top) return -3;
        each_cached(top.get(), [&](std::string_view, std::string_view, const struct stat &) {
            ++count;
            return true;
        });
    }

    if (between) between();

    // Other processes fill the cache meanwhile: the records are filled only
    // as far as they go.
    std::vector<sfcache_rec> recs;
    try {
        recs.reserve(count + spare_records);
    } catch (const std::bad_alloc &) {
        return -4;
    }
    Fd top(open_cache(root));
    if (!top) return -6;
    each_cached(top.get(), [&](std::string_view exp, std::string_view name, const struct stat &st) {
        if (recs.size() == count + spare_records) return false;
        std::string path = root + "/" + std::string(exp) + "/" + std::string(name);
        sfcache_rec r{};
        if (path.size() >= sizeof r.path) return true; // cannot be recorded whole
        std::memcpy(r.path, path.c_str(), path.size() + 1);
        r.blocks = static_cast<long>(st.st_blocks);
        r.ctime = static_cast<long>(st.st_ctime);
        recs.push_back(r);
        return true;
    });

    std::qsort(recs.data(), recs.size(), sizeof(sfcache_rec), sfcompare);
    for (const sfcache_rec &r : recs) {
        if (free >= minfree_kbyte) break;
        // The record's path is the root, the experiment and the file name;
        // removed relative to the folder opened above.
        const std::string_view rel = std::string_view(r.path).substr(root.size() + 1);
        const std::size_t slash = rel.find('/');
        if (remove_cached(top.get(), std::string(rel.substr(0, slash)),
                          std::string(rel.substr(slash + 1))))
            free += r.blocks / 2;
    }
    return 0;
}

int copy_file(const char *from, const char *to) {
    Fd in(::open(from, O_RDONLY | O_CLOEXEC)), out;
    if (!in) {
        std::fprintf(stderr, "Could not open %s: %s\n", from, std::strerror(errno));
        return 2;
    }
    struct stat src {};
    if (::fstat(in.get(), &src) != 0) {
        std::fprintf(stderr, "Could not open %s: %s\n", from, std::strerror(errno));
        return 2;
    }
    const auto size = static_cast<std::size_t>(src.st_size);
    std::unique_ptr<char, decltype(&std::free)> buf(
        static_cast<char *>(std::malloc(size ? size : 1)), &std::free);
    if (!buf) {
        std::fprintf(stderr, "Could not allocate space for %s\n", from);
        return 1;
    }
    // The copy is written under a temporary name beside the target and
    // renamed onto it: a reader of an earlier copy keeps its file whole
    // (a file cut short under a mapping kills its reader).
    struct stat dst {};
    if (::stat(to, &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino)
        return 0; // the target is the source: it already holds the contents
    std::string temp;
    for (unsigned attempt = 0; !out && attempt < temp_attempts; ++attempt) {
        temp = text::format("%s.%d.%u", to, static_cast<int>(::getpid()), attempt);
        out = Fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!out && errno != EEXIST) break;
    }
    if (!out) {
        std::fprintf(stderr, "Could not open %s: %s\n", to, std::strerror(errno));
        return 3;
    }
    auto discard = [&](int result) {
        out.close();
        ::unlink(temp.c_str());
        return result;
    };
    if (int e = fileio::read_all(in.get(), buf.get(), size); e != 0) {
        std::fprintf(stderr, "Could not read file  %s: %s\n", from, std::strerror(e));
        return discard(4);
    }
    if (int e = fileio::write_all(out.get(), buf.get(), size); e != 0) {
        std::fprintf(stderr, "Could not write file  %s: %s\n", to, std::strerror(e));
        return discard(5);
    }
    if (out.close() != 0 || ::rename(temp.c_str(), to) != 0) {
        std::fprintf(stderr, "Could not write file  %s: %s\n", to, std::strerror(errno));
        ::unlink(temp.c_str());
        return 5;
    }
    return 0;
}

} // namespace sfkit::read::cache

using namespace sfkit::read;

extern "C" {

SFKIT_API int ddremoveoldsf(int minfree_kbyte) {
    try {
        return cache::remove_old(minfree_kbyte);
    } catch (...) {
        return -4;
    }
}

SFKIT_API int sfcompare(const void *a, const void *b) {
    const long ta = static_cast<const sfcache_rec *>(a)->ctime;
    const long tb = static_cast<const sfcache_rec *>(b)->ctime;
    return ta < tb ? -1 : ta > tb ? 1 : 0;
}

SFKIT_API int ddcopyfile(const char *from, const char *to) {
    if (from == nullptr) return 2;
    if (to == nullptr) return 3;
    try {
        return cache::copy_file(from, to);
    } catch (...) {
        return 1;
    }
}

} // extern "C"
