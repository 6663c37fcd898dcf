// Process plumbing shared by the stand-ins.
#include "support/standin.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace sfkit::sim {

// An empty path makes a log whose line() does nothing. Mode "ae" appends, and its 'e' sets
// close-on-exec on the stream's descriptor.
Log::Log(const std::string &path) {
    if (path.empty()) return;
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
    std::fflush(file_);
}

Signals::Signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&set, s);
    // The four signals are blocked before the signalfd is created, so they wait to be read through
    // fd_ instead of running their default action.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0) throw std::runtime_error(std::string("signalfd: ") + std::strerror(errno));
    // With SIGPIPE ignored, a write to a closed pipe or socket fails with EPIPE instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);
}

Signals::~Signals() {
    if (fd_ >= 0) close(fd_);
}

int Signals::next() {
    signalfd_siginfo info{};
    // The descriptor is nonblocking, so with nothing pending the read fails and 0 is returned; a
    // short read also gives 0.
    if (read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
    return static_cast<int>(info.ssi_signo);
}

void die_with_parent(long parent) {
    if (parent <= 0) return;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent ended before prctl, no death signal will come, so a changed parent pid raises
    // SIGTERM at once. When Signals was built first, that SIGTERM is blocked and is read through
    // its signalfd.
    if (getppid() != static_cast<pid_t>(parent)) raise(SIGTERM);
}

void announce_ready(const std::string &line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    // Afterwards, anything printed goes to /dev/null instead of the reader of the ready line.
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
}

bool parse_long(const char *text, long *out) {
    if (text == nullptr) return false;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    // "12" gives 12; "", "12x" or an out-of-range value gives false. strtol also accepts leading
    // spaces and a sign, such as " -7". *out is left untouched on failure.
    if (end == text || *end != '\0' || errno != 0) return false;
    *out = v;
    return true;
}

void parse_options(int argc, char **argv, int first, std::initializer_list<Option> options,
                   void (*usage)(), const std::function<bool(const char *)> &word) {
    // With "--port 0 extra", "--port" takes "0" and "extra" goes to word. A duplicated name goes
    // to its last entry.
    for (int i = first; i < argc; ++i) {
        const std::string_view a = argv[i];
        const Option *found = nullptr;
        for (const Option &o : options)
            if (o.name == a) found = &o;
        if (found != nullptr) {
            if (i + 1 >= argc) usage();
            found->take(argv[++i]);
        } else if (!word || !word(argv[i])) {
            usage();
        }
    }
}

long number_arg(const char *option, const char *value) {
    long v = 0;
    if (!parse_long(value, &v)) {
        // A null value is printed as empty text. The exit status is 2.
        std::fprintf(stderr, "%s needs a number, not '%s'\n", option, value ? value : "");
        std::exit(2);
    }
    return v;
}

bool parse_mode(const std::string &text, Mode *out) {
    if (text == "normal")
        *out = Mode::Normal;
    else if (text == "silent")
        *out = Mode::Silent;
    else if (text == "garbage")
        *out = Mode::Garbage;
    else
        return false;
    return true;
}

bool make_state_dir(const std::string &program, const std::string &path) {
    // A path that already exists also returns true.
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
    std::fprintf(stderr, "%s: cannot create %s: %s\n", program.c_str(), path.c_str(),
                 std::strerror(errno));
    return false;
}

} // namespace sfkit::sim
