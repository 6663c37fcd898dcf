// SIGALRM take-over and the pipe wait through an external waiting program,
// shared by the shot wait and the diagnostic wait.
#include "net/wait.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

extern char **environ;

namespace sfkit::net {
namespace {

// How long a waiting program may take to end after the alarm withdrew it.
constexpr int grace_ms = 2000;
constexpr int poll_ms = 10;
constexpr int line_max = 80;

// The alarm of the running pipe wait: what to do, and whether it has fired.
void (*pipe_alarm_action)(int) = nullptr;
volatile sig_atomic_t pipe_alarm_fired = 0;
// The waiting program the running pipe wait started, while it is an unreaped
// child (so its pid cannot be anybody else's); 0 otherwise.
volatile pid_t running_program = 0;

void pipe_alarm(int sig) {
    pipe_alarm_fired = 1;
    if (pipe_alarm_action != nullptr) pipe_alarm_action(sig);
}

// The decimal number at the start of `line` (after blanks), as "%d" reads it,
// but one beyond the range of an int is no number.
bool leading_int(const char *line, int *out) {
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(line, &end, 10);
    if (end == line || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    *out = static_cast<int>(v);
    return true;
}

// Starts "/bin/sh -c command" with its standard output on a pipe; the read end
// in *out, -1 on failure.
pid_t spawn_reader(const std::string &command, int *out) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    // (Were the pipe's end itself descriptor 1, this clears its close-on-exec.)
    int rc = posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = -1;
    if (rc == 0) {
        char sh[] = "sh", c[] = "-c";
        char *argv[] = {sh, c, const_cast<char *>(command.c_str()), nullptr};
        rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        errno = rc;
        return -1;
    }
    *out = fds[0];
    return pid;
}

// Waits for the program to end. Once the alarm has fired (the wait was
// withdrawn) it gets a short grace, then it is killed: the wait never outlasts
// its alarm by more than that grace. SIGALRM is let through only while sleeping
// between polls, and an alarm still pending once the program is reaped is
// dropped, so the withdrawal never signals a pid that may already be reused.
// A caller that ignores SIGCHLD has no child to reap (ECHILD): not an error.
void reap(pid_t pid) {
    sigset_t alarm_set, old_mask;
    sigemptyset(&alarm_set);
    sigaddset(&alarm_set, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarm_set, &old_mask);
    sigset_t sleep_mask = old_mask;
    sigdelset(&sleep_mask, SIGALRM);
    int waited_ms = 0;
    bool killed = false;
    for (;;) {
        // Seen ended but not yet reaped: the pid is given up before it can be
        // reused, so no handler ever signals a stranger.
        siginfo_t info{};
        int r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (r == 0 && info.si_pid == pid) {
            running_program = 0;
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        if (r < 0 && errno != EINTR) {
            running_program = 0;
            if (errno == ECHILD) errno = 0;
            break;
        }
        if (pipe_alarm_fired) {
            if (waited_ms >= grace_ms && !killed) {
                kill(pid, SIGKILL);
                killed = true;
            }
            waited_ms += poll_ms;
        }
        timespec pause{0, poll_ms * 1000000L};
        ppoll(nullptr, 0, &pause, &sleep_mask);
    }
    alarm(0);
    timespec now{};
    while (sigtimedwait(&alarm_set, nullptr, &now) == SIGALRM) {
    }
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
}

} // namespace

pid_t running_wait_program() {
    return running_program;
}

AlarmTakeover::AlarmTakeover(void (*handler)(int), const char *timer_error_prefix) {
    // The timer is saved and stopped first: on Linux an alarm is the same
    // timer, so this one call keeps the caller's alarm too.
    itimerval stop{};
    if (setitimer(ITIMER_REAL, &stop, &old_timer_) != 0) perror(timer_error_prefix);
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGALRM);
    action.sa_flags = 0;
    sigaction(SIGALRM, &action, &old_action_);
}

AlarmTakeover::~AlarmTakeover() {
    int saved_errno = errno;
    itimerval stop{};
    setitimer(ITIMER_REAL, &stop, nullptr);
    sigaction(SIGALRM, &old_action_, nullptr);
    setitimer(ITIMER_REAL, &old_timer_, nullptr);
    errno = saved_errno;
}

unsigned alarm_after(int timeout) {
    if (timeout < 0) timeout = 0;
    if (timeout > INT_MAX - 1) timeout = INT_MAX - 1;
    return static_cast<unsigned>(timeout) + 1;
}

std::string shell_word(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string wait_command(const std::string &program, const char *exp, const char *diag, int shot,
                         int timeout) {
    // "exec": the shell becomes the program, so the child that is waited for
    // (and killed when it outlasts its withdrawal) is the program itself.
    return "exec " + shell_word(program) + ' ' + shell_word(exp != nullptr ? exp : "") + ' ' +
           shell_word(diag != nullptr ? diag : "") + ' ' + std::to_string(shot) + ' ' +
           std::to_string(timeout);
}

int pipe_wait(const std::string &command, int timeout, void (*on_alarm)(int),
              const char *timer_error_prefix) {
    pipe_alarm_action = on_alarm;
    pipe_alarm_fired = 0;
    AlarmTakeover takeover(pipe_alarm, timer_error_prefix);
    alarm(alarm_after(timeout));

    int fd = -1;
    pid_t pid = spawn_reader(command, &fd);
    if (pid < 0) return -21;
    running_program = pid;
    FILE *stream = fdopen(fd, "r");
    if (stream == nullptr) {
        close(fd);
        kill(pid, SIGKILL);
        reap(pid);
        return -21;
    }

    char line[line_max + 1] = {};
    bool got = fgets(line, sizeof line, stream) != nullptr;
    bool read_error = !got && ferror(stream);
    int value = 0;
    bool parsed = got && leading_int(line, &value);
    fclose(stream);
    reap(pid);

    if (parsed) return value;
    return read_error ? -23 : -22;
}

} // namespace sfkit::net
