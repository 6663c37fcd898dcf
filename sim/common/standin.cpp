// Process plumbing shared by the stand-ins.
#include "common/standin.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace sfkit::sim {

Log::Log(const std::string &path) {
    if (path.empty()) return;
    // Mode "ae" appends and opens close-on-exec. An empty path leaves file_ null, which turns line
    // into a no-op.
    file_ = std::fopen(path.c_str(), "ae");
    if (file_ == nullptr)
        throw std::runtime_error("cannot open log " + path + ": " + std::strerror(errno));
}

Log::~Log() {
    if (file_ != nullptr) std::fclose(file_);
}

void Log::line(const std::string &text) {
    if (file_ == nullptr) return;
    std::fputs(text.c_str(), file_);
    std::fputc('\n', file_);
    // Flushing after each line keeps the log current while the process runs and after it ends
    // abruptly.
    std::fflush(file_);
}

Signals::Signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&set, s);
    // The signals are blocked before the signalfd exists, so they wait to be read from it instead
    // of taking their default action.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0) throw std::runtime_error(std::string("signalfd: ") + std::strerror(errno));
    signal(SIGPIPE, SIG_IGN);
}

Signals::~Signals() {
    if (fd_ >= 0) close(fd_);
}

int Signals::next() {
    signalfd_siginfo info{};
    // The descriptor is nonblocking, so with nothing pending the read fails and 0 comes back,
    // meaning "no signal".
    if (read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
    return static_cast<int>(info.ssi_signo);
}

void die_with_parent(long parent) {
    if (parent <= 0) return;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may already have died before prctl took effect. Then getppid differs from it and
    // the process ends itself the same way. A parent of zero or less disables both steps.
    if (getppid() != static_cast<pid_t>(parent)) raise(SIGTERM);
}

void announce_ready(const std::string &line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    // After the single ready line, standard output points at /dev/null, so no later output reaches
    // whoever read that line.
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
}

long number_arg(const char *option, const char *value) {
    char *end = nullptr;
    errno = 0;
    long v = value != nullptr ? std::strtol(value, &end, 10) : 0;
    // Rejected cases are a missing value, no digits, trailing characters such as "12x", or an
    // out-of-range number. Each exits with status 2.
    if (value == nullptr || end == value || *end != '\0' || errno != 0) {
        std::fprintf(stderr, "%s needs a number, not '%s'\n", option, value ? value : "");
        std::exit(2);
    }
    return v;
}

} // namespace sfkit::sim
