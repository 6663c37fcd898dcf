// The error argument of one entry point of a family, in one place for the
// read and the write family: each step sets the routine's code through it,
// and run() keeps every exception away from the caller.
#pragma once

#include "errors/codes.hpp"
#include "errors/holds.hpp"
#include "errors/report.hpp"

#include <cstdint>
#include <string_view>
#include <utility>

namespace sfkit::err {

// The caller's error argument (a local one when the caller passed none) and
// the routine's number in its family's pack. The code is 0 until a step
// fails or warns.
class Call {
  public:
    Call(std::int32_t *error, Pack pack, std::uint8_t routine)
        : error_(error != nullptr ? error : &local_), pack_(pack), routine_(routine) {
        *error_ = 0;
    }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    // Sets the routine's error `number`; steps write `return c.fail(n);`.
    void fail(std::uint8_t number) { set(error_, pack_, routine_, number); }
    // Sets the routine's warning `number`: the results stay delivered.
    void warn(std::uint8_t number) { set(error_, pack_, routine_, number, Severity::Warning); }
    // Sets error `number` of another routine of the family, for the few
    // checks that report under the routine whose rule they apply.
    void fail_as(std::uint8_t routine, std::uint8_t number) { set(error_, pack_, routine, number); }
    // Sets warning `number` of another routine of the family.
    void warn_as(std::uint8_t routine, std::uint8_t number) {
        set(error_, pack_, routine, number, Severity::Warning);
    }
    // Logs `msg` to the error file, then sets error `number` (see set_logged).
    void fail_logged(std::string_view msg, std::uint8_t number) {
        set_logged(error_, msg, pack_, routine_, number);
    }
    // Takes over a code as it stands (an inner routine's warning, or a code
    // of another family passed through unchanged).
    void take(std::int32_t code) { *error_ = code; }
    bool failed() const {
        return *error_ != 0 && severity_of(*error_) == static_cast<unsigned>(Severity::Error);
    }
    std::int32_t code() const { return *error_; }
    std::uint8_t routine() const { return routine_; }

  private:
    // Declared first: handle slots pinned by the steps stay pinned until the
    // outermost routine has set its code.
    HoldScope scope_;
    std::int32_t local_ = 0;
    std::int32_t *error_;
    Pack pack_;
    std::uint8_t routine_;
};

// Runs the body of an entry point: no exception crosses into the caller (an
// unexpected one is reported as the routine's `fallback` number), and the
// code is returned.
template <class Body>
std::int32_t run(int *error, Pack pack, std::uint8_t routine, std::uint8_t fallback,
                 Body &&body) noexcept {
    Call c(error, pack, routine);
    try {
        std::forward<Body>(body)(c);
    } catch (...) {
        c.fail(fallback);
    }
    return c.code();
}

} // namespace sfkit::err
