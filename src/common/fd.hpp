// An owned file descriptor: closed when it goes, unless it was released or
// closed before. Every layer holds its descriptors in this one type.
#pragma once

#include <cerrno>
#include <unistd.h>

namespace sfkit {

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&o) noexcept : fd_(o.release()) {}
    Fd &operator=(Fd &&o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    ~Fd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up to the caller, who closes it.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes what is held and holds `fd` instead. The close's outcome is not
    // looked at, and errno stays as it was: a failure being reported keeps
    // its cause.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) {
            const int saved = errno;
            ::close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }
    // Closes now, for a caller that reports a failed close: 0, or close's
    // errno (also left in errno). Holds nothing afterwards either way.
    int close() noexcept {
        const int fd = release();
        if (fd < 0 || ::close(fd) == 0) return 0;
        return errno;
    }

  private:
    int fd_ = -1;
};

} // namespace sfkit
