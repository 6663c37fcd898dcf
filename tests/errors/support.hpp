// Test helpers for the xx family: capturing what a call writes to standard
// output or standard error, and running file tests in a forked child, whose
// fresh pid gives it its own "/tmp/fort.<pid>" and "/tmp/diaglog.<pid>".
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace sfkit::test {

// Redirects file descriptor `fd` (1 or 2) into an anonymous temporary file
// for the lifetime of the object; text() returns what was written so far.
class Capture {
  public:
    explicit Capture(int fd) : fd_(fd) {
        std::fflush(nullptr);
        std::FILE *tmp = std::tmpfile();
        if (tmp == nullptr) std::abort();
        tmp_ = tmp;
        saved_ = ::dup(fd_);
        ::dup2(::fileno(tmp_), fd_);
    }
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;
    ~Capture() { restore(); }

    std::string text() {
        std::fflush(nullptr);
        std::string out;
        int in = ::fileno(tmp_);
        ::lseek(in, 0, SEEK_SET);
        char buf[4096];
        for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;) out.append(buf, n);
        return out;
    }

  private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(nullptr);
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
        std::fclose(tmp_);
    }
    int fd_;
    int saved_ = -1;
    std::FILE *tmp_ = nullptr;
};

// The whole content of a file, or "<missing>" when it cannot be read.
inline std::string slurp(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return "<missing>";
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, n);
    ::close(fd);
    return out;
}

inline bool exists(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

inline std::string fort_path(pid_t pid) {
    return "/tmp/fort." + std::to_string(pid);
}
inline std::string diaglog_path(pid_t pid) {
    return "/tmp/diaglog." + std::to_string(pid);
}

// Collects the failed checks of a child process; gtest assertions made in a
// child would be lost, so the child reports through a pipe instead.
struct ChildChecks {
    std::vector<std::string> failures;
    void expect(bool ok, const std::string &what) {
        if (!ok) failures.push_back(what);
    }
    template <class A, class B>
    void expect_eq(const A &got, const B &want, const std::string &what) {
        if (!(got == want)) failures.push_back(what + ": got [" + got + "] want [" + want + "]");
    }
};

// Runs `body` in a forked child and returns its failures joined by newlines
// ("" when every check held). The child's per-process files are removed
// afterwards whatever happened in it.
inline std::string in_child(const std::function<void(ChildChecks &)> &body) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        // A file of this name can only be the relic of an earlier process
        // that had the same pid; the checks start from none.
        ::unlink(fort_path(::getpid()).c_str());
        ::unlink(diaglog_path(::getpid()).c_str());
        ChildChecks checks;
        body(checks);
        std::string report;
        for (const auto &f : checks.failures) report += f + "\n";
        ssize_t ignored = ::write(fds[1], report.data(), report.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::unlink(fort_path(pid).c_str());
    ::unlink(diaglog_path(pid).c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += "child did not exit cleanly\n";
    return report;
}

} // namespace sfkit::test
