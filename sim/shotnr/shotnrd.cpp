// Stand-in of the site's shot-number server: RPC program 536871168 version 1
// over UDP, registered with the local port mapper. It answers the last shot
// number, holds wait requests until a new shot is announced, withdraws waits,
// keeps the last shot in a small state file and logs every request.
//
//   sfkit-shotnrd [--state DIR] [--mode normal|silent|garbage] [--max-waits N]
//                 [--answer-last CODE] [--parent PID]
//
// --answer-last makes requests for the last shot number answer CODE (a server
// in trouble), --mode silent never answers, --mode garbage answers bytes that
// are no RPC reply.
//   sfkit-shotnrd announce [--state DIR] [SHOT]
#include "support/rpcserver.hpp"
#include "support/standin.hpp"

#include <sfkit/shotnr.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <string>

using namespace sfkit::sim;

namespace {

// Reply codes of the server.
constexpr int table_overflow = -1;
constexpr int rejected = -2;
constexpr int no_such_request = -4;
constexpr int in_the_past = -5;
constexpr int not_implemented = -6;
// Sent to every held wait by shut_down, so no client is left waiting on a server that has stopped.
constexpr int going_down = -7;

// Settings from the command line; the server and the announce sub-command both use state to find
// the same files, so both need the same --state directory.
struct Options {
    std::string state = "/tmp/sfkit-shotnrd";
    Mode mode = Mode::Normal;
    // hold answers table_overflow once this many waits are held; a value of 0 or less makes every
    // new wait overflow.
    long max_waits = 64;
    long parent = 0;
    // When set, last-shot requests answer last_answer instead of the shot from the state file;
    // waits still use the real shot.
    bool force_last = false;
    long last_answer = 0;
};

std::string last_path(const Options &o) {
    return o.state + "/lastshot";
}
std::string pid_path(const Options &o) {
    return o.state + "/pid";
}
std::string log_path(const Options &o) {
    return o.state + "/requests.log";
}

// A missing or unreadable file, or a negative number in it, reads as shot 0, so a fresh state
// directory starts at 0.
long read_last(const Options &o) {
    std::ifstream in(last_path(o));
    long v = 0;
    if (in >> v && v >= 0) return v;
    return 0;
}

// Written to a temporary file and renamed, so a reader never sees half a number.
bool write_last(const Options &o, long shot) {
    std::string tmp = last_path(o) + ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << shot << '\n';
        // A failed write returns before the rename, so lastshot keeps its old value.
        if (!out) return false;
    }
    return std::rename(tmp.c_str(), last_path(o).c_str()) == 0;
}

// A held wait: answered when a shot after `after` is announced.
struct Wait {
    // The whole call is kept, sender address and xid included, so the reply can be sent long after
    // the request arrived.
    Call call;
    shot_req request;
    // The larger of the shot current when the wait arrived and the requested shot; reload answers
    // the wait once an announced shot exceeds it.
    long after;
};

// Withdraw matches waits on these fields, compared over the full fixed arrays, so bytes after a
// name's NUL count too; requestor is left out because a withdraw's requestor always differs from
// the wait's.
bool same_request(const shot_req &a, const shot_req &b) {
    return std::memcmp(a.hostname, b.hostname, sizeof a.hostname) == 0 &&
           std::memcmp(a.expname, b.expname, sizeof a.expname) == 0 &&
           std::memcmp(a.diagname, b.diagname, sizeof a.diagname) == 0 && a.uid == b.uid &&
           a.shotno == b.shotno;
}

// Identifies a retransmission: same xid from the same source address, compared over fromlen bytes.
bool same_sender(const Call &a, const Call &b) {
    return a.xid == b.xid && a.fromlen == b.fromlen &&
           std::memcmp(&a.from, &b.from, a.fromlen) == 0;
}

// One log line per decoded request, with names escaped by field_text and the raw argument bytes in
// hex, so tests can check exactly what was sent.
std::string describe(const Call &call, const shot_req &rq) {
    char head[128];
    std::snprintf(head, sizeof head, "prog=%u vers=%u proc=%u xid=%u", call.prog, call.vers,
                  call.proc, call.xid);
    return std::string(head) + " requestor=" + std::to_string(rq.requestor) +
           " hostname=" + field_text(rq.hostname) + " expname=" + field_text(rq.expname) +
           " diagname=" + field_text(rq.diagname) + " uid=" + std::to_string(rq.uid) +
           " shotno=" + std::to_string(rq.shotno) + " raw=" + hex(call.args);
}

class Server {
  public:
    // The socket is bound to loopback on a port the kernel chooses, which clients learn from the
    // port mapper; a failed bind throws, and main reports it.
    Server(const Options &o) : opt_(o), log_(log_path(o)), sock_("127.0.0.1", 0) {}

    int run() {
        // Picks up a shot announced while the server was not running.
        last_ = read_last(opt_);
        // Registration comes before the pid file and the ready line, so a client told the server
        // is ready can already find it through the port mapper.
        if (!register_program(SFKIT_SHOTNR_PROG, SFKIT_SHOTNR_VERS, sock_.port())) {
            std::fprintf(stderr, "sfkit-shotnrd: cannot register with the port mapper\n");
            return 1;
        }
        {
            // The pid file is how announce finds the process to signal.
            std::ofstream pid(pid_path(opt_), std::ios::trunc);
            pid << getpid() << '\n';
        }
        log_.line("start port=" + std::to_string(sock_.port()) +
                  " lastshot=" + std::to_string(last_));
        announce_ready("ready " + std::to_string(sock_.port()));
        for (;;) {
            // Waits on the socket and the signal descriptor together, so an announce or a stop is
            // handled between requests, never in the middle of one.
            pollfd fds[2] = {{sock_.fd(), POLLIN, 0}, {signals_.fd(), POLLIN, 0}};
            // An interrupted poll loops again; any other poll error ends the loop and shuts down
            // as a stop signal would.
            if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if (fds[1].revents & POLLIN) {
                int sig = signals_.next();
                // SIGUSR1 is what announce sends, and SIGHUP does the same; any other nonzero
                // signal stops the server, while a result of 0 is ignored.
                if (sig == SIGUSR1 || sig == SIGHUP)
                    reload();
                else if (sig != 0)
                    break;
            }
            // A signal is handled before a datagram from the same poll round, so a request sees a
            // shot announced just before it.
            if (fds[0].revents & POLLIN) serve_one();
        }
        shut_down();
        return 0;
    }

  private:
    void serve_one() {
        Call call;
        std::string error;
        // Dropped without a reply: receive yields no usable call header to answer.
        if (!sock_.receive(call, error)) {
            log_.line("garbage " + error);
            return;
        }
        if (call.prog != SFKIT_SHOTNR_PROG || call.vers != SFKIT_SHOTNR_VERS) {
            log_.line("unknown prog=" + std::to_string(call.prog) +
                      " vers=" + std::to_string(call.vers));
            // Only one version exists, so it is both the lowest and highest version offered.
            sock_.reply_status(call, PROG_MISMATCH, SFKIT_SHOTNR_VERS, SFKIT_SHOTNR_VERS);
            return;
        }
        if (call.proc == 0) { // the null procedure: a ping
            sock_.reply_void(call);
            return;
        }
        if (call.proc != SFKIT_SHOTNR_PROC) {
            sock_.reply_status(call, PROC_UNAVAIL);
            return;
        }
        shot_req rq{};
        if (!sock_.decode(call, xdr_shot_req, &rq)) {
            log_.line("badargs raw=" + hex(call.args));
            sock_.reply_status(call, GARBAGE_ARGS);
            return;
        }
        log_.line(describe(call, rq));
        // Silent and garbage modes still log the request first, so tests see what the client sent
        // even when it gets no proper answer.
        if (opt_.mode == Mode::Silent) return;
        if (opt_.mode == Mode::Garbage) {
            sock_.reply_garbage(call);
            return;
        }
        switch (rq.requestor) {
        case SFKIT_SHOTREQ_LAST:
            // The forced code goes out as the same int reply as a real shot number.
            answer(call, static_cast<int>(opt_.force_last ? opt_.last_answer : last_));
            break;
        case SFKIT_SHOTREQ_WAIT:
            hold(call, rq);
            break;
        case SFKIT_SHOTREQ_WITHDRAW:
            withdraw(call, rq);
            break;
        default:
            // An unknown requestor gets a not_implemented answer rather than an RPC error status.
            answer(call, not_implemented);
            break;
        }
    }

    // Every answer, shot number or error code, is one XDR int in a successful RPC reply; the codes
    // above are the negative values.
    void answer(const Call &call, int value) { sock_.reply(call, xdr_int, &value); }

    void hold(const Call &call, const shot_req &rq) {
        for (const Wait &w : waits_)
            if (same_sender(w.call, call)) return; // a retransmission of a held wait
        // A wait needs an experiment name and a diagnostic name of exactly three characters before
        // its first NUL; anything else is rejected.
        if (rq.expname[0] == '\0' || strnlen(rq.diagname, sizeof rq.diagname) != 3) {
            answer(call, rejected);
            return;
        }
        // shotno 0 asks for no particular shot; a nonzero shotno below the current shot is
        // refused. Example: last_ 100 with shotno 99 gives in_the_past, with shotno 100 the wait
        // is held.
        if (rq.shotno != 0 && static_cast<long>(rq.shotno) < last_) {
            answer(call, in_the_past);
            return;
        }
        if (static_cast<long>(waits_.size()) >= opt_.max_waits) {
            answer(call, table_overflow);
            return;
        }
        // Example: last_ 100 and shotno 0 give after 100, answered by shot 101; shotno 105 gives
        // after 105, answered by shot 106 or later.
        long after = std::max<long>(last_, rq.shotno);
        // Held without an answer; the reply comes later from reload or shut_down.
        waits_.push_back(Wait{call, rq, after});
    }

    void withdraw(const Call &call, const shot_req &rq) {
        std::size_t before = waits_.size();
        // Every matching wait is removed, duplicates included, and none of them gets an answer;
        // only the withdraw call is answered.
        waits_.remove_if([&](const Wait &w) { return same_request(w.request, rq); });
        answer(call, waits_.size() < before ? 0 : no_such_request);
    }

    // The state file changed (a shot was announced): answer the waits it ends.
    void reload() {
        long shot = read_last(opt_);
        log_.line("announce lastshot=" + std::to_string(shot));
        // A shot not above the current one is taken as it stands but answers no wait.
        if (shot <= last_) {
            last_ = shot;
            return;
        }
        last_ = shot;
        for (auto it = waits_.begin(); it != waits_.end();) {
            // Example: with waits after 100 and after 105, announcing 103 answers only the first,
            // with 103; the second stays held.
            if (it->after < shot) {
                // The reply goes to the address and xid stored with the wait, so it matches the
                // client's original call.
                answer(it->call, static_cast<int>(shot));
                it = waits_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void shut_down() {
        // Held waits are answered before the port mapper entry is removed, so their clients hear
        // going_down rather than nothing.
        for (const Wait &w : waits_) answer(w.call, going_down);
        waits_.clear();
        unregister_program(SFKIT_SHOTNR_PROG, SFKIT_SHOTNR_VERS);
        log_.line("stop");
    }

    Options opt_;
    Signals signals_;
    Log log_;
    RpcSocket sock_;
    long last_ = 0;
    std::list<Wait> waits_;
};

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: sfkit-shotnrd [--state DIR] [--mode normal|silent|garbage] "
                         "[--max-waits N] [--answer-last CODE] [--parent PID]\n"
                         "       sfkit-shotnrd announce [--state DIR] [SHOT]\n");
    std::exit(2);
}

// Runs without the server: writes the new shot, then signals the process whose pid is in the state
// directory to reload it.
int announce(const Options &o, long shot) {
    // With no SHOT argument shot stays -1, so the next shot after the stored one is announced:
    // stored 41 gives 42.
    if (shot < 0) shot = read_last(o) + 1;
    if (!write_last(o, shot)) {
        std::fprintf(stderr, "sfkit-shotnrd: cannot write %s\n", last_path(o).c_str());
        return 1;
    }
    std::ifstream pid_file(pid_path(o));
    long pid = 0;
    // No pid file or a pid of 0 skips the signal, and the kill result is not checked, so announce
    // prints the shot even with no server running.
    if (pid_file >> pid && pid > 0) kill(static_cast<pid_t>(pid), SIGUSR1);
    std::printf("%ld\n", shot);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    bool announcing = false;
    long shot = -1;
    parse_options(
        argc, argv, 1,
        {{"--state", [&](const char *v) { o.state = v; }},
         {"--max-waits", [&](const char *v) { o.max_waits = number_arg("--max-waits", v); }},
         {"--parent", [&](const char *v) { o.parent = number_arg("--parent", v); }},
         {"--answer-last",
          [&](const char *v) {
              o.force_last = true;
              o.last_answer = number_arg("--answer-last", v);
          }},
         {"--mode",
          [&](const char *v) {
              if (!parse_mode(v, &o.mode)) usage();
          }}},
        usage, [&](const char *w) {
            // The word announce switches to announce mode; the only other bare word accepted is
            // one number after it, taken as SHOT.
            if (std::string_view(w) == "announce") return announcing = true;
            if (!announcing || shot >= 0) return false;
            shot = number_arg("SHOT", w);
            return true;
        });
    // Created in both modes, before the server writes its pid file or announce writes the shot.
    if (!make_state_dir("sfkit-shotnrd", o.state)) return 1;
    if (announcing) return announce(o, shot);
    try {
        Server server(o);
        die_with_parent(o.parent);
        return server.run();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "sfkit-shotnrd: %s\n", e.what());
        return 1;
    }
}
