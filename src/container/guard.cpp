// The SIGBUS guard of copies out of file mappings.
#include "container/guard.hpp"

#include <csetjmp>
#include <csignal>
#include <mutex>

namespace sfkit::container {

namespace {

// The copy in progress on this thread, if any; set only around the copy.
thread_local sigjmp_buf *active = nullptr;
// The program's own handling of SIGBUS when the guard was installed.
struct sigaction previous {};
std::once_flag installed;

void on_bus(int sig, siginfo_t *info, void *context) {
    if (sigjmp_buf *env = active) {
        active = nullptr;
        siglongjmp(*env, 1);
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

} // namespace sfkit::container
