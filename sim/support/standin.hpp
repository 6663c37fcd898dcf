// Process plumbing of the stand-ins: request logs, signals as file
// descriptors, dying with the parent that started them, readiness lines.
#pragma once

#include <signal.h>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace sfkit::sim {

// An append-only log, one line per entry, flushed at once so that a test can
// read it while the stand-in runs.
class Log {
  public:
    explicit Log(const std::string &path);
    ~Log();
    Log(const Log &) = delete;
    Log &operator=(const Log &) = delete;
    void line(const std::string &text);

  private:
    std::FILE *file_ = nullptr;
};

// SIGTERM, SIGINT, SIGHUP and SIGUSR1 delivered through a signalfd.
class Signals {
  public:
    Signals();
    ~Signals();
    int fd() const { return fd_; }
    // The next pending signal number, 0 when there is none.
    int next();

  private:
    int fd_ = -1;
};

// Ends this process with SIGTERM when the process `parent` ends (0: never).
void die_with_parent(long parent);

// Tells whoever started the stand-in that it serves: one line on standard
// output, then standard output goes to /dev/null.
void announce_ready(const std::string &line);

// One "--name value" option of a stand-in's command line and what takes its value.
struct Option {
    std::string_view name;
    std::function<void(const char *)> take;
};
// Walks argv[first..]: each option's value goes to its `take`; any other word
// goes to `word` (when given). An unknown option, a refused word or an option
// without its value ends in `usage`.
void parse_options(int argc, char **argv, int first, std::initializer_list<Option> options,
                   void (*usage)(), const std::function<bool(const char *)> &word = {});

// Integer option value; exits with a usage message on garbage.
long number_arg(const char *option, const char *value);
// A whole decimal number, or false.
bool parse_long(const char *text, long *out);

// How a server answers: as it should, never, or with bytes that are no reply.
enum class Mode { Normal, Silent, Garbage };
// "normal", "silent" or "garbage"; false for anything else.
bool parse_mode(const std::string &text, Mode *out);

// Creates the state directory of a server; false (and a message) on failure.
bool make_state_dir(const std::string &program, const std::string &path);

} // namespace sfkit::sim
