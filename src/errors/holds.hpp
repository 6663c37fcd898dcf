// What an entry point holds while it runs (a handle's slot kept from being
// closed under it): taken by the steps of the routine and of the routines it
// calls in turn, and let go together when the outermost routine returns.
#pragma once

#include <cstdint>

namespace sfkit::err {

using Release = void (*)(std::uintptr_t);

// The span of one entry point; scopes nest on a thread, and the outermost
// one lets go of everything held inside it.
class HoldScope {
  public:
    HoldScope() noexcept;
    ~HoldScope();
    HoldScope(const HoldScope &) = delete;
    HoldScope &operator=(const HoldScope &) = delete;
};

// Whether the calling thread runs inside a scope.
bool in_scope() noexcept;

// Calls `release(what)` when the outermost scope of the calling thread ends.
// Only inside a scope.
void hold(Release release, std::uintptr_t what);

} // namespace sfkit::err
