// The owning descriptor: every way of letting go closes it exactly once, and
// a close whose failure a caller reports gives that failure back.
#include "common/fd.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

int fresh() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    return fd;
}

TEST(Fd, EachWayOfLettingGoClosesOnce) {
    int raw = fresh();
    { sfkit::Fd fd(raw); }
    EXPECT_FALSE(is_open(raw)) << "scope end";

    raw = fresh();
    sfkit::Fd held(raw);
    held.reset(fresh());
    EXPECT_FALSE(is_open(raw)) << "reset";
    const int second = held.get();
    sfkit::Fd other(fresh());
    const int third = other.get();
    other = std::move(held);
    EXPECT_FALSE(is_open(third)) << "assigned over";
    EXPECT_TRUE(is_open(second)) << "moved, not closed";
    EXPECT_FALSE(held);
    EXPECT_EQ(other.get(), second);

    const int given = other.release();
    EXPECT_FALSE(other);
    other.reset();
    EXPECT_TRUE(is_open(given)) << "released";
    ::close(given);
}

TEST(Fd, CloseReportsItsFailureAndTheImplicitCloseKeepsErrno) {
    sfkit::Fd fd(fresh());
    EXPECT_EQ(fd.close(), 0);
    EXPECT_FALSE(fd);
    EXPECT_EQ(fd.close(), 0) << "nothing held";

    const int raw = fresh();
    sfkit::Fd gone(raw);
    ::close(raw); // closed behind its back
    EXPECT_EQ(gone.close(), EBADF);
    EXPECT_EQ(errno, EBADF);

    const int kept = fresh();
    {
        sfkit::Fd scoped(kept);
        errno = ENOSPC; // the failure a caller is about to report
    }
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(is_open(kept));
}

} // namespace
