// The site's diagnostic tables, compiled in from the data files under
// src/net/tables/: level-0 and new level-1 diagnostics, directory prefixes and
// the hosts of announcements.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace sfkit::net {

inline constexpr int level0_count = 101;
inline constexpr int new_level1_count = 5;

// LevelZero_Diags and NewLevelOne_Diags, as C string tables (for in_string_list).
std::span<const char *const> level0_diags();
std::span<const char *const> new_level1_diags();

struct PrefixEntry {
    const char *key; // first two or three letters of a level-0 diagnostic
    const char *prefix;
};
std::span<const PrefixEntry> prefix_table();

// Hosts of synchronisation messages: a level-1 diagnostic served by the host of
// a level-0 diagnostic (`level0` true, `target` that diagnostic), or a diagnostic
// with a fixed host of its own (`level0` false, `target` the host name).
struct AnnounceHost {
    const char *diag;
    const char *target;
    bool level0;
};
std::span<const AnnounceHost> announce_hosts();

// The announcement entry of `diag`, or nullptr.
const AnnounceHost *find_announce_host(std::string_view diag);

// The host that synchronisation messages of `diag` go to: a level-0 diagnostic
// of KYRD is its own host, then the table above, else the site's
// synchronisation server.
std::string announce_host(const char *diag);

} // namespace sfkit::net
