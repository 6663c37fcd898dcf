// Site settings: compiled-in defaults, each overridable at run time by the
// environment variable of the same name. Every other module reads them here.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace sfkit::site {

std::string cache_dir();     // SFKIT_CACHE_DIR, the local shotfile cache
std::string cell_root();     // SFKIT_CELL_ROOT, root of the archive cell
std::string domain();        // SFKIT_DOMAIN, the experiment's network domain
std::string nvd_domain();    // SFKIT_NVD_DOMAIN, host-name domain of the NVD experiment
std::string shotnr_host();   // SFKIT_SHOTNR_HOST
std::string sync_host();     // SFKIT_SYNC_HOST
std::string status_host();   // SFKIT_STATUS_HOST
std::string stats_host();    // SFKIT_STATS_HOST
std::string ddb_host();      // "ddbhost" if set, else SFKIT_DDB_HOST
int ddb_port();              // SFKIT_DDB_PORT
int wconf_port();            // SFKIT_WCONF_PORT
std::string fs_cmd();        // SFKIT_FS, the archive's fs command
std::string fetch_prog();    // SFKIT_FETCH_PROG, the archive fetch program
std::string fetch_cmd();     // SFKIT_FETCH_CMD, the archive fetch command
std::string shotnr_prog();   // SFKIT_SHOTNR_PROG, the shot waiting program
std::string diagwait_prog(); // SFKIT_DIAGWAIT_PROG, the diagnostic waiting program
bool quiet();                // SFKIT_QUIET: no progress lines (any value but 0 or empty)

// Where the library's lines for standard output go: standard error when
// quiet, so that a batch program's standard output holds only its own.
std::FILE *output_lines();
// Writes text there and flushes it.
void write_output(std::string_view text);

} // namespace sfkit::site
