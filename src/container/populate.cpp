// Range population of mappings: MADV_POPULATE_READ/WRITE where the kernel has
// them, MADV_WILLNEED otherwise; whether it has them is learnt at the first
// call and kept for the process.
#include "container/populate.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace sfkit::container {
namespace {

enum Support : int { unknown, yes, no };
// A kernel without the advice answers EINVAL for it; that does not change
// while the process runs.
std::atomic<int> support{unknown};

std::uintptr_t page_size() {
    static const auto size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

int advise(std::uintptr_t start, std::size_t len, int advice) {
    int rc;
    do {
        rc = ::madvise(reinterpret_cast<void *>(start), len, advice);
    } while (rc != 0 && (errno == EINTR || errno == EAGAIN));
    return rc == 0 ? 0 : errno;
}

} // namespace

bool populate_supported() {
    if (support.load(std::memory_order_relaxed) == unknown) {
        // An empty range answers EINVAL on kernels without the advice.
        const int e = advise(0, 0, MADV_POPULATE_READ);
        support.store(e == EINVAL ? no : yes, std::memory_order_relaxed);
    }
    return support.load(std::memory_order_relaxed) == yes;
}

bool populate(const void *p, std::size_t n, Access how) {
    if (p == nullptr || n == 0) return true;
    const std::uintptr_t mask = page_size() - 1;
    const auto first = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t start = first & ~mask;
    const std::size_t len = ((first + n + mask) & ~mask) - start;
    if (populate_supported()) {
        const int e =
            advise(start, len, how == Access::read ? MADV_POPULATE_READ : MADV_POPULATE_WRITE);
        // ENOMEM: part of the range is not mapped (a caller's buffer, not
        // a mapping); EINVAL: a mapping the advice does not apply to.
        return e == 0 || e == ENOMEM || e == EINVAL;
    }
    if (how == Access::read) advise(start, len, MADV_WILLNEED);
    return true;
}

} // namespace sfkit::container
