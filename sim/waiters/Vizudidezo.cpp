// Stand-in of the diagnostic waiting program: asks the synchronisation server
// to call it back once DIAG has written shot SHOT (0 or less: its next shot),
// waits at most TIMEOUT seconds for that call and prints the shot number or a
// negative code on one line.
//
//   Vizudidezo EXP DIAG SHOT TIMEOUT
//
// The call-back arrives on a transient RPC program registered with the local
// port mapper for the duration of the wait.
#include "support/rpcserver.hpp"
#include "support/standin.hpp"
#include "site/site.hpp"

#include <sfkit/diagsync.h>
#include <sfkit/shotnr.h>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace sfkit::sim;

namespace {

constexpr int illegal_name = -1;
constexpr int usage_code = -15;
constexpr int no_port_mapper = -13;
constexpr int no_socket = -14;
constexpr int timed_out = -17;

int experiment_class(const std::string &exp) {
    if (exp == "KYRD") return 1;
    if (exp == "NVD") return 2;
    return 3;
}

int print(int code) {
    std::printf("%d\n", code);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    long shot = 0, timeout = 0;
    if (argc != 5 || !sfkit::sim::parse_long(argv[3], &shot) ||
        !sfkit::sim::parse_long(argv[4], &timeout))
        return print(usage_code);
    std::string exp = argv[1], diag = argv[2];
    if (diag.size() != 3) return print(illegal_name);
    try {
        Signals signals;
        RpcSocket sock("0.0.0.0", 0);
        unsigned long prog = SFKIT_gettransient(IPPROTO_UDP, 1, sock.port());
        if (prog == 0) return print(no_port_mapper);
        int r =
            zevurodiprog_3(sfkit::site::sync_host().c_str(), diag.c_str(), static_cast<int>(prog),
                           experiment_class(exp), static_cast<int>(shot));
        if (r < 0) {
            unregister_program(prog, 1);
            return print(r);
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
        int found = timed_out;
        bool interrupted = false;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0) break;
            pollfd fds[2] = {{sock.fd(), POLLIN, 0}, {signals.fd(), POLLIN, 0}};
            int wait_ms = left > 60000 ? 60000 : static_cast<int>(left);
            if (poll(fds, 2, wait_ms) < 0 && errno != EINTR) break;
            if (fds[1].revents & POLLIN) {
                interrupted = true;
                break;
            }
            if (!(fds[0].revents & POLLIN)) continue;
            Call call;
            std::string error;
            if (!sock.receive(call, error)) continue;
            if (call.prog != prog || call.vers != 1 || call.proc != 1) {
                sock.reply_status(call, PROG_UNAVAIL);
                continue;
            }
            int value = 0, ok = 0;
            if (!sock.decode(call, xdr_int, &value)) {
                sock.reply_status(call, GARBAGE_ARGS);
                continue;
            }
            sock.reply(call, xdr_int, &ok);
            found = value;
            break;
        }
        unregister_program(prog, 1);
        if (!interrupted) print(found);
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "Vizudidezo: %s\n", e.what());
        return print(no_socket);
    }
}
