// The per-process error file and diagnostic log: contents, creation modes,
// exclusive creation, and refusal of whatever another user planted at their
// paths. Each case runs in a forked child so that it has its own pid and files.
#include "sfkit/errors.h"

#include "errors/codes.hpp"
#include "errors/report.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <string>

namespace {

using namespace sfkit::test;
using sfkit::err::make;

// Error code used as the error-level case; with an ID it yields "Error by DDopen (8.1): shot file
// not found <id>".
constexpr int kOpen6 = 553713670;

// Reports the permission bits in four octal digits; lstat reports a symlink's own mode, and
// "<missing>" is returned when lstat fails.
std::string mode_of(const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "<missing>";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return buf;
}

// A private directory for targets of planted links, removed with its files.
struct TempDir {
    // Empty when mkdtemp fails; the tests that use it assert it is non-empty.
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/sfkit-errors-XXXXXX";
        path = ::mkdtemp(tmpl) ? tmpl : "";
    }
    // Removes only the "target" and "victim" files the tests create, so rmdir fails if anything
    // else was left inside.
    ~TempDir() {
        for (const char *f : {"/target", "/victim"}) ::unlink((path + f).c_str());
        ::rmdir(path.c_str());
    }
};

// Passes every scalar by address and each string's length as a trailing int: 0 for the null second
// string, strlen(id) for the ID.
int errprt_unit(int unit, int code, int ctrl, const char *id) {
    return xxerrprt_(&unit, nullptr, &code, &ctrl, id, 0, static_cast<int>(std::strlen(id)));
}

TEST(ErrorFile, XxerrprtAndXxlogmsgAppendLines) {
    // in_child runs the checks in a forked child with its own pid, and an empty result means every
    // check there passed.
    EXPECT_EQ(in_child([](ChildChecks &t) {
                  ::umask(0);
                  const std::string path = fort_path(::getpid());
                  Capture out(1), err(2);
                  // An error returns 1 and writes its line, with unit 7 as well as unit 1.
                  t.expect(errprt_unit(7, kOpen6, 0, "first") == 1, "result of an error");
                  // A warning with ctrl 0 returns 0 and writes nothing; the same warning with ctrl
                  // 13 is written and returns 1.
                  t.expect(errprt_unit(1, make(33, 4, 1, 1), 0, "hidden") == 0, "warning ctrl 0");
                  t.expect(errprt_unit(1, make(33, 4, 1, 1), 13, "second") == 1, "warning ctrl 13");
                  // An illegal code writes "xxerrprt: illegal error code <id>" and returns 0; a
                  // zero code writes nothing.
                  t.expect(errprt_unit(1, make(33, 1, 1, 6), 1, "third") == 0, "illegal code");
                  t.expect(errprt_unit(1, 0, 3, "none") == 0, "zero code");
                  // xxlogmsg adds no newline, which is why this text runs into the next one in the
                  // expected file; null and empty messages add nothing.
                  xxlogmsg("bbsfr_open: cannot map file");
                  xxlogmsg(nullptr);
                  xxlogmsg("");
                  std::int32_t code = 0;
                  // set_logged returns 1, stores make(33, 1, 0, 28) and appends its message as
                  // given.
                  t.expect(sfkit::err::set_logged(&code, "container says no\n",
                                                  sfkit::err::Pack::Read, sfkit::err::dd::Open,
                                                  28) == 1,
                           "set_logged returns 1");
                  t.expect(code == make(33, 1, 0, 28), "set_logged stores the code");
                  t.expect_eq(slurp(path),
                              std::string("Error by DDopen (8.1): shot file not found first\n"
                                          "Warning by DDtbase (8.1): timevalues not relative to "
                                          "TS06 second\n"
                                          "xxerrprt: illegal error code third\n"
                                          "bbsfr_open: cannot map file"
                                          "container says no\n"),
                              "error file");
                  t.expect_eq(mode_of(path), std::string("0664"), "mode with umask 0");
                  // Both standard streams stay empty; everything goes to the error file.
                  t.expect_eq(out.text(), std::string(), "stdout");
                  t.expect_eq(err.text(), std::string(), "stderr");
              }),
              "");
}

// Umask 022 turns the 0664 creation mode into 0644; after chmod 0600 later appends keep the file's
// mode.
TEST(ErrorFile, ModeFollowsTheUmaskAndAnExistingFileIsKept) {
    EXPECT_EQ(in_child([](ChildChecks &t) {
                  ::umask(022);
                  const std::string path = fort_path(::getpid());
                  xxlogmsg("one\n");
                  t.expect_eq(mode_of(path), std::string("0644"), "mode with umask 022");
                  ::chmod(path.c_str(), 0600);
                  xxlogmsg("two\n");
                  t.expect_eq(mode_of(path), std::string("0600"), "existing mode kept");
                  t.expect_eq(slurp(path), std::string("one\ntwo\n"), "appended");
                  // A long ID reaches the file whole.
                  const std::string id(20000, 'z');
                  t.expect(errprt_unit(1, kOpen6, 0, id.c_str()) == 1, "long id result");
                  t.expect_eq(slurp(path),
                              "one\ntwo\nError by DDopen (8.1): shot file not found " + id + "\n",
                              "long id line");
              }),
              "");
}

// Whatever sits at the error file's path that is not our own regular file is
// refused: xxerrprt reports it on standard error, xxlogmsg stays silent, and
// nothing is written through it.
TEST(ErrorFile, RefusesPlantedLinksAndOtherFiles) {
    // The directory is made in the parent so every child of the loop plants its target in the same
    // place.
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    enum class Plant { Symlink, DanglingSymlink, Directory, Fifo, HardLink };
    for (Plant plant :
         {Plant::Symlink, Plant::DanglingSymlink, Plant::Directory, Plant::Fifo, Plant::HardLink}) {
        // Failures are labelled with the planted kind's enumerator index.
        SCOPED_TRACE(static_cast<int>(plant));
        EXPECT_EQ(in_child([&](ChildChecks &t) {
                      const std::string path = fort_path(::getpid());
                      const std::string target = dir.path + "/target";
                      ::unlink(target.c_str());
                      switch (plant) {
                      case Plant::Symlink:
                          ::close(::open(target.c_str(), O_CREAT | O_WRONLY, 0666));
                          t.expect(::symlink(target.c_str(), path.c_str()) == 0, "symlink");
                          break;
                      case Plant::DanglingSymlink:
                          t.expect(::symlink(target.c_str(), path.c_str()) == 0, "symlink");
                          break;
                      case Plant::Directory:
                          t.expect(::mkdir(path.c_str(), 0777) == 0, "mkdir");
                          break;
                      case Plant::Fifo:
                          t.expect(::mkfifo(path.c_str(), 0666) == 0, "mkfifo");
                          break;
                      case Plant::HardLink:
                          // Another name of a file of our own: appending would change it.
                          ::close(::open(target.c_str(), O_CREAT | O_WRONLY, 0666));
                          t.expect(::link(target.c_str(), path.c_str()) == 0, "link");
                          break;
                      }
                      {
                          // Separate scopes give xxlogmsg and xxerrprt their own captured streams.
                          Capture err(2), out(1);
                          xxlogmsg("secret\n");
                          t.expect_eq(err.text(), std::string(), "xxlogmsg is silent");
                      }
                      {
                          Capture err(2), out(1);
                          // xxerrprt still returns the error's 1 when the file cannot be opened,
                          // and its message has no newline.
                          t.expect(errprt_unit(1, kOpen6, 0, "id") == 1, "result kept");
                          t.expect_eq(err.text(), "xxerr: cannot open error file <" + path + ">",
                                      "failure message");
                          t.expect_eq(out.text(), std::string(), "stdout");
                      }
                      // Neither the symlink's target nor the hard link's other name receives any
                      // bytes.
                      if (plant == Plant::Symlink || plant == Plant::HardLink)
                          t.expect_eq(slurp(target), std::string(), "target untouched");
                      if (plant == Plant::DanglingSymlink)
                          t.expect(!exists(target), "dangling target not created");
                      // A planted directory needs rmdir; the unlink after it removes the other
                      // kinds.
                      if (plant == Plant::Directory) ::rmdir(path.c_str());
                      ::unlink(path.c_str());
                  }),
                  "");
    }
}

TEST(ErrorFile, RefusesAFileOwnedByAnotherUser) {
    // chown to another uid needs root, so the test is skipped otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "planting another user's file needs root";
    EXPECT_EQ(in_child([](ChildChecks &t) {
                  const std::string path = fort_path(::getpid());
                  int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
                  t.expect(fd >= 0, "create");
                  ::close(fd);
                  // The file is created empty and then given to another uid, so any byte written
                  // through it would show up in the slurp below.
                  t.expect(::chown(path.c_str(), 65534, 65534) == 0, "chown");
                  Capture err(2);
                  xxlogmsg("secret\n");
                  t.expect(errprt_unit(1, kOpen6, 0, "id") == 1, "result kept");
                  t.expect_eq(err.text(), "xxerr: cannot open error file <" + path + ">",
                              "failure message");
                  t.expect_eq(slurp(path), std::string(), "foreign file untouched");
              }),
              "");
}

// "Www Mmm dd hh:mm:ss yyyy": letters, digits and the day padded with a blank.
bool is_time_stamp(const std::string &s) {
    // 'A' is an upper-case letter, 'a' lower-case, '9' a digit, '_' a blank or 1 to 3 for the
    // day's first place, any other character literal; e.g. "Mon Jan  5 09:03:07 2024" matches.
    static const char pattern[] = "Aaa Aaa _9 99:99:99 9999";
    if (s.size() != 24) return false;
    for (std::size_t i = 0; i < 24; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const bool ok = pattern[i] == 'A'   ? std::isupper(c)
                        : pattern[i] == 'a' ? std::islower(c)
                        : pattern[i] == '9' ? std::isdigit(c)
                        : pattern[i] == '_' ? (c == ' ' || (c >= '1' && c <= '3'))
                                            : c == static_cast<unsigned char>(pattern[i]);
        if (!ok) return false;
    }
    return true;
}

// A diagnostic log line: time stamp, ": ", the message, newline.
bool is_log_line(const std::string &line, const std::string &msg) {
    // The line must be longer than the 24-character stamp, and the rest must be exactly ": ", the
    // message and one newline.
    return line.size() > 24 && is_time_stamp(line.substr(0, 24)) &&
           line.compare(24, std::string::npos, ": " + msg + "\n") == 0;
}

// The 24-character local-time stamp as the C library's ctime writes it.
std::string ctime_now() {
    std::time_t now = std::time(nullptr);
    char buf[32];
    // ctime_r writes 26 bytes including a newline and a terminating NUL, so buf must hold at least
    // 26; the first 24 leave the newline out.
    return std::string(::ctime_r(&now, buf), 24);
}

TEST(Diaglog, OneTimeStampedLinePerProcess) {
    EXPECT_EQ(in_child([](ChildChecks &t) {
                  ::umask(0);
                  const std::string path = diaglog_path(::getpid());
                  std::string out1, out2, out3;
                  std::string before, after;
                  {
                      Capture out(1);
                      // Flags 0 print and log nothing; flags 1 prints the stamped line to stdout
                      // only and creates no log.
                      xxdiaglog_("quiet", 0);
                      xxdiaglog_("screen only", 1);
                      out1 = out.text();
                  }
                  t.expect(!exists(path), "no log file without bit 2");
                  {
                      Capture out(1);
                      // Taking the time before and after the call lets the stamp match one of them
                      // even if the second ticks during the call.
                      before = ctime_now();
                      xxdiaglog_("diagnostic XYZ started", 2);
                      after = ctime_now();
                      out2 = out.text();
                  }
                  const std::string logged = slurp(path);
                  t.expect_eq(out2, std::string(), "bit 2 alone prints nothing");
                  t.expect(logged == before + ": diagnostic XYZ started\n" ||
                               logged == after + ": diagnostic XYZ started\n",
                           "log line [" + logged + "] at [" + before + "]");
                  t.expect(is_log_line(logged, "diagnostic XYZ started"), "time stamp form");
                  // With umask 0 the log is created 0554.
                  t.expect_eq(mode_of(path), std::string("0554"), "mode");
                  t.expect(is_log_line(out1, "screen only"), "stdout line [" + out1 + "]");
                  {
                      // The log exists now: the file keeps its one line, but
                      // standard output still gets its copy.
                      Capture out(1);
                      // The second call prints one stamped line, and "third" with flags 2 alone
                      // prints nothing, so out3 holds only that line.
                      xxdiaglog_("second", 3);
                      xxdiaglog_("third", 2);
                      out3 = out.text();
                  }
                  t.expect_eq(slurp(path), logged, "second call writes nothing to the log");
                  t.expect(is_log_line(out3, "second"), "stdout copy [" + out3 + "]");
              }),
              "");
}

// A symlink at the log path is refused silently: the victim stays empty, stdout still gets the
// line and stderr stays empty.
TEST(Diaglog, RefusesAPlantedSymlinkAndStillPrints) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    EXPECT_EQ(in_child([&](ChildChecks &t) {
                  const std::string path = diaglog_path(::getpid());
                  const std::string victim = dir.path + "/victim";
                  ::close(::open(victim.c_str(), O_CREAT | O_WRONLY, 0666));
                  t.expect(::symlink(victim.c_str(), path.c_str()) == 0, "symlink");
                  Capture out(1), err(2);
                  xxdiaglog_("hello", 3);
                  t.expect_eq(slurp(victim), std::string(), "victim untouched");
                  t.expect(is_log_line(out.text(), "hello"), "stdout copy [" + out.text() + "]");
                  t.expect_eq(err.text(), std::string(), "silent");
                  ::unlink(path.c_str());
              }),
              "");
}

TEST(Diaglog, LongMessageIsWrittenWhole) {
    EXPECT_EQ(in_child([](ChildChecks &t) {
                  const std::string msg(70000, 'm');
                  xxdiaglog_(msg.c_str(), 2);
                  const std::string logged = slurp(diaglog_path(::getpid()));
                  // Expected size is 24 for the stamp, 2 for ": ", 70000 for the message and 1 for
                  // the newline; the message starts at offset 26.
                  t.expect(logged.size() == 24 + 2 + msg.size() + 1 &&
                               logged.compare(26, msg.size(), msg) == 0,
                           "long line");
                  // A null message with flags 0 is accepted and the child still finishes.
                  xxdiaglog_(nullptr, 0);
              }),
              "");
}

} // namespace
