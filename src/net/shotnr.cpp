// Shot-number service: the shot_req record and its XDR filter, the RPC client
// of the shot-number server, the pipe wait through the waiting program, the
// ddwait/ddwaitt/ddlastshotnr entry points and the process-wide wait state.
#include <sfkit/shotnr.h>

#include "errors/report.hpp"
#include "net/rpc.hpp"
#include "net/wait.hpp"
#include "site/names.hpp"
#include "site/site.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
SFKIT_API int current_ishot = -1;
SFKIT_API int DD_MAX_WAIT_TIME = 86400;
SFKIT_API char global_exp[9] = "";
SFKIT_API char global_diag[4] = "";
}

namespace sfkit::net {
namespace {

namespace err = sfkit::err;

constexpr int call_timeout = 25;
constexpr std::size_t exp_field_room = sizeof(shot_req::expname) - 1;
constexpr unsigned long transient_first = 0x40001000UL;
constexpr unsigned long transient_last = 0x5FFFFFFFUL;

// The last wait request, kept for its withdrawal.
shot_req DD_shotrq{};
bool shotrq_saved = false;
// The diagnostic of the running pipe wait: names the waiting program's pid file.
char DDdisclaim2_diagname[4] = "";
// Next transient program number to try.
unsigned long transient_next = transient_first;

bool exp_fits(const char *exp) {
    return std::strlen(exp) <= exp_field_room;
}

// A request of `kind` from this host and user; names cut to their fields.
shot_req make_request(int kind, const char *exp, const char *diag, unsigned shot) {
    shot_req rq{};
    rq.requestor = kind;
    put_field(rq.hostname, canonical_hostname());
    put_field(rq.expname, exp != nullptr ? exp : "");
    put_field(rq.diagname, diag != nullptr ? diag : "");
    rq.uid = static_cast<int>(getuid());
    rq.shotno = shot;
    return rq;
}

// Async-signal-safe decimal formatting, for the pid file name.
char *put_decimal(char *out, long v) {
    char digits[24];
    int n = 0;
    bool negative = v < 0;
    unsigned long u =
        negative ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (negative) *out++ = '-';
    while (n > 0) *out++ = digits[--n];
    return out;
}

// The waiting program's pid, read from "/tmp/KYRshotnrpid.<id>.<diag>"; 0 when
// there is none. Only async-signal-safe calls: this runs in signal handlers.
// /tmp is shared: only a regular file of this user with one link counts (a
// FIFO planted there must not block the open), and only when it names the
// program this process's running wait started.
pid_t waiting_program_pid() {
    pid_t started = running_wait_program();
    if (started <= 0) return 0;
    pid_t id = getppid() == getpgrp() ? getpid() : getpgrp();
    char path[64];
    const char prefix[] = "/tmp/KYRshotnrpid.";
    char *p = path;
    for (const char *s = prefix; *s != '\0'; ++s) *p++ = *s;
    p = put_decimal(p, id);
    *p++ = '.';
    for (std::size_t i = 0; i < sizeof DDdisclaim2_diagname && DDdisclaim2_diagname[i] != '\0'; ++i)
        *p++ = DDdisclaim2_diagname[i];
    *p = '\0';
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        close(fd);
        return 0;
    }
    char buf[32];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return 0;
    long pid = 0;
    for (ssize_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) {
        pid = pid * 10 + (buf[i] - '0');
        if (pid > 0x7FFFFFFF) return 0;
    }
    return pid == started ? started : 0;
}

void write_stderr(const char *s) {
    ssize_t ignored = write(STDERR_FILENO, s, std::strlen(s));
    (void)ignored;
}

// A wait without a shot variable has no shot to start from and nowhere to put
// the answer: refused before anything runs. A missing error variable is a
// local one, as everywhere.
int wait_for_shot(int *error, int *shot, int timeout, const char *prefix) {
    int local = 0;
    if (error == nullptr) error = &local;
    if (shot == nullptr)
        return err::set(error, err::Pack::Read, err::dd::Wait,
                        err::dd::wait::incorrect_shot_number);
    // One wait at a time: the wait takes over the process's alarm, and the
    // current shot is the one the last wait found.
    std::lock_guard turn(service_turns());
    char exp[sizeof global_exp], diag[sizeof global_diag];
    {
        std::lock_guard held(announcement_turns());
        std::memcpy(exp, global_exp, sizeof exp);
        std::memcpy(diag, global_diag, sizeof diag);
    }
    set_current_shot(-1);
    setvbuf(stderr, nullptr, _IONBF, 0);
    // A progress line, unless the site is quiet (read once: the line begun is
    // also ended).
    const bool quiet = sfkit::site::quiet();
    if (!quiet) std::fputs("Waiting for shot(dirida2) ...", stderr);
    int r = ddget_rshot2(exp, diag, *shot, timeout);
    if (r < 0) {
        *shot = 0;
        rshot_perror(prefix, r);
        return err::set(error, err::Pack::Read, err::dd::Wait, 1);
    }
    set_current_shot(r);
    *shot = r;
    *error = 0;
    if (!quiet) std::fprintf(stderr, "\b\b\b%5d\n", r);
    return 0;
}

} // namespace
} // namespace sfkit::net

using namespace sfkit::net;

extern "C" {

SFKIT_API int xdr_shot_req(XDR *xdrs, shot_req *rq) {
    return xdr_int(xdrs, &rq->requestor) && xdr_chars(xdrs, rq->hostname) &&
           xdr_chars(xdrs, rq->expname) && xdr_chars(xdrs, rq->diagname) &&
           xdr_int(xdrs, &rq->uid) && xdr_u_int(xdrs, &rq->shotno);
}

SFKIT_API int *rshot_1(shot_req *request, CLIENT *client) {
    static thread_local int result;
    result = 0;
    if (call(client, reinterpret_cast<xdrproc_t>(xdr_shot_req), request,
             reinterpret_cast<xdrproc_t>(xdr_int), &result, call_timeout) != RPC_SUCCESS)
        return nullptr;
    return &result;
}

// An experiment longer than the record's field cannot name the wait: refused
// with -2 without a call.
SFKIT_API int ddget_rshot(const char *exp, const char *diag, int shot, int timeout) {
    if (exp == nullptr || !exp_fits(exp) || !sfkit::names::chars_ok(exp) ||
        !sfkit::names::chars_ok(sfkit::text::cstr(diag)))
        return -2;
    std::string host = sfkit::site::shotnr_host();
    Client client(host, SFKIT_SHOTNR_PROG, SFKIT_SHOTNR_VERS);
    if (!client) return -10;
    client.set_timeout(timeout);
    std::lock_guard turn(service_turns());
    DD_shotrq = make_request(SFKIT_SHOTREQ_WAIT, exp, diag, static_cast<unsigned>(shot));
    shotrq_saved = true;
    int *r = rshot_1(&DD_shotrq, client.get());
    if (r == nullptr) {
        client.print_call_error(host);
        return -11;
    }
    return *r;
}

SFKIT_API int ddlast_rshot(void) {
    std::string host = sfkit::site::shotnr_host();
    Client client(host, SFKIT_SHOTNR_PROG, SFKIT_SHOTNR_VERS);
    if (!client) return -11;
    shot_req rq{};
    {
        std::lock_guard held(announcement_turns());
        rq = make_request(SFKIT_SHOTREQ_LAST, exp_fits(global_exp) ? global_exp : "", global_diag,
                          0);
    }
    int *r = rshot_1(&rq, client.get());
    if (r == nullptr) {
        client.print_call_error(host);
        return -12;
    }
    return *r;
}

SFKIT_API void dddisclaim_request(void) {
    std::lock_guard turn(service_turns());
    if (!shotrq_saved) return;
    std::string host = sfkit::site::shotnr_host();
    Client client(host, SFKIT_SHOTNR_PROG, SFKIT_SHOTNR_VERS);
    if (!client) return;
    shot_req rq = DD_shotrq;
    rq.requestor = SFKIT_SHOTREQ_WITHDRAW;
    if (rshot_1(&rq, client.get()) == nullptr) client.print_call_error(host);
}

SFKIT_API void rshot_perror(const char *prefix, int code) {
    const char *p = prefix != nullptr ? prefix : "";
    const char *text = nullptr;
    switch (code) {
    case -1:
        text = "%s: DIRIDA rejects request due to table overflow.\n";
        break;
    case -2:
        text = "%s: DIRIDA rejects request.\n";
        break;
    case -3:
        text = "%s: Request for last shotnumber.\n";
        break;
    case -4:
        text = "%s: No such request found.\n";
        break;
    case -5:
        text = "%s: Don't wait for shotnumber in the past.\n";
        break;
    case -6:
        text = "%s: This requesttype is not impemented.\n";
        break;
    case -7:
        text = "%s: DIRIDA is going down - try later again.\n";
        break;
    case -10:
        text = "%s: cannot connect to DIRIDA.\n";
        break;
    case -11:
        text = "%s: DIRIDA probably died.\n";
        break;
    case -12:
        text = "%s: callback returned, but no shotnumber\n";
        break;
    case -13:
        text = "%s: couldt not contact my local portmapper.\n";
        break;
    case -14:
        text = "%s: couldt not create socket.\n";
        break;
    case -15:
        text = "%s: Usage: KYRshotnr EXP DIAG SHOTNR TIMEOUT\n";
        break;
    case -16:
        text = "%s: KYRshotnr received SIGPIPE\n";
        break;
    case -17:
        text = "%s: Waiting for KYRshotnr timed out\n";
        break;
    case -21:
        text = "%s: Can`t open pipe to KYRshotnr\n";
        break;
    case -22:
        text = "%s: Couldn`t read shotnr from pipe to KYRshotnr\n";
        break;
    case -23:
        text = "%s: Error reading shotnr from pipe to KYRshotnr\n";
        break;
    default:
        std::fprintf(stderr, "%s: unknown error %d from DIRIDA.\n", p, code);
        return;
    }
    std::fprintf(stderr, text, p);
}

SFKIT_API int ddget_rshot2(const char *exp, const char *diag, int shot, int timeout) {
    // The names are words of the program's command line.
    if (!sfkit::names::chars_ok(sfkit::text::cstr(exp)) ||
        !sfkit::names::chars_ok(sfkit::text::cstr(diag)))
        return -2;
    std::lock_guard turn(service_turns());
    put_field(DDdisclaim2_diagname, diag != nullptr ? diag : "");
    std::string command = wait_command(sfkit::site::shotnr_prog(), exp, diag, shot, timeout);
    return pipe_wait(command, timeout, shotnr_alarmhandler, "ddget_rshot2: setitimer");
}

SFKIT_API void dddisclaim_request_2(void) {
    pid_t pid = waiting_program_pid();
    if (pid > 0 && kill(pid, SIGINT) != 0) perror("KILL KYRshotnr");
}

SFKIT_API unsigned long SFKIT_gettransient(int protocol, unsigned long version, int port) {
    std::lock_guard turn(service_turns());
    while (transient_next <= transient_last) {
        unsigned long prog = transient_next++;
        bool unreachable = false;
        if (register_with_portmapper(prog, version, protocol, port, &unreachable)) return prog;
        // A refused number is taken: try the next. A port mapper that cannot
        // be reached refuses every number: give up instead of looping on.
        if (unreachable) return 0;
    }
    return 0;
}

SFKIT_API void controlC_exit(int) {
    dddisclaim_request_2();
    std::exit(0);
}

SFKIT_API void controlZ_cont(int) {
    write_stderr("\n>>>While awaiting shotnumber Control-Z is switched off.>>>\n");
}

SFKIT_API void shotnr_alarmhandler(int) {
    dddisclaim_request_2();
}

SFKIT_API int ddwait_(int *error, int *shot) {
    return wait_for_shot(error, shot, max_wait_time(), "ddwait");
}

SFKIT_API int ddwait(int *error, int *shot) {
    int local = 0;
    if (error == nullptr) error = &local;
    ddwait_(error, shot);
    return *error;
}

// A missing timeout reads as 0, as a missing number does in every routine.
SFKIT_API int ddwaitt_(int *error, int *shot, int *timeout) {
    return wait_for_shot(error, shot, timeout != nullptr ? *timeout : 0, "ddwaitt");
}

SFKIT_API int ddwaitt(int *error, int *shot, int timeout) {
    int local = 0;
    if (error == nullptr) error = &local;
    ddwaitt_(error, shot, &timeout);
    return *error;
}

// Without a shot variable the last shot is asked but goes nowhere.
SFKIT_API int ddlastshotnr_(int *error, int *shot) {
    int local = 0;
    if (error == nullptr) error = &local;
    int none = 0;
    if (shot == nullptr) shot = &none;
    *error = 0;
    *shot = 0;
    int r = ddlast_rshot();
    if (r == -11)
        return sfkit::err::set(error, sfkit::err::Pack::Read, sfkit::err::dd::Lastshotnr, 1);
    if (r == -12)
        return sfkit::err::set(error, sfkit::err::Pack::Read, sfkit::err::dd::Lastshotnr, 2);
    *shot = r;
    return 0;
}

SFKIT_API int ddlastshotnr(int *error, int *shot) {
    int local = 0;
    if (error == nullptr) error = &local;
    ddlastshotnr_(error, shot);
    return *error;
}

} // extern "C"
