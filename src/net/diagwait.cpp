// Waiting for a diagnostic's data: over the local synchronisation daemon's
// "wconf" UDP messages, or through the external diagnostic waiting program.
#include <sfkit/diagsync.h>
#include <sfkit/shotnr.h>

#include "net/wait.hpp"
#include "site/names.hpp"
#include "site/site.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <setjmp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace sfkit::net {
namespace {

// A wconf message: 12 bytes in host byte order.
struct WconfMessage {
    std::uint16_t type;
    std::uint16_t zero;
    std::uint32_t shot;
    char diag[4];
};
static_assert(sizeof(WconfMessage) == 12);

constexpr std::uint16_t wconf_request_type = 11;
constexpr std::uint16_t wconf_answer = 12;
constexpr std::uint16_t wconf_waiting = 13;
constexpr std::uint16_t wconf_aborted = 14;
constexpr unsigned first_reply_seconds = 5;
constexpr unsigned keepalive_seconds = 45;
constexpr const char *daemon_address = "127.0.0.1";

// The wait's socket, request, reply and jump target: one wait at a time.
int wconf_fd = -1;
sockaddr_in wconf_peer{};
WconfMessage wconf_request{};
WconfMessage wconf_reply{};
sigjmp_buf wconf_jump;
volatile sig_atomic_t wconf_jump_armed = 0;
bool wconf_in_wait = false;

// The alarm of a wconf wait: back to the waiting function, which ends the
// wait with ETIMEDOUT. Nothing between the jump target and the interrupted
// call owns a resource that the jump would skip.
void wconf_alarm(int) {
    if (wconf_jump_armed) {
        wconf_jump_armed = 0;
        siglongjmp(wconf_jump, 1);
    }
}

void close_wconf() {
    if (wconf_fd >= 0) close(wconf_fd);
    wconf_fd = -1;
}

// Whether a whole reply answers the request: the diagnostic asked, and (but
// for the answer, whose shot is the news) the shot asked.
bool answers_request(const WconfMessage &reply) {
    if (std::memcmp(reply.diag, wconf_request.diag, sizeof reply.diag) != 0) return false;
    return reply.type == wconf_answer || reply.shot == wconf_request.shot;
}

// Replies count only from the daemon's address and port, and only when they
// answer this wait's request: any other datagram that reaches the wait's port
// (another local user may send one) is passed over.
ssize_t read_reply() {
    for (;;) {
        sockaddr_in from{};
        socklen_t fromlen = sizeof from;
        ssize_t n = recvfrom(wconf_fd, &wconf_reply, sizeof wconf_reply, 0,
                             reinterpret_cast<sockaddr *>(&from), &fromlen);
        if (n < 0) return n;
        if (from.sin_family != AF_INET || from.sin_addr.s_addr != wconf_peer.sin_addr.s_addr ||
            from.sin_port != wconf_peer.sin_port)
            continue;
        if (n < static_cast<ssize_t>(sizeof wconf_reply) || answers_request(wconf_reply)) return n;
    }
}

// A reply of fewer than 12 bytes is never read: the count is printed instead,
// and the wait ends as one whose peer broke the protocol.
bool short_reply(ssize_t n) {
    if (n >= static_cast<ssize_t>(sizeof wconf_reply)) return false;
    std::fprintf(stderr, "Read wconf: got only %lld bytes\n", static_cast<long long>(n));
    errno = EPROTO;
    return true;
}

bool ipv4_address(const char *address, in_addr *out) {
    if (address == nullptr) return false;
    if (inet_pton(AF_INET, address, out) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *res = nullptr;
    if (getaddrinfo(address, nullptr, &hints, &res) != 0 || res == nullptr) return false;
    *out = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
}

// Opens the socket, sends the prepared request and reads the first reply
// within 5 seconds; runs with SIGALRM taken over and the jump armed.
int connect_and_read_first(const char *address) {
    close_wconf();
    in_addr addr{};
    if (!ipv4_address(address, &addr)) {
        std::fprintf(stderr, "ddwaitdiag: unknown host %s\n", address != nullptr ? address : "");
        return -1;
    }
    wconf_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (wconf_fd < 0) {
        perror("ddwaitdiag: socket");
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(sfkit::site::wconf_port()));
    to.sin_addr = addr;
    wconf_peer = to;
    if (sendto(wconf_fd, &wconf_request, sizeof wconf_request, 0, reinterpret_cast<sockaddr *>(&to),
               sizeof to) != static_cast<ssize_t>(sizeof wconf_request))
        perror("ddwaitdiag: sendto");
    alarm(first_reply_seconds);
    ssize_t n = read_reply();
    alarm(0);
    if (n < 0 || short_reply(n)) {
        const int cause = errno;
        close_wconf();
        errno = cause;
        return -1;
    }
    return 0;
}

// The wait proper: the first reply, then keep-alives until an answer or an
// abort. Every reply that is neither re-arms the 45-second alarm, so a daemon
// that falls silent ends the wait.
int wait_for_answer() {
    if (ddconnect_diag() != 0) return -1;
    for (;;) {
        switch (wconf_reply.type) {
        case wconf_aborted:
            errno = ECONNABORTED;
            return -1;
        case wconf_answer:
            return static_cast<int>(wconf_reply.shot);
        case wconf_waiting:
        default:
            alarm(keepalive_seconds);
            break;
        }
        ssize_t n;
        while ((n = read_reply()) < 0) perror("ddwaitdiag: read wconf");
        if (short_reply(n)) return -1;
    }
}

void ignore_alarm(int) {}

} // namespace
} // namespace sfkit::net

using namespace sfkit::net;

extern "C" {

SFKIT_API int ddconnectto(const char *address) {
    if (wconf_in_wait) return connect_and_read_first(address);
    // Called on its own: take SIGALRM over for the first reply's alarm.
    AlarmTakeover takeover(wconf_alarm, "ddconnectto: setitimer");
    volatile int result = -1;
    if (sigsetjmp(wconf_jump, 1) == 0) {
        wconf_jump_armed = 1;
        result = connect_and_read_first(address);
    } else {
        close_wconf();
        errno = ETIMEDOUT;
    }
    wconf_jump_armed = 0;
    alarm(0);
    return result;
}

SFKIT_API int ddconnect_diag(void) {
    return ddconnectto(daemon_address);
}

SFKIT_API int ddwaitdiag(const char *diag, int shot) {
    volatile int result = -1;
    volatile int saved_errno = 0;
    {
        AlarmTakeover takeover(wconf_alarm, "ddwaitdiag: setitimer");
        wconf_request = WconfMessage{};
        wconf_request.type = wconf_request_type;
        wconf_request.shot = static_cast<std::uint32_t>(shot);
        if (diag != nullptr)
            std::memcpy(wconf_request.diag, diag,
                        std::min(std::strlen(diag), sizeof wconf_request.diag));
        wconf_in_wait = true;
        if (sigsetjmp(wconf_jump, 1) == 0) {
            wconf_jump_armed = 1;
            int r = wait_for_answer();
            saved_errno = errno;
            result = r;
        } else {
            result = -1;
            saved_errno = ETIMEDOUT;
        }
        wconf_jump_armed = 0;
        wconf_in_wait = false;
        alarm(0);
        close_wconf();
    }
    errno = saved_errno;
    return result;
}

SFKIT_API int ddwaitdiag2(const char *diag, int shot, const char *exp) {
    // The names are words of the program's command line.
    if (!sfkit::names::diag_ok(sfkit::text::cstr(diag)) ||
        !sfkit::names::chars_ok(sfkit::text::cstr(exp)))
        return -1;
    std::string command =
        wait_command(sfkit::site::diagwait_prog(), exp, diag, shot, DD_MAX_WAIT_TIME);
    return pipe_wait(command, DD_MAX_WAIT_TIME, ignore_alarm, "ddwaitdiag2: setitimer");
}

} // extern "C"
