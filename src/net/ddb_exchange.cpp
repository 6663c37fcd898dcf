// One exchange with the shotfile database server: the local edition check,
// the verification and quality of an inserted file, the connection, the
// 60-byte request, the acknowledgement and the final answer with its lines,
// all under SIGALRM bounds that leave the caller's handler and timer as they
// were.
#include "net/ddb.hpp"
#include "net/wait.hpp"

#include "common/bytes.hpp"
#include "common/fd.hpp"
#include "common/text.hpp"
#include "errors/messages.hpp"
#include "errors/report.hpp"
#include "site/site.hpp"

#include <sfkit/edition.h>
#include <sfkit/read.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace sfkit::net::ddb {
namespace {

constexpr std::size_t message_room = 512;
constexpr const char *ack_partial = "******** request received ******** only %lu bytes received\n";
constexpr const char *answer_partial =
    "******** response received ******** only %lu bytes received\n";

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t alarm_rang = 0;

// SIGALRM is held back for the whole exchange and let through only while
// waiting for the socket, so that an alarm never falls between the check of
// the flag and a blocking read. At the end the exchange's own timer is stopped
// and an alarm still pending from it is dropped before the mask is put back:
// the caller's handler never sees it.
class AlarmWindow {
  public:
    AlarmWindow() {
        sigemptyset(&alarm_set_);
        sigaddset(&alarm_set_, SIGALRM);
        sigprocmask(SIG_BLOCK, &alarm_set_, &old_mask_);
        wait_mask_ = old_mask_;
        sigdelset(&wait_mask_, SIGALRM);
        alarm_rang = 0;
    }
    ~AlarmWindow() {
        stop();
        forget();
        sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
    }
    AlarmWindow(const AlarmWindow &) = delete;
    AlarmWindow &operator=(const AlarmWindow &) = delete;

    void arm(timeval left) {
        itimerval t{};
        t.it_value = left;
        if (left.tv_sec == 0 && left.tv_usec == 0) {
            alarm_rang = 1; // nothing left of the bound
            return;
        }
        setitimer(ITIMER_REAL, &t, nullptr);
    }
    // Stops the timer; what was left of it.
    timeval stop() {
        itimerval zero{}, old{};
        setitimer(ITIMER_REAL, &zero, &old);
        return old.it_value;
    }
    // Forgets an alarm that rang after its wait was over.
    void forget() {
        timespec now{};
        while (sigtimedwait(&alarm_set_, nullptr, &now) == SIGALRM) {
        }
        alarm_rang = 0;
    }
    const sigset_t *wait_mask() const { return &wait_mask_; }

  private:
    sigset_t alarm_set_{}, old_mask_{}, wait_mask_{};
};

enum class Got { all, closed, alarm, error };

// Reads exactly `size` bytes. `partial`, when given, is printed with the bytes
// so far after every read that leaves some still to come.
Got read_exact(int fd, char *out, std::size_t size, const AlarmWindow &window,
               const char *partial) {
    std::size_t got = 0;
    while (got < size) {
        if (alarm_rang) return Got::alarm;
        pollfd p{fd, POLLIN, 0};
        if (ppoll(&p, 1, nullptr, window.wait_mask()) < 0) {
            if (errno == EINTR) continue;
            return Got::error;
        }
        ssize_t n = ::recv(fd, out + got, size - got, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return Got::error;
        }
        if (n == 0) return Got::closed;
        got += static_cast<std::size_t>(n);
        if (got < size && partial != nullptr) {
            std::fprintf(stderr, partial, static_cast<unsigned long>(got));
            std::fflush(stderr);
        }
    }
    return Got::all;
}

bool write_all(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void set_msg(ddb_response *response, const char *text) {
    text::pad(response->msg, text);
}

// The edition of an insert or a modify against the file's edition control.
int check_edition(const cntr_request &rq, int *err) {
    const paths::Archive where = place(rq);
    int last_closed = -1, work = -1;
    const bool has_editions =
        ed_info(where.dir.c_str(), where.name.c_str(), &last_closed, &work) == 0;
    const int edition = rq.ddb.edition;
    if (has_editions) {
        if (edition == 0 || edition > last_closed)
            return fail(err, static_cast<std::uint8_t>(rq.oper), rows::edition);
    } else if (edition != 0) {
        return fail(err, static_cast<std::uint8_t>(rq.oper), rows::no_editions);
    }
    return 0;
}

// Opens the file of an insert and puts its verification and quality into the
// request. The file is opened as any reader opens it, through the read
// family's public entry points: the client sits on top of them.
int fill_verification(cntr_request *rq, ddb_response *response, int *err) {
    const std::string exp(field(rq->ddb.exper, sizeof rq->ddb.exper));
    const std::string diag(field(rq->ddb.diag, sizeof rq->ddb.diag));
    int shot = rq->ddb.shotnr, edition = rq->ddb.edition, diaref = 0;
    char created[18];
    if (ddopen_(err, exp.c_str(), diag.c_str(), &shot, &edition, &diaref, created,
                static_cast<int>(exp.size()), static_cast<int>(diag.size()),
                static_cast<int>(sizeof created)) != 0)
        return 1;
    int verification = DDB_NOT_GIVEN, quality = DDB_NOT_GIVEN;
    const int rc = ddb_vq_get(err, diaref, &verification, &quality);
    int close_err = 0;
    ddclose_(&close_err, &diaref);
    static const char *const texts[] = {"", "system error (wrong diaref)", "allocation error",
                                        "too many signals or signal-groups in DSF objects",
                                        "too many qualifier objects in DSF"};
    if (rc != 0) {
        set_msg(response, rc >= 1 && rc <= 4 ? texts[rc] : "system error");
        return 1;
    }
    rq->ddb.verification = verification;
    rq->ddb.quality = quality;
    return 0;
}

// A code the server may answer with: a row of the database pack.
bool is_server_code(std::int32_t code) {
    return err::pack_of(code) == static_cast<unsigned>(err::Pack::Ddb) &&
           err::find(code) != nullptr;
}

// Waits for a non-blocking connect to end, at most `left`; true once it stands.
bool connected_within(int fd, Clock::duration left) {
    const Clock::time_point end = Clock::now() + left;
    for (;;) {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        if (ms <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(ms, INT_MAX)));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        int so_error = 0;
        socklen_t len = sizeof so_error;
        return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) == 0 && so_error == 0;
    }
}

// Connects to the database server within `bound` (a server that never accepts
// must not hold the caller longer than the exchange's own bound); false with
// DDBcontrol 1. The socket is blocking again afterwards.
bool connect_server(const Fd &sock, Clock::duration bound, int *err) {
    sockaddr_in address{};
    char message[message_room] = {};
    const std::string host = site::ddb_host();
    if (bb_host_to_sin(&address, host.c_str(), site::ddb_port(), message) != 0) {
        err::log(message);
        fail(err, err::ddb::Control, err::ddb::control::no_connection);
        return false;
    }
    const int fd = sock.get();
    const int flags = fd >= 0 ? ::fcntl(fd, F_GETFL) : -1;
    bool ok = flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
    if (ok && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        ok = errno == EINPROGRESS && connected_within(fd, bound);
    if (!ok || ::fcntl(fd, F_SETFL, flags) != 0) {
        fail(err, err::ddb::Control, err::ddb::control::no_connection);
        return false;
    }
    return true;
}

// The answer bytes to read: whole lines, as many as both sides allow. A
// negative count or a length beyond 32 bits is a broken answer.
bool answer_length(const cntr_request &rq, const ddb_response &answer, std::int64_t *lines,
                   std::int64_t *bytes) {
    const std::int64_t lrec = rq.ddb.buf_lrec, asked = rq.ddb.buf_nrec;
    const std::int64_t offered = answer.buf_nrec;
    if (offered < 0 || lrec * offered > INT32_MAX) return false;
    *lines = std::min(asked, offered);
    *bytes = lrec * *lines;
    return *bytes <= INT32_MAX;
}

// Steps of the exchange once the connection stands, the acknowledgement
// awaited for what is `left` of the bound; the caller's SIGALRM state is taken
// over around it.
int talk(int fd, cntr_request *rq, ddb_response *response, char *answer, int *err, int time_out,
         timeval left_for_ack) {
    for (char &c : rq->ddb.exper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char &c : rq->ddb.diag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    cntr_request wire = *rq;
    ddb_swap_request(&wire);
    if (!write_all(fd, reinterpret_cast<const char *>(&wire), sizeof wire))
        return fail(err, err::ddb::Control, err::ddb::control::send_failed);

    AlarmWindow window;
    window.arm(left_for_ack);
    ddb_response ack{};
    Got got = read_exact(fd, reinterpret_cast<char *>(&ack), sizeof ack, window, ack_partial);
    const timeval left = window.stop();
    if (got != Got::all) return fail(err, err::ddb::Control, err::ddb::control::no_response);
    window.forget();
    ddb_swap_response(&ack);
    *response = ack;
    response->buf_nrec = 0;
    if (ack.user_err != 0 || time_out == 0) return 0;

    if (time_out > 0) window.arm(left);
    ddb_response final{};
    got = read_exact(fd, reinterpret_cast<char *>(&final), sizeof final, window, answer_partial);
    if (got == Got::alarm) {
        fail(err, err::ddb::Control, err::ddb::control::no_response);
        return -1;
    }
    if (got != Got::all) return fail(err, err::ddb::Control, err::ddb::control::answer_failed);
    ddb_swap_response(&final);
    std::int64_t lines = 0, bytes = 0;
    if (!answer_length(*rq, final, &lines, &bytes))
        return fail(err, err::ddb::Control, err::ddb::control::answer_failed);
    if (bytes > 0) {
        got = read_exact(fd, answer, static_cast<std::size_t>(bytes), window, nullptr);
        if (got == Got::alarm) {
            fail(err, err::ddb::Control, err::ddb::control::no_response);
            return -1;
        }
        if (got != Got::all) return fail(err, err::ddb::Control, err::ddb::control::answer_failed);
    }
    *response = final;
    response->buf_nrec = static_cast<std::int32_t>(lines);
    return 0;
}

int exchange(cntr_request *rq, ddb_response *response, char *answer, int *err, int time_out) {
    *err = 0;
    response->user_err = response->ddb_err = response->buf_nrec = 0;
    std::memset(response->msg, ' ', sizeof response->msg);

    if ((rq->oper == err::ddb::Insert || rq->oper == err::ddb::Modify) &&
        check_edition(*rq, err) != 0)
        return 1;
    if (rq->ddb.action == action::insert && fill_verification(rq, response, err) != 0) return 1;

    // One bound for the connection and the acknowledgement together; the
    // caller's timer stands still for the whole exchange.
    AlarmTakeover takeover(catch_sigalrm, "ddbsend: setitimer");
    const Clock::duration bound = std::chrono::seconds(time_out > 0 ? time_out : default_wait);
    const Clock::time_point start = Clock::now();
    const Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connect_server(sock, bound, err)) return 1;
    const long uid = effective_uid();
    if (uid < 0) return fail(err, err::ddb::Control, err::ddb::control::no_user_id);
    rq->ddb.ruid = static_cast<std::int32_t>(uid);

    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        std::max(bound - (Clock::now() - start), Clock::duration::zero()));
    const int rc = talk(sock.get(), rq, response, answer, err, time_out,
                        timeval{static_cast<time_t>(left.count() / 1000000),
                                static_cast<suseconds_t>(left.count() % 1000000)});
    if (rc == 0 && response->user_err != 0) {
        // The server's code is passed on as it stands only when it is one of
        // the client's own: anything else is a broken answer.
        if (!is_server_code(response->user_err))
            return fail(err, err::ddb::Control, err::ddb::control::answer_failed);
        *err = response->user_err;
        return 1;
    }
    return rc;
}

} // namespace
} // namespace sfkit::net::ddb

using namespace sfkit::net::ddb;

extern "C" {

SFKIT_API void ddb_swap_request(cntr_request *rq) {
    using sfkit::bytes::to_be;
    auto swap = [](std::int32_t &v) {
        v = static_cast<std::int32_t>(to_be(static_cast<std::uint32_t>(v)));
    };
    swap(rq->type);
    swap(rq->oper);
    ddb_request &d = rq->ddb;
    for (std::int32_t *v : {&d.action, &d.ruid, &d.shotnr, &d.edition, &d.status, &d.verification,
                            &d.quality, &d.buf_lrec, &d.buf_nrec, &d.user})
        swap(*v);
}

SFKIT_API void ddb_swap_response(ddb_response *r) {
    using sfkit::bytes::to_be;
    for (std::int32_t *v : {&r->user_err, &r->ddb_err, &r->status, &r->verification, &r->quality,
                            &r->edition, &r->buf_nrec})
        *v = static_cast<std::int32_t>(to_be(static_cast<std::uint32_t>(*v)));
}

SFKIT_API void catch_sigalrm(int) {
    alarm_rang = 1;
}

SFKIT_API int bb_host_to_sin(sockaddr_in *address, const char *host, int port, char *message) {
    static const char *const routine = "bb_host_to_sin";
    std::memset(address, 0, sizeof *address);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG | AI_V4MAPPED;
    const std::string service = std::to_string(port);
    addrinfo *res = nullptr;
    if (int rc = getaddrinfo(host != nullptr ? host : "", service.c_str(), &hints, &res); rc != 0) {
        std::snprintf(message, message_room, "%s(%d): error in getaddrinfo: %s\n", routine, 93,
                      gai_strerror(rc));
        return -1;
    }
    int result = 0;
    for (addrinfo *a = res; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            std::memcpy(address, a->ai_addr, sizeof *address);
        } else if (a->ai_family == AF_INET6) {
            std::snprintf(message, message_room, "%s(%d): IPV6 not yet implemented\n", routine,
                          112);
            result = -2;
            break;
        } else {
            std::snprintf(message, message_room, "SFKITDEBUG unkown protocol in %s(%d)\n", routine,
                          117);
            result = -3;
            break;
        }
    }
    freeaddrinfo(res);
    return result;
}

SFKIT_API int ddbsend(cntr_request *rq, ddb_response *response, char *answer, int *err,
                      int time_out) {
    return exchange(rq, response, answer, err, time_out);
}

} // extern "C"
