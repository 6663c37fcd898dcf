// Stand-in of the site's diagnostic services on one UDP socket, registered
// with the local port mapper: synchronisation (program 536871171, versions 1
// to 4), diagnostic status (536871169) and shot-file statistics (536871172).
// It keeps each diagnostic's last status, calls waiting programs back when a
// diagnostic has finished writing the shot they wait for, and appends every
// request, field by field and as raw bytes, to its log.
//
//   sfkit-diagsyncd [--state DIR] [--mode normal|silent|garbage] [--max-waits N]
//                   [--parent PID]
#include "support/rpcserver.hpp"
#include "support/standin.hpp"

#include <sfkit/diagsync.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <string>
#include <vector>

using namespace sfkit::sim;

namespace {

// The answer given to a synchronisation request whose diagnostic name is not exactly three
// characters.
constexpr int illegal_name = -1;
// The answer given to a synchronisation request when the number of pending waits has reached
// max_waits.
constexpr int overcrowded = -20;
// This status and the next are the reported values that count as the diagnostic having written a
// shot; only they release waiters.
constexpr int writing_finished = 58;
constexpr int file_closed = 59;
// Seconds that each callback may block the server.
constexpr int callback_timeout = 2;

// max_waits caps waits_. The state directory holds requests.log.
struct Options {
    std::string state = "/tmp/sfkit-diagsyncd";
    Mode mode = Mode::Normal;
    long max_waits = 32;
    long parent = 0;
};

struct Program {
    unsigned long prog, vers;
};
// All six pairs share one port. A failed registration and the end of run() both unregister all
// six.
constexpr Program programs[] = {{SFKIT_ZEVURODI_PROG, 1}, {SFKIT_ZEVURODI_PROG, 2},
                                {SFKIT_ZEVURODI_PROG, 3}, {SFKIT_ZEVURODI_PROG, 4},
                                {SFKIT_DIAGSTAT_PROG, 1}, {SFKIT_SHOTSTAT_PROG, 1}};

std::string n(long v) {
    return std::to_string(v);
}
std::string u(unsigned v) {
    return std::to_string(v);
}

// Diagnostic fields are four bytes and need not end in NUL, so strnlen bounds them. "MAG\0" gives
// "MAG". Every map is keyed by this form, so lookups agree whatever follows the NUL.
std::string diag_key(const char (&diag)[4]) {
    return std::string(diag, strnlen(diag, 4));
}

class Server {
  public:
    // Port 0 binds an ephemeral port on the loopback address, which run() then registers.
    explicit Server(const Options &o)
        : opt_(o), log_(o.state + "/requests.log"), sock_("127.0.0.1", 0) {}

    // Readiness is announced only after every program is registered, so whoever reads it finds the
    // port already mapped.
    int run() {
        for (const Program &p : programs) {
            if (!register_program(p.prog, p.vers, sock_.port())) {
                std::fprintf(stderr, "sfkit-diagsyncd: cannot register %lu.%lu\n", p.prog, p.vers);
                unregister_all();
                return 1;
            }
        }
        log_.line("start port=" + n(sock_.port()));
        announce_ready("ready " + n(sock_.port()));
        for (;;) {
            pollfd fds[2] = {{sock_.fd(), POLLIN, 0}, {signals_.fd(), POLLIN, 0}};
            // An interrupted poll is retried, and any other poll error ends the loop.
            if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
            // Signals are checked before the socket, so a pending signal ends the loop even while
            // a request waits.
            if ((fds[1].revents & POLLIN) && signals_.next() != 0) break;
            if (fds[0].revents & POLLIN) serve_one();
        }
        unregister_all();
        log_.line("stop");
        return 0;
    }

  private:
    void unregister_all() {
        for (const Program &p : programs) unregister_program(p.prog, p.vers);
    }

    std::string head(const Call &c, const char *record) {
        return "prog=" + u(c.prog) + " vers=" + u(c.vers) + " proc=" + u(c.proc) +
               " xid=" + u(c.xid) + " record=" + record;
    }

    // Decodes the argument record, logs it, and tells whether to answer.
    template <class T>
    bool take(const Call &c, int (*filter)(XDR *, T *), T *rec, const char *record,
              std::string (*fields)(const T &)) {
        // Records that do not decode get GARBAGE_ARGS. In silent and garbage mode the record is
        // still logged, but the handler returns before it changes any state or sends a real
        // answer; in silent mode the client times out.
        if (!sock_.decode(c, filter, rec)) {
            log_.line(head(c, record) + " badargs raw=" + hex(c.args));
            sock_.reply_status(c, GARBAGE_ARGS);
            return false;
        }
        log_.line(head(c, record) + fields(*rec) + " raw=" + hex(c.args));
        if (opt_.mode == Mode::Silent) return false;
        if (opt_.mode == Mode::Garbage) {
            sock_.reply_garbage(c);
            return false;
        }
        return true;
    }

    void answer(const Call &c, int value) { sock_.reply(c, xdr_int, &value); }

    void serve_one() {
        Call c;
        std::string error;
        if (!sock_.receive(c, error)) {
            log_.line("garbage " + error);
            return;
        }
        // Procedure 0 is answered for every program, unknown ones included. Only procedure 1
        // carries records, and any other procedure gets PROC_UNAVAIL.
        if (c.proc == 0) {
            sock_.reply_void(c);
            return;
        }
        if (c.proc != 1) {
            sock_.reply_status(c, PROC_UNAVAIL);
            return;
        }
        if (c.prog == SFKIT_ZEVURODI_PROG) {
            switch (c.vers) {
            case 1:
                return status_report(c);
            case 2:
                return question(c);
            case 3:
                return sync_request(c);
            case 4:
                return restart(c);
            default:
                break;
            }
            // A synchronisation version outside 1 to 4 is refused, with the supported range 1 to
            // 4.
            sock_.reply_status(c, PROG_MISMATCH, 1, 4);
        } else if (c.prog == SFKIT_DIAGSTAT_PROG && c.vers == 1) {
            diag_status(c);
        } else if (c.prog == SFKIT_SHOTSTAT_PROG && c.vers == 1) {
            statistics(c);
        } else {
            log_.line("unknown prog=" + u(c.prog) + " vers=" + u(c.vers));
            sock_.reply_status(c, PROG_UNAVAIL);
        }
    }

    static std::string status_fields(const ds_status &r) {
        return " diag=" + field_text(r.diag) + " typ=" + n(r.typ) + " status=" + n(r.status) +
               " shotnr=" + u(r.shotnr) + " datum=" + n(r.datum) + " uid=" + n(r.uid) +
               " pid=" + n(r.pid);
    }

    // The last status is kept whatever its value. The reply goes out before release(), because
    // each callback can block for callback_timeout seconds. finished_ keeps the highest shot, so a
    // report of 31417 followed by one of 31415 leaves 31417 there, while the second report
    // releases only waiters of shots up to 31415.
    void status_report(const Call &c) {
        ds_status r{};
        if (!take(c, xdr_ds_status, &r, "ds_status", status_fields)) return;
        std::string diag = diag_key(r.diag);
        last_status_[diag] = r;
        answer(c, 0);
        if (r.status == writing_finished || r.status == file_closed) {
            long &done = finished_[diag];
            done = std::max<long>(done, r.shotnr);
            release(diag, static_cast<long>(r.shotnr));
        }
    }

    static std::string question_fields(const ds_question &r) {
        return " diag=" + field_text(r.diag);
    }

    // nofdiags counts every diagnostic with a stored status, not only the one asked about. An
    // unknown diagnostic gets its name echoed with the other fields zero.
    void question(const Call &c) {
        ds_question q{};
        if (!take(c, xdr_ds_question, &q, "ds_question", question_fields)) return;
        ds_viewer_answer a{};
        a.nofdiags = static_cast<int>(last_status_.size());
        std::memcpy(a.diag, q.diag, sizeof a.diag);
        auto it = last_status_.find(diag_key(q.diag));
        if (it != last_status_.end()) {
            const ds_status &s = it->second;
            a.typ = s.typ;
            a.status = s.status;
            a.shotnr = s.shotnr;
            a.datum = s.datum;
            a.uid = s.uid;
            a.pid = s.pid;
        }
        sock_.reply(c, xdr_ds_viewer_answer, &a);
    }

    static std::string sync_fields(const ds_sync_req &r) {
        return " host=" + field_text(r.host) + " diag=" + field_text(r.diag) +
               " progno=" + n(r.progno) + " typ=" + n(r.typ) + " shotnr=" + u(r.shotnr);
    }

    // A waiting program asks to be called back (program `progno` on `host`)
    // once the diagnostic has written the shot; at once if it already has.
    void sync_request(const Call &c) {
        // The name is checked before the capacity. An accepted request is answered and then
        // queued. If the diagnostic has already finished a shot, release() runs at once with that
        // shot. Example: with 31417 finished, a wait for 31416 is called back immediately, while
        // one for 31418 stays queued. A shot that is not positive as an int waits for the next
        // report.
        ds_sync_req r{};
        if (!take(c, xdr_ds_sync_req, &r, "ds_sync_req", sync_fields)) return;
        std::string diag = diag_key(r.diag);
        if (diag.size() != 3) return answer(c, illegal_name);
        if (static_cast<long>(waits_.size()) >= opt_.max_waits) return answer(c, overcrowded);
        answer(c, 0);
        waits_.push_back(r);
        auto done = finished_.find(diag);
        if (done != finished_.end() && static_cast<int>(r.shotnr) > 0) release(diag, done->second);
    }

    static std::string restart_fields(const ds_restart &r) { return " diag=" + field_text(r.diag); }

    // Everything known about the diagnostic is forgotten, and its pending waiters are dropped
    // without a callback.
    void restart(const Call &c) {
        ds_restart r{};
        if (!take(c, xdr_ds_restart, &r, "ds_restart", restart_fields)) return;
        std::string diag = diag_key(r.diag);
        last_status_.erase(diag);
        finished_.erase(diag);
        waits_.remove_if([&](const ds_sync_req &w) { return diag_key(w.diag) == diag; });
        answer(c, 0);
    }

    static std::string diagstat_fields(const diagstat &r) {
        return " shotnr=" + u(r.shotnr) + " diag=" + field_text(r.diag) + " uid=" + n(r.uid) +
               " exp=" + n(r.exp) + " level=" + n(r.level) + " edition=" + n(r.edition) +
               " hostname=" + field_text(r.hostname) + " cwd=" + field_text(r.cwd) +
               " diag_status=" + n(r.diag_status) + " speed=" + n(r.speed) +
               " sf_size=" + u(r.sf_size) + " sf_limit=" + n(r.sf_limit) +
               " prog_vers=" + field_text(r.prog_vers) + " date=" + n(r.date) +
               " compiled=" + n(r.compiled);
    }

    // The record is only logged and answered with 0; nothing is kept.
    void diag_status(const Call &c) {
        diagstat r{};
        if (!take(c, xdr_diagstat, &r, "diagstat", diagstat_fields)) return;
        answer(c, 0);
    }

    static std::string shotstat_fields(const shotstat &r) {
        return " exp=" + field_text(r.exp) + " diag=" + field_text(r.diag) +
               " shotnr=" + u(r.shotnr) + " edition=" + n(r.edition) + " seconds=" + n(r.seconds) +
               " uid=" + n(r.uid) + " readfrom=" + n(r.readfrom) +
               " sccsid=" + field_text(r.sccsid);
    }

    // Answers with the statistics of the reading times reported for the
    // report's experiment and diagnostic, this report included.
    void statistics(const Call &c) {
        // Times are keyed by experiment and diagnostic, for example "KYRD/MAG", and are never
        // trimmed. Because this report was just appended, front() always exists. The deviation is
        // that of the whole population: sqrt(mean of squares minus square of mean), clamped at 0
        // against rounding. Example: 2, 4 and 6 give count 3, avg 4, min 2, max 6, and sdev
        // round(sqrt(56/3 - 16)) = round(1.63) = 2.
        shotstat r{};
        if (!take(c, xdr_shotstat, &r, "shotstat", shotstat_fields)) return;
        std::vector<int> &times =
            seconds_[std::string(r.exp, strnlen(r.exp, 8)) + "/" + diag_key(r.diag)];
        times.push_back(r.seconds);
        shstans a{};
        double sum = 0, sq = 0;
        a.min = a.max = times.front();
        for (int t : times) {
            sum += t;
            sq += static_cast<double>(t) * t;
            a.min = std::min(a.min, t);
            a.max = std::max(a.max, t);
        }
        double mean = sum / static_cast<double>(times.size());
        a.count = static_cast<int>(times.size());
        a.avg = static_cast<int>(std::lround(mean));
        a.sdev = static_cast<int>(std::lround(
            std::sqrt(std::max(0.0, sq / static_cast<double>(times.size()) - mean * mean))));
        sock_.reply(c, xdr_shstans, &a);
    }

    // Calls back every waiting program of `diag` whose shot has been written.
    void release(const std::string &diag, long shot) {
        // shotnr goes through int, so it is compared as a signed value. A waiter for shot 0 is
        // released by any later release() of its diagnostic. erase() returns the next element,
        // which keeps the iteration valid.
        for (auto it = waits_.begin(); it != waits_.end();) {
            long wanted = static_cast<int>(it->shotnr);
            if (diag_key(it->diag) == diag && wanted <= shot) {
                call_back(*it, shot);
                it = waits_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void call_back(const ds_sync_req &w, long shot) {
        std::string host = field_text(w.host);
        std::string line = "callback host=" + host + " progno=" + n(w.progno) + " shot=" + n(shot);
        // A version 1 client over UDP is created for the waiter's host and program. On failure
        // only the log records it, and release() still drops the waiter.
        CLIENT *client = clnt_create(host.c_str(), static_cast<rpcprog_t>(w.progno), 1, "udp");
        if (client == nullptr) {
            log_.line(line + " result=" + clnt_spcreateerror("create"));
            return;
        }
        int arg = static_cast<int>(shot), res = 0;
        timeval tv{callback_timeout, 0};
        // Procedure 1 gets the shot as an int and answers with an int, which is ignored. Only the
        // call status is logged.
        clnt_stat st = clnt_call(
            client, 1, reinterpret_cast<xdrproc_t>(xdr_int), reinterpret_cast<char *>(&arg),
            reinterpret_cast<xdrproc_t>(xdr_int), reinterpret_cast<char *>(&res), tv);
        log_.line(line + " result=" + (st == RPC_SUCCESS ? "ok" : clnt_sperrno(st)));
        clnt_destroy(client);
    }

    Options opt_;
    Signals signals_;
    Log log_;
    RpcSocket sock_;
    // Keyed by diag_key: the last status report of each diagnostic.
    std::map<std::string, ds_status> last_status_;
    // The highest shot that each diagnostic has reported as written.
    std::map<std::string, long> finished_;
    std::map<std::string, std::vector<int>> seconds_;
    // A list keeps the waits in arrival order, so callbacks go out in request order and erasing
    // during release() is cheap.
    std::list<ds_sync_req> waits_;
};

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: sfkit-diagsyncd [--state DIR] [--mode normal|silent|garbage] "
                         "[--max-waits N] [--parent PID]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    parse_options(
        argc, argv, 1,
        {{"--state", [&](const char *v) { o.state = v; }},
         {"--max-waits", [&](const char *v) { o.max_waits = number_arg("--max-waits", v); }},
         {"--parent", [&](const char *v) { o.parent = number_arg("--parent", v); }},
         {"--mode",
          [&](const char *v) {
              if (!parse_mode(v, &o.mode)) usage();
          }}},
        usage);
    // The state directory must exist before Server opens its log there.
    if (!make_state_dir("sfkit-diagsyncd", o.state)) return 1;
    // A failure while constructing the server, such as its log or socket, is reported and ends the
    // process with 1.
    try {
        Server server(o);
        die_with_parent(o.parent);
        return server.run();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "sfkit-diagsyncd: %s\n", e.what());
        return 1;
    }
}
