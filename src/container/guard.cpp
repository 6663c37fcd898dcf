// The SIGBUS guard of copies out of file mappings, and the watch of the read
// family's calls over readers' mappings.
#include "container/guard.hpp"

#include "container/table.hpp"

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace sfkit::container {

namespace {

// The copy in progress on this thread, if any; set only around the copy.
thread_local sigjmp_buf *active = nullptr;
// The program's own handling of SIGBUS when the guard was installed.
struct sigaction previous {};
std::once_flag installed;
std::uintptr_t page_size = 4096;

// Watched calls in progress on this thread, and whether one of them read a
// lost page. Both are touched before any fault can need them (a thread's
// first use of a thread_local may allocate, which a handler must not).
thread_local int watch_depth = 0;
thread_local bool watch_lost = false;

// Replaces the pages of a reader's mapping from the one holding `addr` to
// the mapping's end by zero pages, and marks the slot lost: the file was cut
// short there, so none of those pages has its bytes any more. False when
// `addr` lies in no reader's mapping (or the pages cannot be replaced).
bool replace_lost_pages(const void *addr) {
    const auto a = reinterpret_cast<std::uintptr_t>(addr);
    for (sfrwio &s : sfrwctrl()) {
        if (s.opened != slot_in_use || !s.mapped || s.open_mode != OpenMode::readonly ||
            s.oh_voidp == nullptr)
            continue;
        const auto base = reinterpret_cast<std::uintptr_t>(s.oh_voidp);
        const std::uintptr_t end = base + s.final_length;
        if (a < base || a >= end) continue;
        const std::uintptr_t from = a & ~(page_size - 1);
        const std::uintptr_t to = (end + page_size - 1) & ~(page_size - 1);
        void *got = ::mmap(reinterpret_cast<void *>(from), to - from, PROT_READ,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (got == MAP_FAILED) return false;
        s.lost = true;
        return true;
    }
    return false;
}

void on_bus(int sig, siginfo_t *info, void *context) {
    if (sigjmp_buf *env = active) {
        active = nullptr;
        siglongjmp(*env, 1);
    }
    // A fault (not a signal sent) on a reader's mapping in a watched call:
    // the faulting read is repeated on the zero page and the call ends with
    // its error.
    if (watch_depth > 0 && info != nullptr && info->si_code > 0 &&
        replace_lost_pages(info->si_addr)) {
        watch_lost = true;
        return;
    }
    // Not a guarded copy: as the program had it.
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        previous.sa_sigaction(sig, info, context);
        return;
    }
    if (previous.sa_handler == SIG_IGN) {
        // A signal sent is ignored; a fault cannot be: it repeats and ends
        // the program as it would have without the guard.
        if (info != nullptr && info->si_code > 0) ::signal(SIGBUS, SIG_DFL);
        return;
    }
    if (previous.sa_handler == SIG_DFL) {
        ::signal(SIGBUS, SIG_DFL);
        ::raise(SIGBUS);
        return;
    }
    previous.sa_handler(sig);
}

void install() {
    if (const long p = ::sysconf(_SC_PAGESIZE); p > 0) page_size = static_cast<std::uintptr_t>(p);
    struct sigaction sa {};
    sa.sa_sigaction = on_bus;
    // Not blocked while handled: the jump out leaves the signal mask as it
    // was without saving it on every copy.
    sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGBUS, &sa, &previous);
}

} // namespace

bool guarded(void (*fn)(void *), void *ctx) {
    std::call_once(installed, install);
    sigjmp_buf env;
    sigjmp_buf *const outer = active;
    if (sigsetjmp(env, 0) != 0) {
        active = outer;
        return false;
    }
    active = &env;
    fn(ctx);
    active = outer;
    return true;
}

MappingWatch::MappingWatch() : outer_lost_(watch_lost) {
    std::call_once(installed, install);
    watch_lost = false;
    ++watch_depth;
}

MappingWatch::~MappingWatch() {
    // A loss inside is the enclosing call's loss too; none outlives the
    // outermost call.
    watch_lost = --watch_depth > 0 && (watch_lost || outer_lost_);
}

bool MappingWatch::lost() const {
    return watch_lost;
}

void note_lost() {
    if (watch_depth > 0) watch_lost = true;
}

} // namespace sfkit::container
