// The per-thread list of what entry points hold until the outermost returns.
#include "errors/holds.hpp"

#include <vector>

namespace sfkit::err {
namespace {

struct Held {
    Release release;
    std::uintptr_t what;
};

struct ThreadHolds {
    int depth = 0;
    std::vector<Held> held;
};

thread_local ThreadHolds holds;

} // namespace

HoldScope::HoldScope() noexcept {
    ++holds.depth;
}

HoldScope::~HoldScope() {
    if (--holds.depth != 0) return;
    // Last taken, first let go; a release never takes anything new. The list
    // keeps its room for the next routine.
    for (auto it = holds.held.rbegin(); it != holds.held.rend(); ++it) it->release(it->what);
    holds.held.clear();
}

bool in_scope() noexcept {
    return holds.depth > 0;
}

void hold(Release release, std::uintptr_t what) {
    holds.held.push_back({release, what});
}

} // namespace sfkit::err
