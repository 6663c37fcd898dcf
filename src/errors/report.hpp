// Internal reporting helpers for the families: set a packed code, and log a
// lower layer's message to the per-process error file before returning a code
// whose text says "see /tmp/fort.<pid>".
#pragma once

#include "errors/codes.hpp"

#include <cstdint>
#include <string_view>

namespace sfkit::err {

// Stores the packed code into *error and returns 1, as xxerr does.
int set(std::int32_t *error, Pack pack, std::uint8_t routine, std::uint8_t number,
        Severity sev = Severity::Error);

// Appends `msg` as it stands to the error file "/tmp/fort.<pid>"; failures are ignored.
void log(std::string_view msg);

// log(msg), then set(...): the one sequence for "internal error ...;see /tmp/fort.<pid>".
int set_logged(std::int32_t *error, std::string_view msg, Pack pack, std::uint8_t routine,
               std::uint8_t number, Severity sev = Severity::Error);

} // namespace sfkit::err
