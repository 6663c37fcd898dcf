// Diagnostic classification: the compiled-in tables, the domain test, the
// level-0 and new level-1 tests and the directory prefix of a diagnostic.
#include <sfkit/diagsync.h>

#include "net/rpc.hpp"
#include "net/tables.hpp"
#include "site/site.hpp"

#include <strings.h>

#include <cstring>
#include <iterator>
#include <string>

namespace sfkit::net {
namespace {

// Each name table is filled from an included list, and its length is checked when the code is
// built.
constexpr const char *LevelZero_Diags[] = {
#include "net/level0_diags.inc"
};
constexpr const char *NewLevelOne_Diags[] = {
#include "net/new_level1_diags.inc"
};
constexpr PrefixEntry prefix_entries[] = {
#include "net/diag_prefixes.inc"
};
constexpr AnnounceHost announce_entries[] = {
#include "net/announce_hosts.inc"
};

// A list file holding any other number of names stops the build.
static_assert(std::size(LevelZero_Diags) == level0_count,
              "src/net/tables/level0_diags.txt must hold 101 names");
static_assert(std::size(NewLevelOne_Diags) == new_level1_count,
              "src/net/tables/new_level1_diags.txt must hold 5 names");

constexpr const char *official = "KYRD";
constexpr const char *nvd = "NVD";

// The match is exact and case-sensitive, done through in_string_list.
bool in_table(std::span<const char *const> table, const char *name) {
    return in_string_list(name, table.data(), static_cast<int>(table.size())) == 1;
}

// The part of a dotted name after its first dot ("" when there is none).
std::string after_first_dot(const std::string &name) {
    // For example, "a.b.c" gives "b.c".
    auto dot = name.find('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

} // namespace

std::span<const char *const> level0_diags() {
    return LevelZero_Diags;
}
std::span<const char *const> new_level1_diags() {
    return NewLevelOne_Diags;
}
std::span<const PrefixEntry> prefix_table() {
    return prefix_entries;
}
std::span<const AnnounceHost> announce_hosts() {
    return announce_entries;
}

// A linear search: the first entry whose diag equals the name exactly wins.
const AnnounceHost *find_announce_host(std::string_view diag) {
    for (const AnnounceHost &e : announce_entries)
        if (diag == e.diag) return &e;
    return nullptr;
}

// A level-0 diagnostic of the official experiment is announced to a host of its own name.
// Otherwise the table's target is used, and the site's sync host is the fallback for a null or
// unlisted diagnostic.
std::string announce_host(const char *diag) {
    if (diag == nullptr) return sfkit::site::sync_host();
    if (islevel0diag(diag, official)) return diag;
    if (const AnnounceHost *e = find_announce_host(diag)) return e->target;
    return sfkit::site::sync_host();
}

} // namespace sfkit::net

using namespace sfkit::net;

extern "C" {

// A null name or list, or a count of zero or less, gives 0. Null entries in the list are skipped.
SFKIT_API int in_string_list(const char *name, const char *const *list, int count) {
    if (name == nullptr || list == nullptr) return 0;
    for (int i = 0; i < count; ++i)
        if (list[i] != nullptr && std::strcmp(name, list[i]) == 0) return 1;
    return 0;
}

// 1 only when the domain after the first dot of the local canonical host name matches the site
// domain, ignoring case. An unresolved name, or one with no dot, gives 0.
SFKIT_API int isTORANdomain(void) {
    std::optional<std::string> canon = canonical_name(local_hostname());
    if (!canon) return 0;
    std::string domain = after_first_dot(*canon);
    if (domain.empty()) return 0;
    return strcasecmp(domain.c_str(), sfkit::site::domain().c_str()) == 0 ? 1 : 0;
}

// For the official experiment, a name in the table is level 0 at once; otherwise name.domain must
// resolve. For NVD the NVD domain is appended. For any other experiment the bare diagnostic name
// is resolved. An empty name is never level 0.
SFKIT_API int islevel0diag(const char *diag, const char *exp) {
    if (diag == nullptr || exp == nullptr || *diag == '\0') return 0;
    std::string host = diag;
    if (std::strcmp(exp, official) == 0) {
        if (in_table(level0_diags(), diag)) return 1;
        host += '.' + sfkit::site::domain();
    } else if (std::strcmp(exp, nvd) == 0) {
        host += '.' + sfkit::site::nvd_domain();
    }
    return resolves(host) ? 1 : 0;
}

// This matches only the official experiment spelled exactly, and only names in the new level-1
// table.
SFKIT_API int isnewlevel1diag(const char *diag, const char *exp) {
    if (diag == nullptr || exp == nullptr) return 0;
    return std::strcmp(exp, official) == 0 && in_table(new_level1_diags(), diag) ? 1 : 0;
}

// Any other experiment, or a null argument, gives "". A diagnostic that is not level 0 gives "L1".
SFKIT_API const char *get_diagprefix(const char *exp, const char *diag) {
    if (exp == nullptr || diag == nullptr || strcasecmp(exp, official) != 0) return "";
    // The experiment was matched without regard to case: classify the
    // diagnostic under the official spelling, whatever the caller's case.
    if (!islevel0diag(diag, official)) return "L1";
    // All three-character keys are tried before any two-character key, so the longer match wins.
    // Keys of any other length never match, and a level-0 diagnostic with no match gets "L0".
    for (std::size_t width : {std::size_t{3}, std::size_t{2}})
        for (const PrefixEntry &e : prefix_table())
            if (std::strlen(e.key) == width && std::strncmp(diag, e.key, width) == 0)
                return e.prefix;
    return "L0";
}

} // extern "C"
