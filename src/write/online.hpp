// The announcements of the write family: the synchronisation messages that
// wwonline, the write open and the write close send, and where they go.
#pragma once

#include <cstdint>
#include <string>

namespace sfkit::write {

// Codes in the status field of a synchronisation message.
namespace sync_code {
inline constexpr int announced = 52; // wwonline state 1
inline constexpr int opened = 53;    // a write handle for the current shot is open
inline constexpr int finished = 58;  // writing finished
inline constexpr int closed = 59;    // the file of the current shot is closed
inline constexpr int ends = 63;      // the writer ends
} // namespace sync_code

// The host of the synchronisation messages of `diag`.
std::string sync_host(const char *diag);

// Sends one synchronisation message for `diag` with the caller's user and
// process id; the service's answer (or silence) changes nothing.
void send_sync(const char *diag, int typ, int code, int shot, std::int32_t datum);

} // namespace sfkit::write
