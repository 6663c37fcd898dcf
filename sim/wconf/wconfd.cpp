// Stand-in of the local synchronisation daemon: reads 12-byte "wconf" requests
// (type 11: the shot of this diagnostic after this shot) on a UDP port of
// 127.0.0.1 and answers each by a script of replies, logging every request.
//
//   sfkit-wconfd [--port N] [--log FILE] [--script STEPS] [--parent PID]
//
// STEPS is a comma-separated list, played for every request in turn:
//   next       answer (type 12) with the requested shot + 1
//   shot:N     answer (type 12) with shot N
//   ka         still waiting (type 13)
//   abort      aborted (type 14)
//   type:T     a message of type T carrying the requested shot
//   short:N    only the first N bytes (0..11) of an answer
//   sleep:MS   pause MS milliseconds
//   other-diag an answer (type 12) with the requested shot + 1000 for another
//              diagnostic than the one asked
//   other-shot an abort (type 14) carrying another shot than the one asked
// The default script is "next". With --port 0 a free port is taken; the port
// is printed as "ready <port>" once the daemon listens.
#include "support/rpcserver.hpp"
#include "support/standin.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

using namespace sfkit::sim;

namespace {

struct Message {
    std::uint16_t type;
    std::uint16_t zero;
    std::uint32_t shot;
    char diag[4];
};
static_assert(sizeof(Message) == 12);

struct Step {
    enum Kind { Next, Shot, KeepAlive, Abort, Type, Short, Sleep, OtherDiag, OtherShot } kind;
    long value = 0;
};

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: sfkit-wconfd [--port N] [--log FILE] [--script STEPS] "
                         "[--parent PID]\n");
    std::exit(2);
}

std::vector<Step> parse_script(const std::string &text) {
    std::vector<Step> steps;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        std::string name = item.substr(0, item.find(':'));
        std::string arg =
            item.find(':') == std::string::npos ? "" : item.substr(item.find(':') + 1);
        Step s{Step::Next};
        if (name == "next")
            s.kind = Step::Next;
        else if (name == "ka")
            s.kind = Step::KeepAlive;
        else if (name == "abort")
            s.kind = Step::Abort;
        else if (name == "shot")
            s = {Step::Shot, number_arg("shot:", arg.c_str())};
        else if (name == "type")
            s = {Step::Type, number_arg("type:", arg.c_str())};
        else if (name == "short")
            s = {Step::Short, number_arg("short:", arg.c_str())};
        else if (name == "sleep")
            s = {Step::Sleep, number_arg("sleep:", arg.c_str())};
        else if (name == "other-diag")
            s.kind = Step::OtherDiag;
        else if (name == "other-shot")
            s.kind = Step::OtherShot;
        else
            usage();
        if (s.kind == Step::Short && (s.value < 0 || s.value > 11)) usage();
        steps.push_back(s);
    }
    return steps;
}

void sleep_ms(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void play(int fd, const sockaddr_in &to, const Message &rq, const std::vector<Step> &script) {
    for (const Step &s : script) {
        Message m = rq;
        std::size_t size = sizeof m;
        switch (s.kind) {
        case Step::Sleep:
            sleep_ms(s.value);
            continue;
        case Step::Next:
            m.type = 12;
            m.shot = rq.shot + 1;
            break;
        case Step::Shot:
            m.type = 12;
            m.shot = static_cast<std::uint32_t>(s.value);
            break;
        case Step::KeepAlive:
            m.type = 13;
            break;
        case Step::Abort:
            m.type = 14;
            break;
        case Step::Type:
            m.type = static_cast<std::uint16_t>(s.value);
            break;
        case Step::Short:
            m.type = 12;
            m.shot = rq.shot + 1;
            size = static_cast<std::size_t>(s.value);
            break;
        case Step::OtherDiag:
            m.type = 12;
            m.shot = rq.shot + 1000;
            m.diag[0] = m.diag[0] == 'Q' ? 'R' : 'Q';
            break;
        case Step::OtherShot:
            m.type = 14;
            m.shot = rq.shot + 1;
            break;
        }
        sendto(fd, &m, size, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    }
}

} // namespace

int main(int argc, char **argv) {
    long port = 5415, parent = 0;
    std::string log_file, script_text = "next";
    parse_options(argc, argv, 1,
                  {{"--port", [&](const char *v) { port = number_arg("--port", v); }},
                   {"--log", [&](const char *v) { log_file = v; }},
                   {"--script", [&](const char *v) { script_text = v; }},
                   {"--parent", [&](const char *v) { parent = number_arg("--parent", v); }}},
                  usage);
    std::vector<Step> script = parse_script(script_text);
    try {
        Signals signals;
        Log log(log_file);
        die_with_parent(parent);
        RpcSocket sock("127.0.0.1", static_cast<int>(port)); // a plain UDP socket here
        log.line("start port=" + std::to_string(sock.port()) + " script=" + script_text);
        announce_ready("ready " + std::to_string(sock.port()));
        for (;;) {
            pollfd fds[2] = {{sock.fd(), POLLIN, 0}, {signals.fd(), POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if ((fds[1].revents & POLLIN) && signals.next() != 0) break;
            if (!(fds[0].revents & POLLIN)) continue;
            Message rq{};
            sockaddr_in from{};
            socklen_t fromlen = sizeof from;
            ssize_t n = recvfrom(sock.fd(), &rq, sizeof rq, MSG_TRUNC,
                                 reinterpret_cast<sockaddr *>(&from), &fromlen);
            if (n < 0) continue;
            std::size_t got = std::min<std::size_t>(static_cast<std::size_t>(n), sizeof rq);
            log.line("request bytes=" + std::to_string(n) +
                     " from=" + std::to_string(ntohs(from.sin_port)) +
                     " type=" + std::to_string(rq.type) + " zero=" + std::to_string(rq.zero) +
                     " shot=" + std::to_string(rq.shot) + " diag=" + field_text(rq.diag) +
                     " raw=" + hex(reinterpret_cast<const std::uint8_t *>(&rq), got));
            if (n != static_cast<ssize_t>(sizeof rq) || rq.type != 11) continue;
            play(sock.fd(), from, rq, script);
        }
        log.line("stop");
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "sfkit-wconfd: %s\n", e.what());
        return 1;
    }
}
