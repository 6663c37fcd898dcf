// Stand-in of the shot waiting program: asks the shot-number server to be
// told the next shot of EXP/DIAG after SHOTNR, waits at most TIMEOUT seconds,
// and prints the shot number or a negative code on one line.
//
//   KYRshotnr EXP DIAG SHOTNR TIMEOUT
//
// While it waits, its pid is in "/tmp/KYRshotnrpid.<id>.<DIAG>", <id> being
// the id under which the calling program looks for it; SIGINT withdraws the
// wait from the server and ends the program without output.
#include "support/standin.hpp"
#include "net/rpc.hpp"

#include <sfkit/shotnr.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

constexpr int usage_code = -15;
constexpr int timed_out = -17;

long parent_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    char state = 0;
    long ppid = -1;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) return -1;
    return ppid;
}

std::string command_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string comm;
    std::getline(in, comm);
    return comm;
}

// The calling program runs us through "sh -c"; the shell may have exec'd us.
// It names the pid file by its own pid when its parent leads its process
// group, else by the process group id.
long caller_id() {
    pid_t parent = getppid();
    std::string comm = command_of(parent);
    pid_t caller = parent;
    if (comm == "sh" || comm == "dash" || comm == "bash")
        caller = static_cast<pid_t>(parent_of(parent));
    pid_t group = getpgrp();
    return parent_of(caller) == group ? caller : group;
}

// The same request the wait sent, as a withdrawal.
void withdraw(const char *exp, const char *diag, long shot) {
    shot_req rq{};
    rq.requestor = SFKIT_SHOTREQ_WITHDRAW;
    sfkit::net::put_field(rq.hostname, sfkit::net::canonical_hostname());
    sfkit::net::put_field(rq.expname, exp);
    sfkit::net::put_field(rq.diagname, diag);
    rq.uid = static_cast<int>(getuid());
    rq.shotno = static_cast<unsigned>(shot);
    const char *env = std::getenv("SFKIT_SHOTNR_HOST");
    std::string host = env != nullptr && *env != '\0' ? env : "localhost";
    sfkit::net::Client client(host, SFKIT_SHOTNR_PROG, SFKIT_SHOTNR_VERS);
    if (client) rshot_1(&rq, client.get());
}

} // namespace

int main(int argc, char **argv) {
    long shot = 0, timeout = 0;
    if (argc != 5 || !sfkit::sim::parse_long(argv[3], &shot) ||
        !sfkit::sim::parse_long(argv[4], &timeout)) {
        std::printf("%d\n", usage_code);
        return 1;
    }
    const char *exp = argv[1], *diag = argv[2];

    std::string pid_file;
    if (std::strchr(diag, '/') == nullptr) {
        pid_file = "/tmp/KYRshotnrpid." + std::to_string(caller_id()) + "." + diag;
        int fd =
            open(pid_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            std::string text = std::to_string(getpid()) + "\n";
            ssize_t ignored = write(fd, text.data(), text.size());
            (void)ignored;
            close(fd);
        }
    }

    // The wait runs in a child so that SIGINT can end it at any moment.
    sfkit::sim::Signals signals;
    int result_pipe[2];
    if (pipe2(result_pipe, O_CLOEXEC) != 0) {
        std::printf("%d\n", -14);
        if (!pid_file.empty()) unlink(pid_file.c_str());
        return 1;
    }
    auto start = std::chrono::steady_clock::now();
    pid_t self = getpid();
    pid_t child = fork();
    if (child == 0) {
        // Ends with this program, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != self) _exit(0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int r = ddget_rshot(exp, diag, static_cast<int>(shot), static_cast<int>(timeout));
        ssize_t ignored = write(result_pipe[1], &r, sizeof r);
        (void)ignored;
        _exit(0);
    }
    close(result_pipe[1]);

    pollfd fds[2] = {{result_pipe[0], POLLIN, 0}, {signals.fd(), POLLIN, 0}};
    int r = 0;
    bool interrupted = false;
    for (;;) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) {
            interrupted = true;
            break;
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            if (read(result_pipe[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = -11;
            break;
        }
    }
    if (interrupted) kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (interrupted) {
        withdraw(exp, diag, shot);
    } else {
        if (r == -11 && elapsed >= static_cast<double>(timeout)) {
            withdraw(exp, diag, shot);
            r = timed_out;
        }
        std::printf("%d\n", r);
        std::fflush(stdout);
    }
    if (!pid_file.empty()) unlink(pid_file.c_str());
    return 0;
}
