// The families' reporting helpers: building a packed code into the caller's
// error argument and logging a lower layer's message to the error file.
#include "errors/report.hpp"

#include "errors/logfiles.hpp"

namespace sfkit::err {

int set(std::int32_t *error, Pack pack, std::uint8_t routine, std::uint8_t number, Severity sev) {
    if (error != nullptr) *error = make(pack, routine, number, sev);
    return 1;
}

void log(std::string_view msg) {
    logfiles::append(logfiles::File::Error, msg);
}

int set_logged(std::int32_t *error, std::string_view msg, Pack pack, std::uint8_t routine,
               std::uint8_t number, Severity sev) {
    log(msg);
    return set(error, pack, routine, number, sev);
}

} // namespace sfkit::err
