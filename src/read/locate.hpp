// Finding a shotfile by name: the cache, the archive and the fetch of a
// migrated file. The process-wide request state lives here; the internal
// entry points take the fetch notice period so that tests can shorten it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <string>

namespace sfkit::read::locate {

// Where a file was read from, as reported to the statistics server.
inline constexpr int from_unknown = 0;
inline constexpr int from_cache = 11;
inline constexpr int from_archive = 13;
inline constexpr int from_archive_listed_w = 15;

// The location state of the request in progress (one per thread).
struct State {
    std::string shotfn;    // archive path, level-1 layout, after edition resolution
    std::string shotfnold; // the same in the classic layout
    int level0diag = 0;    // the diagnostic being opened is a level-0 one
    int sfrf_typ = from_unknown;
    std::timespec sfrf_start{};
    std::timespec sfrf_end{};
    int afs_wait_cnt = 0;   // fetch notice periods waited
    std::uint64_t size = 0; // of the file the request opened; 0: not known
};
State &state();

// Codes of a request.
inline constexpr int short_first_record = -10;
inline constexpr int edition_control_unreadable = -7;
inline constexpr int permission_denied = -4;
inline constexpr int not_found = -3;
inline constexpr int older_shot = -2;
inline constexpr int wait_failed = -1;

// Between two fetch notices.
inline constexpr std::chrono::milliseconds fetch_period{10000};

// The archive listing command line of `path`, and the first character it
// prints ('\0' when it prints nothing or cannot be run).
std::string listing_command(const std::string &path);
char listing_letter(const std::string &path);

// Waits for the fetch program `pid` to end (or stop), printing a notice every
// period and looking at the listing of `shotfn` at the second one. SIGALRM and
// the real-time timer are the caller's again afterwards.
void wait_for_fetch(pid_t pid, std::chrono::milliseconds period);

int open_shotfile(int shot, const char *diag, const char *exp, int *edition,
                  std::chrono::milliseconds period = fetch_period);
int request(int *shot, const char *diag, const char *exp, int *edition,
            std::chrono::milliseconds period = fetch_period);

// Opens `path` read-only when it is a regular file of at least `min_size`
// bytes: a descriptor, or -1 (errno ENOENT for anything else planted there,
// a FIFO included, which is never waited on).
int open_regular(const std::string &path, std::size_t min_size = 0, std::uint64_t *size = nullptr);

// Sets the access and modification times of `path` to now: 0 or -1.
int touch(const char *path);

} // namespace sfkit::read::locate
