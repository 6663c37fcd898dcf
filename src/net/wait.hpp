// The pieces every wait shares: taking over SIGALRM and the real-time interval
// timer for the wait's duration, and the pipe wait through an external program.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/time.h>

#include <string>
#include <string_view>

namespace sfkit::net {

// Saves the caller's real-time timer (which also carries a pending alarm) and
// SIGALRM action, stops the timer and installs `handler` (SIGALRM blocked while
// it runs, no restart of interrupted calls). The destructor cancels any alarm
// of the wait, then puts the caller's action and timer back as they were.
class AlarmTakeover {
  public:
    AlarmTakeover(void (*handler)(int), const char *timer_error_prefix);
    ~AlarmTakeover();
    AlarmTakeover(const AlarmTakeover &) = delete;
    AlarmTakeover &operator=(const AlarmTakeover &) = delete;

  private:
    struct sigaction old_action_ {};
    itimerval old_timer_{};
};

// The seconds of an alarm set at `timeout` + 1, kept within alarm()'s range.
unsigned alarm_after(int timeout);

// `s` as one shell word (single-quoted).
std::string shell_word(std::string_view s);

// The shell command that runs a waiting program with the arguments experiment,
// diagnostic, shot and timeout ("%s %s %s %d %d"), each text one shell word.
std::string wait_command(const std::string &program, const char *exp, const char *diag, int shot,
                         int timeout);

// The pid of the waiting program that the running pipe wait started, 0 when
// none runs: the only process a withdrawal may signal. Async-signal-safe.
pid_t running_wait_program();

// Runs `command` through /bin/sh, reads one line of at most 80 characters from
// its standard output and parses a decimal number from it, under an alarm at
// `timeout` + 1 seconds whose handler is `on_alarm`. Returns the number, -21
// when the program cannot be started on a pipe, -22 when no number was read,
// -23 on a read error (an alarm that interrupts the read is one). A program
// still running after the alarm gets a short grace and is then killed.
int pipe_wait(const std::string &command, int timeout, void (*on_alarm)(int),
              const char *timer_error_prefix);

} // namespace sfkit::net
