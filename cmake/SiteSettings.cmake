# Site settings compiled into the library. Each can be overridden at run time by
# the environment variable of the same name (read each time the setting is used).
set(SFKIT_CACHE_DIR "/shotfiles" CACHE STRING "Local shotfile cache")
set(SFKIT_CELL_ROOT "/afs/site" CACHE STRING "Root of the archive cell")
set(SFKIT_DOMAIN "site.example" CACHE STRING "The experiment's network domain")
set(SFKIT_NVD_DOMAIN "nvd.site.example" CACHE STRING "Host-name domain of the NVD experiment")
set(SFKIT_SHOTNR_HOST "localhost" CACHE STRING "Shot-number server host")
set(SFKIT_SYNC_HOST "localhost" CACHE STRING "Diagnostic synchronisation server host")
set(SFKIT_STATUS_HOST "localhost" CACHE STRING "Diagnostic status server host")
set(SFKIT_STATS_HOST "localhost" CACHE STRING "Shot statistics server host")
set(SFKIT_DDB_HOST "localhost" CACHE STRING "Shotfile database host")
set(SFKIT_DDB_PORT "10007" CACHE STRING "Shotfile database TCP port")
set(SFKIT_WCONF_PORT "5415" CACHE STRING "Local synchronisation daemon UDP port")
set(SFKIT_FS "/bin/fs" CACHE STRING "The archive's fs command")
set(SFKIT_QUIET "0" CACHE STRING
    "1: no progress lines from the library, and its lines for standard output on standard error")
# Empty: a path under the cell root, taken from the cell root in force at run time.
set(SFKIT_FETCH_PROG "" CACHE STRING "Archive fetch program (empty: <cell root>/common/bin/viduvi)")
set(SFKIT_FETCH_CMD "" CACHE STRING "Archive fetch command (empty: <cell root>/common/bin/fetch)")
set(SFKIT_SHOTNR_PROG "" CACHE STRING "Shot waiting program (empty: <cell root>/common/bin/KYRshotnr)")
set(SFKIT_DIAGWAIT_PROG "" CACHE STRING "Diagnostic waiting program (empty: <cell root>/common/bin/Vizudidezo)")

configure_file(${CMAKE_CURRENT_LIST_DIR}/site_defaults.h.in
               ${CMAKE_BINARY_DIR}/generated/site_defaults.h @ONLY)
