// The argument vector of one IDL call as the dispatched routines take it:
// numbers and arrays by address, strings as the pointer and hidden length of
// the Fortran convention, and the error variable of the call.
#pragma once

#include "read/idl/strings.hpp"

#include <cstdint>

namespace sfkit::idl {

// A string argument in the Fortran convention. A string without storage is
// passed as a one-byte field of length 0, which no routine writes into.
struct Text {
    char *s;
    int len;
};

class Args {
  public:
    // `error`: argv[1] for the routines that take the caller's error
    // variable, else a variable of the dispatcher.
    Args(void **argv, std::int32_t *error) : argv_(argv), error_(error) {}
    Args(const Args &) = delete;
    Args &operator=(const Args &) = delete;

    std::int32_t *error() const { return error_; }

    // Argument i as the address of a variable or array.
    template <class T = int> T *at(int i) const { return static_cast<T *>(argv_[i]); }
    // The value of a 32-bit integer argument (0 for a missing one).
    std::int32_t value(int i) const { return at<std::int32_t>(i) ? *at<std::int32_t>(i) : 0; }
    // Argument i as one string or the first of a string array.
    STRING *string(int i) const { return at<STRING>(i); }
    // Argument i as a Fortran string.
    Text text(int i) {
        STRING *d = string(i);
        if (chars(d).empty()) return {none_, 0};
        return {d->s, d->slen};
    }

  private:
    void **argv_;
    std::int32_t *error_;
    char none_[1] = {' '};
};

} // namespace sfkit::idl
