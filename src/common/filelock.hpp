// Whole-file write locks between writers of control and edition files. The
// lock belongs to the open file, not to the process: two threads of one
// process exclude each other as two processes do, and closing some other
// descriptor of the same file (a probe, a failed attempt of another thread)
// does not drop a lock held through this one. Such locks conflict with the
// classic per-process record locks of other programs on the same file.
#pragma once

#include <cerrno>
#include <fcntl.h>

namespace sfkit::filelock {

namespace detail {
inline int set(int fd, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0; // to the end, however long the file grows
#ifdef F_OFD_SETLK
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EINVAL) return errno;
#endif
    // A kernel without open-file locks: the process-wide kind (a failed
    // request leaves the description as it was).
    return ::fcntl(fd, F_SETLK, &fl) == 0 ? 0 : errno;
}
} // namespace detail

// Takes the write lock over the whole file without waiting: 0, or the system
// error (EAGAIN or EACCES while another holder has it).
inline int try_write_lock(int fd) {
    return detail::set(fd, F_WRLCK);
}

// Gives the lock up before the descriptor is closed, so that a copy of the
// descriptor inherited by a forked child does not keep it.
inline int unlock(int fd) {
    return detail::set(fd, F_UNLCK);
}

} // namespace sfkit::filelock
