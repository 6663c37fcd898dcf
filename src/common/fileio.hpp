// Whole transfers between a descriptor and a buffer: short transfers are
// continued and interrupted calls repeated. Every layer's loops are these.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace sfkit::fileio {

// 0 when all `size` bytes moved, else the system error (`at_end` when the
// call moved nothing without an error: end of file, or a full device).
template <class Call> int all(Call call, std::size_t size, int at_end) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = call(done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return at_end;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

inline int read_all(int fd, char *buf, std::size_t size) {
    return all([&](std::size_t at, std::size_t n) { return ::read(fd, buf + at, n); }, size, EIO);
}

inline int pread_all(int fd, void *buf, std::size_t size, off_t at) {
    auto *b = static_cast<char *>(buf);
    return all(
        [&](std::size_t done, std::size_t n) {
            return ::pread(fd, b + done, n, at + static_cast<off_t>(done));
        },
        size, EIO);
}

inline int pwrite_all(int fd, const void *buf, std::size_t size, off_t at) {
    const auto *b = static_cast<const char *>(buf);
    return all(
        [&](std::size_t done, std::size_t n) {
            return ::pwrite(fd, b + done, n, at + static_cast<off_t>(done));
        },
        size, ENOSPC);
}

inline int write_all(int fd, const char *buf, std::size_t size) {
    return all([&](std::size_t at, std::size_t n) { return ::write(fd, buf + at, n); }, size,
               ENOSPC);
}

} // namespace sfkit::fileio
