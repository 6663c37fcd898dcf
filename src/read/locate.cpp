// Turning experiment, diagnostic, shot and edition into an open descriptor:
// edition resolution, cache, archive, fetch of a migrated file, the wait for
// the current shot and the statistics report.
#include "read/locate.hpp"

#include "common/fd.hpp"
#include "common/text.hpp"
#include "errors/report.hpp"
#include "net/rpc.hpp"
#include "net/wait.hpp"
#include "site/names.hpp"
#include "site/paths.hpp"
#include "site/site.hpp"

#include <sfkit/diagsync.h>
#include <sfkit/edition.h>
#include <sfkit/read.h>
#include <sfkit/shotnr.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

extern char **environ;

namespace sfkit::read::locate {

namespace {

constexpr const char *official = "KYRD";
constexpr std::size_t first_record = 128;
constexpr const char *backspaces =
    "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b";

bool is_official(const char *exp) {
    return strcasecmp(exp, official) == 0;
}

std::timespec now() {
    std::timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

itimerval every(std::chrono::milliseconds period) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(period).count();
    if (us <= 0) us = 1;
    timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    return itimerval{tv, tv};
}

// Alarms counted by the handler and handled by the waiting loop: stdio and the
// listing command are not safe inside a signal handler.
volatile sig_atomic_t alarms = 0;
void on_fetch_alarm(int) {
    alarms = alarms + 1;
}

// One fetch notice; the second also looks at the listing again.
void fetch_notice() {
    State &st = state();
    const bool quiet = site::quiet();
    if (st.afs_wait_cnt >= 1 && !quiet) std::fputs(backspaces, stderr);
    ++st.afs_wait_cnt;
    if (!quiet) {
        std::fprintf(stderr, "AFS-fetch, waiting %5d seconds", 10 * st.afs_wait_cnt);
        std::fflush(stderr);
    }
    if (st.afs_wait_cnt == 2) {
        std::string cmd = listing_command(st.shotfn);
        if (!quiet) {
            std::printf("\n cmd = %s\n", cmd.c_str());
            std::fflush(stdout);
        }
        if (listing_letter(st.shotfn) == 'w') st.sfrf_typ = from_archive_listed_w;
    }
}

// Starts the fetch program on `path`; -1 when it cannot be started.
pid_t start_fetch(const std::string &path) {
    std::string prog = site::fetch_prog();
    char arg0[] = "viduvi";
    std::string arg1 = path;
    char *argv[] = {arg0, arg1.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    return pid;
}

void took(int fd_typ) {
    State &st = state();
    if (st.sfrf_typ != from_archive_listed_w) st.sfrf_typ = fd_typ;
}

// The edition named by the edition control for `edition` 0 (newest closed) or
// -1 (work edition); 0 keeps the request as it is, edition_control_unreadable
// when the control file cannot be read.
int resolve_edition(const paths::Archive &l1, const paths::Archive &old, const char *exp,
                    int edition, int *resolved) {
    int last_closed = -1, work = -1;
    int rc = ed_info(l1.dir.c_str(), l1.name.c_str(), &last_closed, &work);
    if (rc != 0 && !is_official(exp))
        rc = ed_info(old.dir.c_str(), old.name.c_str(), &last_closed, &work);
    if (rc == -2) return edition_control_unreadable;
    *resolved = 0;
    if (rc != 0) return 0;
    if (edition == 0 && last_closed >= 1)
        *resolved = last_closed;
    else if (edition == -1 && work >= 1)
        *resolved = work;
    return 0;
}

// The wait for the current shot failed with `r`: the request's code, and the
// line for the error file.
int wait_failure(int r, const char *diag) {
    switch (r) {
    case -22:
        return -6;
    case -21:
        return -5;
    case -20:
        err::log(text::format("Waitingroom of ZEVURODI of %s overcrowded\n", diag));
        return wait_failed;
    case -2:
        err::log(text::format("cannot connect to ZEVURODI of %s\n", diag));
        return wait_failed;
    case -1:
        err::log(text::format("Name of diagnostic %s illegal\n", diag));
        return wait_failed;
    default:
        err::log(text::format("unknown error from ddwaitdiag(2) to %s %d\n", diag, r));
        return wait_failed;
    }
}

void report(const char *exp, const char *diag, int shot, int edition) {
    State &st = state();
    st.sfrf_end = now();
    int seconds = static_cast<int>(st.sfrf_end.tv_sec - st.sfrf_start.tv_sec -
                                   (st.sfrf_end.tv_nsec < st.sfrf_start.tv_nsec ? 1 : 0));
    // Reports go only from inside the site's domain: outside it the host
    // name of the report is not asked for.
    if (!isTORANdomain()) {
        st.sfrf_typ = from_unknown;
        return;
    }
    std::string sccsid = text::format("%s V8.1 4. March 2010", net::local_hostname().c_str());
    shotstatprog_1(exp, diag, shot, edition, seconds, static_cast<int>(geteuid()), st.sfrf_typ,
                   sccsid.c_str());
    st.sfrf_typ = from_unknown;
}

} // namespace

State &state() {
    // Each thread's request has its own.
    thread_local State s;
    return s;
}

std::string listing_command(const std::string &path) {
    return text::format("%s ls %s  2> /dev/null\n", text::shell_word(site::fs_cmd()).c_str(),
                        text::shell_word(path).c_str());
}

char listing_letter(const std::string &path) {
    std::string cmd = listing_command(path);
    std::fflush(nullptr); // the shell's child must not repeat our buffered output
    FILE *p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return '\0';
    int c = std::fgetc(p);
    // Drain the rest so that the command is not cut off by a broken pipe.
    char buf[256];
    while (std::fread(buf, 1, sizeof buf, p) > 0) {
    }
    ::pclose(p);
    return c == EOF ? '\0' : static_cast<char>(c);
}

void wait_for_fetch(pid_t pid, std::chrono::milliseconds period) {
    State &st = state();
    net::AlarmTakeover takeover(on_fetch_alarm, "ddopensf: setitimer");
    alarms = 0;
    st.afs_wait_cnt = 0;
    itimerval t = every(period);
    setitimer(ITIMER_REAL, &t, nullptr);
    sigset_t alrm, old;
    sigemptyset(&alrm);
    sigaddset(&alrm, SIGALRM);
    int handled = 0;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WUNTRACED);
        int wait_errno = errno;
        // The listing runs a child of its own: keep further alarms pending meanwhile.
        sigprocmask(SIG_BLOCK, &alrm, &old);
        while (handled < alarms) {
            ++handled;
            fetch_notice();
        }
        sigprocmask(SIG_SETMASK, &old, nullptr);
        if (r == pid || (r < 0 && wait_errno != EINTR)) break;
    }
}

int open_shotfile(int shot, const char *diag, const char *exp, int *edition,
                  std::chrono::milliseconds period) {
    State &st = state();
    const paths::Archive old = paths::classic(exp, diag, shot);
    const paths::Archive l1 = paths::level1(exp, diag, shot, get_diagprefix(exp, diag));
    st.shotfnold = old.file();
    st.shotfn = l1.file();
    std::string cache = paths::cache_file(exp, diag, shot);
    int ed = *edition;

    if (st.level0diag == 0) {
        bool named = ed >= 1;
        if (!named) {
            int resolved = 0;
            if (int rc = resolve_edition(l1, old, exp, ed, &resolved); rc != 0) return rc;
            if (resolved >= 1) {
                ed = resolved;
                named = true;
            }
        }
        if (named) {
            st.shotfn = l1.edition_file(ed);
            st.shotfnold = old.edition_file(ed);
        }
        if (ed != 0) cache = paths::cache_file(exp, diag, shot, ed);
    }

    // The cache: every successful open renews the times (of the file opened,
    // not of whatever the name points to a moment later), so that the
    // clean-up removes the least recently used files first.
    // An empty cache copy is a placeholder planted or left there: passed over like a missing one.
    int fd = open_regular(cache, 1, &st.size);
    if (fd >= 0) {
        ::futimens(fd, nullptr);
        *edition = ed;
        if (st.sfrf_typ == from_unknown) st.sfrf_typ = from_cache;
        return fd;
    }

    // The archive, read in place when it is on disk.
    if (listing_letter(st.shotfn) == 'w') st.sfrf_typ = from_archive_listed_w;
    fd = open_regular(st.shotfn, 0, &st.size);
    if (fd >= 0) {
        took(from_archive);
        *edition = ed;
        return fd;
    }

    // Fetch: private experiments are staged through the classic layout.
    if (!is_official(exp)) st.shotfn = st.shotfnold;
    std::fflush(nullptr);
    pid_t pid = start_fetch(st.shotfn);
    if (pid < 0) {
        std::fprintf(site::output_lines(), "fork to fetch %s failed\n", st.shotfn.c_str());
        std::fflush(nullptr);
    } else {
        wait_for_fetch(pid, period);
    }

    Fd fetched(open_regular(st.shotfn));
    if (!fetched) return errno == EACCES || errno == EPERM ? permission_denied : not_found;
    took(from_archive);
    *edition = ed;
    unsigned char first[first_record];
    ssize_t n;
    do {
        n = ::read(fetched.get(), first, sizeof first);
    } while (n < 0 && errno == EINTR);
    if (n < static_cast<ssize_t>(sizeof first) || ::lseek(fetched.get(), 0, SEEK_SET) != 0)
        return short_first_record;
    return fetched.release();
}

int request(int *shot, const char *diag, const char *exp, int *edition,
            std::chrono::milliseconds period) {
    State &st = state();
    st.sfrf_start = now();
    st.sfrf_typ = from_unknown;
    st.size = 0;
    st.level0diag = islevel0diag(diag, exp);

    // Progress lines, unless the site is quiet (read once: the line begun
    // is also ended).
    const bool quiet = site::quiet();
    if (!quiet) {
        if (*edition != 0)
            std::fprintf(stderr, "Requesting shot %d(%d) of %s:%s ...", *shot, *edition, exp, diag);
        else
            std::fprintf(stderr, "Requesting shot %d of %s:%s ...", *shot, exp, diag);
        std::fflush(stderr);
    }

    int fd = -1;
    bool tried = false;
    if (*shot != 0) {
        fd = open_shotfile(*shot, diag, exp, edition, period);
        tried = true;
    }
    const int current = net::current_shot();
    if ((!tried || fd < 0) && (*shot == 0 || *shot == current)) {
        const int asked = *shot;
        int r = ddwaitdiag2(diag, current, exp);
        if (r < 0) return wait_failure(r, diag);
        if (asked == current && r < asked) {
            std::fprintf(stderr, "ddwaitdiag(2) returned %d, current_ishot = %d\n", r, current);
            return older_shot;
        }
        if (asked == 0) *shot = r;
        fd = open_shotfile(*shot, diag, exp, edition, period);
    }
    if (fd < 0) return fd;

    if (!quiet) {
        if (*edition != 0)
            std::fprintf(
                stderr,
                "\rRequesting shot %d(%d) of %s:%s %d(%d)                                \n", *shot,
                *edition, exp, diag, *shot, *edition);
        else
            std::fprintf(stderr,
                         "\rRequesting shot %d of %s:%s %d                                \n",
                         *shot, exp, diag, *shot);
        std::fflush(stderr);
    }
    report(exp, diag, *shot, *edition);
    return fd;
}

int open_regular(const std::string &path, std::size_t min_size, std::uint64_t *size) {
    // Without O_NONBLOCK the open of a FIFO would wait for a writer. Of the
    // status flags that F_SETFL changes only O_NONBLOCK was set: clearing
    // them all needs no F_GETFL.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return -1;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size < static_cast<off_t>(min_size) || ::fcntl(fd.get(), F_SETFL, 0) != 0) {
        fd.reset();
        errno = ENOENT;
        return -1;
    }
    if (size != nullptr) *size = static_cast<std::uint64_t>(st.st_size);
    return fd.release();
}

int touch(const char *path) {
    return path != nullptr && ::utimes(path, nullptr) == 0 ? 0 : -1;
}

} // namespace sfkit::read::locate

using namespace sfkit::read;
namespace paths = sfkit::paths;

extern "C" {

SFKIT_API int ddrqshotfile(int *shot, const char *diag, const char *exp, int *edition) {
    if (shot == nullptr || diag == nullptr || exp == nullptr || edition == nullptr ||
        !sfkit::names::exp_ok(exp) || !sfkit::names::diag_ok(diag))
        return locate::not_found;
    try {
        return locate::request(shot, diag, exp, edition);
    } catch (...) {
        return locate::not_found;
    }
}

SFKIT_API int ddopensf(int shot, const char *diag, const char *exp, int *edition) {
    if (diag == nullptr || exp == nullptr || edition == nullptr || !sfkit::names::exp_ok(exp) ||
        !sfkit::names::diag_ok(diag))
        return locate::not_found;
    try {
        return locate::open_shotfile(shot, diag, exp, edition);
    } catch (...) {
        return locate::not_found;
    }
}

SFKIT_API int update(const char *file) {
    return locate::touch(file);
}

SFKIT_API int ddtestopen(const char *exp, const char *diag, int shot, int *edition) {
    if (exp == nullptr || diag == nullptr || edition == nullptr) return 0;
    const std::string_view d = sfkit::text::cstr(diag).substr(0, sfkit::names::diag_len);
    if (!sfkit::names::exp_ok(exp) || !sfkit::names::diag_ok(d)) return 0;
    try {
        std::string cache = *edition != 0 ? paths::cache_file(exp, d, shot, *edition)
                                          : paths::cache_file(exp, d, shot);
        if (const sfkit::Fd fd(locate::open_regular(cache, 1)); fd) return 1;
        const paths::Archive old = paths::classic(exp, d, shot);
        std::string path = old.file();
        if (*edition != 0) {
            path = old.edition_file(*edition);
        } else {
            int last_closed = -1, work = -1;
            if (ed_info(old.dir.c_str(), old.name.c_str(), &last_closed, &work) == 0 &&
                last_closed >= 1) {
                path = old.edition_file(last_closed);
                *edition = last_closed;
            }
        }
        if (const sfkit::Fd fd(locate::open_regular(path)); fd) return 2;
        return 0;
    } catch (...) {
        return 0;
    }
}

SFKIT_API int is_kyrsfmon(void) {
    return 0;
}

} // extern "C"
