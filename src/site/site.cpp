// Site settings: the environment is read on every call so that a process (or
// a test) can point the library elsewhere without rebuilding it.
#include "site/site.hpp"

#include "site_defaults.h"

#include <cstdlib>
#include <string_view>

namespace sfkit::site {
namespace {

// An empty variable counts as unset, so it cannot clear a compiled-in default.
std::string setting(const char *env, std::string_view fallback) {
    const char *v = std::getenv(env);
    if (v != nullptr && *v != '\0') return v;
    return std::string(fallback);
}

// Programs that live under the cell root unless configured explicitly.
std::string under_cell(const char *env, std::string_view configured, std::string_view name) {
    // The order is the environment, then the compiled-in value, then <cell
    // root>/common/bin/<name>, with the cell root itself looked up afresh on each call.
    if (const char *v = std::getenv(env); v != nullptr && *v != '\0') return v;
    if (!configured.empty()) return std::string(configured);
    return cell_root() + "/common/bin/" + std::string(name);
}

int number(const char *env, std::string_view fallback) {
    std::string s = setting(env, fallback);
    char *end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    // Only a whole decimal string from 1 to 65535 is taken: "80x", "0" or "70000" each fall back.
    // The fallback itself is not checked, and one that is not a number yields 0.
    if (end == s.c_str() || *end != '\0' || v <= 0 || v > 65535)
        v = std::strtol(std::string(fallback).c_str(), nullptr, 10);
    return static_cast<int>(v);
}

} // namespace

std::string cache_dir() {
    return setting("SFKIT_CACHE_DIR", SFKIT_DEFAULT_CACHE_DIR);
}
std::string cell_root() {
    return setting("SFKIT_CELL_ROOT", SFKIT_DEFAULT_CELL_ROOT);
}
std::string domain() {
    return setting("SFKIT_DOMAIN", SFKIT_DEFAULT_DOMAIN);
}
std::string nvd_domain() {
    return setting("SFKIT_NVD_DOMAIN", SFKIT_DEFAULT_NVD_DOMAIN);
}
std::string shotnr_host() {
    return setting("SFKIT_SHOTNR_HOST", SFKIT_DEFAULT_SHOTNR_HOST);
}
std::string sync_host() {
    return setting("SFKIT_SYNC_HOST", SFKIT_DEFAULT_SYNC_HOST);
}
std::string status_host() {
    return setting("SFKIT_STATUS_HOST", SFKIT_DEFAULT_STATUS_HOST);
}
std::string stats_host() {
    return setting("SFKIT_STATS_HOST", SFKIT_DEFAULT_STATS_HOST);
}
std::string ddb_host() {
    // The variable "ddbhost" wins over SFKIT_DDB_HOST, and an empty one is passed over like an
    // unset one.
    if (const char *v = std::getenv("ddbhost"); v != nullptr && *v != '\0') return v;
    return setting("SFKIT_DDB_HOST", SFKIT_DEFAULT_DDB_HOST);
}
int ddb_port() {
    return number("SFKIT_DDB_PORT", SFKIT_DEFAULT_DDB_PORT);
}
int wconf_port() {
    return number("SFKIT_WCONF_PORT", SFKIT_DEFAULT_WCONF_PORT);
}
std::string fs_cmd() {
    return setting("SFKIT_FS", SFKIT_DEFAULT_FS);
}
std::string fetch_prog() {
    return under_cell("SFKIT_FETCH_PROG", SFKIT_DEFAULT_FETCH_PROG, "viduvi");
}
std::string fetch_cmd() {
    return under_cell("SFKIT_FETCH_CMD", SFKIT_DEFAULT_FETCH_CMD, "fetch");
}
std::string shotnr_prog() {
    return under_cell("SFKIT_SHOTNR_PROG", SFKIT_DEFAULT_SHOTNR_PROG, "KYRshotnr");
}
bool quiet() {
    // Any value other than "0" makes the library quiet, "no" included; an empty variable falls
    // back to the default rather than meaning not quiet.
    const std::string v = setting("SFKIT_QUIET", SFKIT_DEFAULT_QUIET);
    return !v.empty() && v != "0";
}
std::FILE *output_lines() {
    // Decided on every call, so changing SFKIT_QUIET during a run redirects later lines.
    return quiet() ? stderr : stdout;
}
void write_output(std::string_view text) {
    std::FILE *out = output_lines();
    std::fwrite(text.data(), 1, text.size(), out);
    // The flush makes each text appear at once, even when the stream is buffered to a pipe or
    // file.
    std::fflush(out);
}
std::string diagwait_prog() {
    return under_cell("SFKIT_DIAGWAIT_PROG", SFKIT_DEFAULT_DIAGWAIT_PROG, "Vizudidezo");
}

} // namespace sfkit::site
