// The local cache's maintenance: removing the least recently used cached
// files until enough space is free, and the plain file copy.
#include "read/cache.hpp"
#include "read/fileio.hpp"

#include "common/text.hpp"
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

struct DirCloser {
    void operator()(DIR *d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

bool is_experiment_dir(std::string_view name) {
    return name.substr(0, 4) != "core" && name.size() >= 3 && name.size() <= 8;
}
bool is_cached_file(std::string_view name) {
    return name.size() > 2;
}

// Calls `f(exp, name)` for every cached file below `root`.
template <class F> void each_cached(DIR *top, const std::string &root, F &&f) {
    while (dirent *e = ::readdir(top)) {
        std::string_view exp = e->d_name;
        if (!is_experiment_dir(exp)) continue;
        Dir sub(::opendir((root + "/" + std::string(exp)).c_str()));
        if (!sub) continue;
        while (dirent *c = ::readdir(sub.get())) {
            if (!is_cached_file(c->d_name)) continue;
            if (!f(exp, std::string_view(c->d_name))) return;
        }
    }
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
        Dir top(::opendir(root.c_str()));
        if (!top) return -3;
        each_cached(top.get(), root, [&](std::string_view, std::string_view) {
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
    {
        Dir top(::opendir(root.c_str()));
        if (!top) return -6;
        each_cached(top.get(), root, [&](std::string_view exp, std::string_view name) {
            if (recs.size() == count + spare_records) return false;
            std::string path = root + "/" + std::string(exp) + "/" + std::string(name);
            sfcache_rec r{};
            if (path.size() >= sizeof r.path) return true; // cannot be recorded whole
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0) return true;
            std::memcpy(r.path, path.c_str(), path.size() + 1);
            r.blocks = static_cast<long>(st.st_blocks);
            r.ctime = static_cast<long>(st.st_ctime);
            recs.push_back(r);
            return true;
        });
    }

    std::qsort(recs.data(), recs.size(), sizeof(sfcache_rec), sfcompare);
    for (const sfcache_rec &r : recs) {
        if (free >= minfree_kbyte) break;
        if (::unlink(r.path) == 0) free += r.blocks / 2;
    }
    return 0;
}

int copy_file(const char *from, const char *to) {
    struct FdCloser {
        int fd = -1;
        ~FdCloser() {
            if (fd >= 0) ::close(fd);
        }
    } in, out;
    in.fd = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) {
        std::fprintf(stderr, "Could not open %s: %s\n", from, std::strerror(errno));
        return 2;
    }
    struct stat src {};
    if (::fstat(in.fd, &src) != 0) {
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
    // Truncated only once it is known not to be the source itself.
    out.fd = ::open(to, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    struct stat dst {};
    if (out.fd >= 0 && ::fstat(out.fd, &dst) == 0 && dst.st_dev == src.st_dev &&
        dst.st_ino == src.st_ino)
        return 0; // the target is the source: it already holds the contents
    if (out.fd < 0 || ::ftruncate(out.fd, 0) != 0) {
        std::fprintf(stderr, "Could not open %s: %s\n", to, std::strerror(errno));
        return 3;
    }
    auto discard = [&](int result) {
        ::close(out.fd);
        out.fd = -1;
        ::unlink(to);
        return result;
    };
    if (int e = fileio::read_all(in.fd, buf.get(), size); e != 0) {
        std::fprintf(stderr, "Could not read file  %s: %s\n", from, std::strerror(e));
        return discard(4);
    }
    if (int e = fileio::write_all(out.fd, buf.get(), size); e != 0) {
        std::fprintf(stderr, "Could not write file  %s: %s\n", to, std::strerror(e));
        return discard(5);
    }
    if (::close(out.fd) != 0) {
        out.fd = -1;
        std::fprintf(stderr, "Could not write file  %s: %s\n", to, std::strerror(errno));
        ::unlink(to);
        return 5;
    }
    out.fd = -1;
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
