// Test harness for the stand-ins of the site: starts the shot-number server,
// the diagnostic services and the wconf daemon for one test, points the
// library at them through the site settings, and reads their request logs.
// Any test program can use it (link sfkit_standins, require the CTest fixture
// "sfkit_rpcbind").
#pragma once

#include "fixtures/shotfile_builder.hpp"

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sfkit::test {

using TempDir = sfkit::fixtures::TempDir;

// Sets (or with nullptr unsets) an environment variable for its lifetime.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const char *value);
    ScopedEnv(std::string name, const std::string &value)
        : ScopedEnv(std::move(name), value.c_str()) {}
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// Path of a built stand-in: "sfkit-shotnrd", "sfkit-diagsyncd", "sfkit-wconfd",
// "KYRshotnr" or "Vizudidezo".
std::string standin_path(const std::string &name);

// True when the local port mapper answers.
bool rpcbind_running();

// A stand-in process that has printed its "ready <port>" line; ended with
// SIGTERM (and waited for) when destroyed.
class StandIn {
  public:
    // `keep_fd`: a descriptor the process inherits (the registration lock).
    StandIn(const std::vector<std::string> &argv, int keep_fd = -1);
    ~StandIn();
    StandIn(const StandIn &) = delete;
    StandIn &operator=(const StandIn &) = delete;
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // Ends the process; its exit status (-1 when it did not end normally).
    int stop();

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// One request line of a stand-in's log: its words "key=value" as a map (a word
// without '=' maps to "").
using Entry = std::map<std::string, std::string>;
std::vector<Entry> read_log(const std::string &path);
// Only the lines with the given key and value ("record", "ds_status").
std::vector<Entry> entries(const std::string &path, const std::string &key,
                           const std::string &value);

// The site's RPC servers for one test. The fixed program numbers are the same
// for every test run on the machine, so a machine-wide lock is held from before
// registration until the servers have unregistered: tests of several build
// trees and test programs take turns.
class RpcSite {
  public:
    struct Options {
        bool shotnr = true;
        bool diagsync = true;
        std::string shotnr_mode = "normal";
        std::string diagsync_mode = "normal";
        long last_shot = 0;
        std::optional<long> answer_last;
        long shotnr_max_waits = 64;
        long diagsync_max_waits = 32;
    };
    RpcSite();
    explicit RpcSite(const Options &options);
    ~RpcSite();
    RpcSite(const RpcSite &) = delete;
    RpcSite &operator=(const RpcSite &) = delete;

    const std::string &dir() const { return dir_.path(); }
    std::string shotnr_log() const { return dir_.file("shotnr/requests.log"); }
    std::string diagsync_log() const { return dir_.file("diagsync/requests.log"); }
    // Announces a new shot to the shot-number server, now or after `delay_ms`
    // (from a child process, so that the test can block in a wait meanwhile).
    void announce(long shot, int delay_ms = 0) const;
    // Stops the shot-number server (it answers held waits with "going down").
    void stop_shotnr();

  private:
    TempDir dir_;
    int lock_fd_ = -1;
    std::optional<StandIn> shotnr_;
    std::optional<StandIn> diagsync_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// The wconf daemon on a free port, SFKIT_WCONF_PORT pointing at it.
class WconfDaemon {
  public:
    explicit WconfDaemon(const std::string &script);
    int port() const { return daemon_->port(); }
    std::string log() const { return dir_.file("wconf.log"); }

  private:
    TempDir dir_;
    std::optional<StandIn> daemon_;
    std::optional<ScopedEnv> env_;
};

// Runs `script` as a waiting program: writes it to an executable file in `dir`.
std::string write_program(const TempDir &dir, const std::string &name, const std::string &script);

// The caller's side of SIGALRM: a recognisable handler, a pending alarm or an
// interval timer.
struct AlarmState {
    void (*handler)(int);
    int flags;
    long value_s;    // remaining whole seconds of the timer (rounded up)
    long interval_s; // its interval
};
void caller_alarm_handler(int);
AlarmState alarm_state();

// Installs the caller's own SIGALRM handler and timer (an alarm of `alarm_s`
// seconds, or an interval timer), so that a test can check that a wait left
// them as they were; back to the default at the end.
class CallerAlarm {
  public:
    explicit CallerAlarm(long alarm_s, long interval_s = 0);
    ~CallerAlarm();
    CallerAlarm(const CallerAlarm &) = delete;
    CallerAlarm &operator=(const CallerAlarm &) = delete;
    // A wait that takes SIGALRM over puts handler and timer back as they were
    // when it began (gtest expectations).
    void expect_unchanged() const;
    // A call that does not take SIGALRM over leaves the timer running.
    void expect_running_for(double elapsed) const;

  private:
    AlarmState before_;
};

// Standard error of the calls in between, captured at the descriptor level.
class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture();
    std::string text(); // ends the capture
  private:
    int saved_ = -1;
    std::string path_;
    bool done_ = false;
};

} // namespace sfkit::test
