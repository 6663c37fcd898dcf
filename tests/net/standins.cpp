// Test harness for the stand-ins of the site (see standins.hpp).
#include "standins.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Built-in LeakSanitizer suppressions of every test program that uses the
// stand-ins (read only by sanitizer builds): libtirpc keeps blocks of its
// port-mapper look-ups and registrations that it never frees.
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_suppressions() {
    // LeakSanitizer reads this string as one suppression per line and ignores any leak whose stack
    // passes through libtirpc.so.
    return "leak:libtirpc.so\n";
}
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_options() {
    // Keeps LeakSanitizer from listing the suppressions that matched, so a clean run prints
    // nothing extra.
    return "print_suppressions=0";
}

namespace sfkit::test {
namespace {

constexpr int ready_timeout_ms = 10000;
// Seconds RpcSite keeps polling for the machine-wide lock, every 50 ms, before it gives up.
constexpr int lock_wait_s = 300;
constexpr const char *lock_name = "sfkit-rpc-programs.lock";

// Appends strerror(errno), so it must be called straight after the failing call, before anything
// else can change errno.
[[noreturn]] void fail(const std::string &what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Runs share the lock only when they resolve to the same file: /run/lock when writable, else /tmp.
std::string lock_path() {
    if (access("/run/lock", W_OK) == 0) return std::string("/run/lock/") + lock_name;
    return std::string("/tmp/") + lock_name;
}

} // namespace

ScopedEnv::ScopedEnv(std::string name, const char *value) : name_(std::move(name)) {
    // The old value is saved before the change, so the destructor can restore it; a variable that
    // was set but empty is restored as empty rather than removed.
    if (const char *old = std::getenv(name_.c_str())) old_ = old;
    if (value != nullptr)
        setenv(name_.c_str(), value, 1);
    else
        unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

std::string standin_path(const std::string &name) {
    if (name == "sfkit-shotnrd") return SFKIT_SHOTNRD;
    if (name == "sfkit-diagsyncd") return SFKIT_DIAGSYNCD;
    if (name == "sfkit-wconfd") return SFKIT_WCONFD;
    if (name == "KYRshotnr") return SFKIT_KYRSHOTNR;
    if (name == "Vizudidezo") return SFKIT_VIZUDIDEZO;
    throw std::runtime_error("no stand-in " + name);
}

bool rpcbind_running() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(111);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    close(fd);
    return ok;
}

// Appends "--parent <test pid>" to the arguments, then reads the child's stdout through a pipe
// until the first newline.
StandIn::StandIn(const std::vector<std::string> &argv, int keep_fd) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) fail("pipe");
    std::vector<std::string> args = argv;
    args.push_back("--parent");
    args.push_back(std::to_string(getpid()));
    std::vector<char *> cargv;
    for (std::string &a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
        sigset_t none;
        sigemptyset(&none);
        // The child inherits the test's signal mask; emptying it keeps the SIGTERM sent by stop()
        // from being blocked.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(cargv[0], cargv.data());
        // If execv fails, the child exits without writing, so the parent sees EOF and throws "did
        // not start".
        _exit(127);
    }
    // Without closing the parent's copy of the write end, read would never see EOF, and a child
    // that dies silently would cost the full timeout.
    close(out[1]);
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ready_timeout_ms);
    // The remaining time is recomputed on each pass, so the whole wait stays within
    // ready_timeout_ms; a timeout, a poll error, EOF or a read error each end the loop with
    // whatever was read.
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        pollfd p{out[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[128];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    // Prefix test: "ready 40123\n" passes and atoi gives 40123; any other text stops the child and
    // throws.
    if (line.rfind("ready ", 0) != 0) {
        stop();
        throw std::runtime_error(argv[0] + " did not start (got '" + line + "')");
    }
    port_ = std::atoi(line.c_str() + 6);
}

StandIn::~StandIn() {
    stop();
}

// With no process it returns -1. Otherwise it sends SIGTERM and retries waitpid on EINTR. Setting
// pid_ to -1 makes a second call, and the destructor, do nothing; a death by signal returns -1.
int StandIn::stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each line becomes one Entry, and its first word sets "kind": "record shot=5" gives {kind:record,
// record:"", shot:5}, while "shot=5 x=1" gives kind "request". Later duplicate keys overwrite
// earlier ones, an empty line yields an empty Entry, and an unreadable file yields no entries.
std::vector<Entry> read_log(const std::string &path) {
    std::vector<Entry> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        Entry e;
        std::istringstream words(line);
        std::string w;
        bool first = true;
        while (words >> w) {
            auto eq = w.find('=');
            if (first) e["kind"] = eq == std::string::npos ? w : "request";
            first = false;
            if (eq == std::string::npos)
                e[w] = "";
            else
                e[w.substr(0, eq)] = w.substr(eq + 1);
        }
        out.push_back(std::move(e));
    }
    return out;
}

// An entry is kept only when the key is present and its value matches exactly.
std::vector<Entry> entries(const std::string &path, const std::string &key,
                           const std::string &value) {
    std::vector<Entry> out;
    for (Entry &e : read_log(path))
        if (auto it = e.find(key); it != e.end() && it->second == value)
            out.push_back(std::move(e));
    return out;
}

RpcSite::RpcSite() : RpcSite(Options{}) {}

RpcSite::RpcSite(const Options &o) {
    // The lock first: while it is held, scripts/standins does not stop rpcbind.
    lock_fd_ = open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock_fd_ < 0) fail("open " + lock_path());
    // A test of another run that hangs with its servers up must not hang this
    // one as well: after a while the test fails and says why.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(lock_wait_s);
    // Non-blocking attempts let the deadline be checked. EWOULDBLOCK and EINTR retry; any other
    // error throws at once.
    while (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) fail("flock " + lock_path());
        if (std::chrono::steady_clock::now() > deadline) {
            close(lock_fd_);
            throw std::runtime_error("another test run has held " + lock_path() + " for " +
                                     std::to_string(lock_wait_s) +
                                     " s: its servers are still registered");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Checked only after the lock is held, so another run's shutdown cannot stop rpcbind between
    // this check and registration.
    if (!rpcbind_running()) {
        close(lock_fd_);
        throw std::runtime_error("rpcbind is not running on this machine: run the tests through "
                                 "ctest (its fixture starts it) or start it with "
                                 "'scripts/standins rpcbind-up' (needs root)");
    }
    try {
        if (o.shotnr) {
            std::filesystem::create_directories(dir_.file("shotnr"));
            // The state directory and its lastshot file must exist before the server starts and
            // reads them.
            std::ofstream(dir_.file("shotnr/lastshot")) << o.last_shot << '\n';
            std::vector<std::string> argv = {standin_path("sfkit-shotnrd"),
                                             "--state",
                                             dir_.file("shotnr"),
                                             "--mode",
                                             o.shotnr_mode,
                                             "--max-waits",
                                             std::to_string(o.shotnr_max_waits)};
            if (o.answer_last) {
                argv.push_back("--answer-last");
                argv.push_back(std::to_string(*o.answer_last));
            }
            shotnr_.emplace(argv, lock_fd_);
        }
        if (o.diagsync)
            diagsync_.emplace(std::vector<std::string>{standin_path("sfkit-diagsyncd"), "--state",
                                                       dir_.file("diagsync"), "--mode",
                                                       o.diagsync_mode, "--max-waits",
                                                       std::to_string(o.diagsync_max_waits)},
                              lock_fd_);
    } catch (...) {
        shotnr_.reset();
        diagsync_.reset();
        close(lock_fd_);
        throw;
    }
    // The environment is redirected only after both servers are up; each ScopedEnv restores its
    // old value when destroyed.
    for (const char *host :
         {"SFKIT_SHOTNR_HOST", "SFKIT_SYNC_HOST", "SFKIT_STATUS_HOST", "SFKIT_STATS_HOST"})
        env_.push_back(std::make_unique<ScopedEnv>(host, "localhost"));
    env_.push_back(std::make_unique<ScopedEnv>("SFKIT_SHOTNR_PROG", standin_path("KYRshotnr")));
    env_.push_back(std::make_unique<ScopedEnv>("SFKIT_DIAGWAIT_PROG", standin_path("Vizudidezo")));
}

RpcSite::~RpcSite() {
    // Servers are stopped and waited for before the lock is closed, so the lock covers them until
    // they have unregistered.
    env_.clear();
    shotnr_.reset();
    diagsync_.reset();
    if (lock_fd_ >= 0) close(lock_fd_);
}

void RpcSite::announce(long shot, int delay_ms) const {
    std::vector<std::string> args = {standin_path("sfkit-shotnrd"), "announce", "--state",
                                     dir_.file("shotnr"), std::to_string(shot)};
    pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        // The delay happens in the child, so the test can already be blocked in its wait when the
        // announcement arrives.
        if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        int null = open("/dev/null", O_WRONLY);
        // Keeps the announcer's output out of the test's output.
        dup2(null, STDOUT_FILENO);
        std::vector<char *> cargv;
        for (std::string &a : args) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    // An undelayed announcement has finished by the time this returns.
    if (delay_ms == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
    // A delayed announcer is reaped by whoever waits next, or ends as a zombie
    // of the test process: harmless.
}

void RpcSite::stop_shotnr() {
    // Destroys the StandIn, which sends SIGTERM and waits; the site lock stays held.
    shotnr_.reset();
}

WconfDaemon::WconfDaemon(const std::string &script) {
    // Port 0 makes the daemon pick a free port and report it in its ready line; no lock is passed.
    daemon_.emplace(std::vector<std::string>{standin_path("sfkit-wconfd"), "--port", "0", "--log",
                                             dir_.file("wconf.log"), "--script", script});
    env_.emplace("SFKIT_WCONF_PORT", std::to_string(daemon_->port()));
}

std::string write_program(const TempDir &dir, const std::string &name, const std::string &script) {
    std::string path = dir.file(name);
    {
        std::ofstream out(path, std::ios::trunc);
        out << "#!/bin/sh\n" << script;
    }
    chmod(path.c_str(), 0755);
    return path;
}

// Its address identifies the caller's handler when AlarmState values are compared.
void caller_alarm_handler(int) {}

AlarmState alarm_state() {
    struct sigaction sa {};
    // A null new action and getitimer only read the current state; nothing is changed.
    sigaction(SIGALRM, nullptr, &sa);
    itimerval t{};
    getitimer(ITIMER_REAL, &t);
    // Rounded up: a timer read back just below a whole second counts as it.
    long value = t.it_value.tv_sec + (t.it_value.tv_usec > 0 ? 1 : 0);
    return {sa.sa_handler, sa.sa_flags, value, t.it_interval.tv_sec};
}

CallerAlarm::CallerAlarm(long alarm_s, long interval_s) {
    struct sigaction sa {};
    sa.sa_handler = caller_alarm_handler;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    // it_value is alarm_s; an alarm_s of 0 leaves the timer disarmed whatever the interval.
    itimerval t{{interval_s, 0}, {alarm_s, 0}};
    setitimer(ITIMER_REAL, &t, nullptr);
    // Read back after setting, so before_ is rounded the same way as every later read.
    before_ = alarm_state();
}

CallerAlarm::~CallerAlarm() {
    itimerval zero{};
    // The timer is disarmed first, so no expiry can arrive under SIG_DFL, whose default action
    // ends the process.
    setitimer(ITIMER_REAL, &zero, nullptr);
    signal(SIGALRM, SIG_DFL);
}

void CallerAlarm::expect_unchanged() const {
    AlarmState now = alarm_state();
    EXPECT_EQ(now.handler, before_.handler);
    EXPECT_EQ(now.flags, before_.flags);
    EXPECT_EQ(now.interval_s, before_.interval_s);
    // Exact match of the rounded remaining seconds, so it holds only when the wait restored the
    // timer to the same whole second.
    EXPECT_EQ(now.value_s, before_.value_s);
}

void CallerAlarm::expect_running_for(double elapsed) const {
    AlarmState now = alarm_state();
    EXPECT_EQ(now.handler, before_.handler);
    EXPECT_EQ(now.flags, before_.flags);
    // Allows one second either way around before minus the truncated elapsed time: before 10,
    // elapsed 2.7 gives a range of 7 to 9.
    EXPECT_LE(now.value_s, before_.value_s - static_cast<long>(elapsed) + 1);
    EXPECT_GE(now.value_s, before_.value_s - static_cast<long>(elapsed) - 1);
}

StderrCapture::StderrCapture() {
    const char *base = std::getenv("TMPDIR");
    std::string tmpl =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/sfkit-stderr.XXXXXX";
    int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) fail("mkostemp " + tmpl);
    path_ = tmpl;
    // Flushing first sends text already buffered by stdio to the real stderr, not to the capture
    // file.
    std::fflush(stderr);
    // saved_ keeps the original stderr so that text() can put it back.
    saved_ = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
}

StderrCapture::~StderrCapture() {
    // Restores stderr if text() was never called, then removes the file.
    text();
    unlink(path_.c_str());
}

std::string StderrCapture::text() {
    // Only the first call flushes and restores stderr; later calls just read the file again. Every
    // call returns the whole captured text.
    if (!done_) {
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        done_ = true;
    }
    std::ifstream in(path_);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return s;
}

} // namespace sfkit::test
