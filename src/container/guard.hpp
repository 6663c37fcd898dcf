// Copies out of a file mapping that another process may shrink: reading a
// page past the file's new end raises SIGBUS, which a guarded copy turns into
// a failed copy instead of the end of the program. The handler is installed
// once, on the first guarded copy; a SIGBUS outside a guarded copy goes on to
// the handler the program had installed (or its default action).
#pragma once

#include <type_traits>

namespace sfkit::container {

// Runs fn(ctx): true, or false when a page it read was no longer backed by
// its file (what the copy wrote before that is left as it is).
bool guarded(void (*fn)(void *), void *ctx);

template <class F> bool guarded(F &&f) {
    using Fn = std::remove_reference_t<F>;
    return guarded([](void *p) { (*static_cast<Fn *>(p))(); }, static_cast<void *>(&f));
}

} // namespace sfkit::container
