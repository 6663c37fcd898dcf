// A site for the read tests: a private cache and archive cell under a fresh
// directory, the site settings pointed at them and at the archive stand-ins,
// and helpers that place fixture shotfiles and edition control files.
#pragma once

#include "errors/codes.hpp"
#include "fixtures/shotfile_builder.hpp"
#include "standins.hpp"

#include <sfkit/read.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sfkit::test {

// The archive stand-ins: the cell's fs command and the fetch program.
std::string fs_program();
std::string fetch_program();

class ReadSite {
  public:
    ReadSite();
    const std::string &root() const { return dir_.path(); }
    std::string cache() const { return dir_.file("cache"); }
    std::string cell() const { return dir_.file("cell"); }
    std::string tape() const { return dir_.file("tape"); }
    std::string fs_log() const { return dir_.file("fs.log"); }

    // A small valid shotfile of `diag` for `shot` (one signal "SIG").
    static fixtures::Bytes shotfile(const std::string &diag, int shot, std::int32_t c_time = 0);
    // Writes bytes to a path, creating the directories above it.
    static std::string put(const std::string &path, const fixtures::Bytes &bytes);
    std::string put_cache(const std::string &name, const fixtures::Bytes &bytes);
    // A path relative to the cell root (e.g. "/u/kyrd/shots/3012/L1/XYZ/30123").
    std::string put_archive(const std::string &rel, const fixtures::Bytes &bytes);
    // The same file on "tape" only: the fetch stages it into the cell.
    std::string put_tape(const std::string &rel, const fixtures::Bytes &bytes);
    // An edition control file in `dir` with one entry.
    static void put_control(const std::string &dir, const std::string &name, int last_closed,
                            int ed_count, int status);

  private:
    fixtures::TempDir dir_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// Standard error or output of the calls in between, captured at the descriptor level.
class Capture {
  public:
    explicit Capture(int fd);
    ~Capture();
    std::string text(); // ends the capture
  private:
    int fd_;
    int saved_ = -1;
    std::string path_;
    bool done_ = false;
};

// Standard error to /dev/null while it lives (every open and wait reports):
// for threads, which cannot each capture the one descriptor 2.
class Quiet {
  public:
    Quiet();
    ~Quiet();
    Quiet(const Quiet &) = delete;
    Quiet &operator=(const Quiet &) = delete;

  private:
    int saved_;
};

// Open descriptors of this process.
int open_descriptors();

// Error (or warning) `number` of read-family routine `routine`.
constexpr int dd_code(std::uint8_t routine, std::uint8_t number,
                      err::Severity sev = err::Severity::Error) {
    return err::make(err::Pack::Read, routine, number, sev);
}

// A fixture shotfile opened through ddopen in one line: placed in the cache
// of a private site (<cache>/<EXP>/<DIAG><shot:05d>) and closed again when
// the object goes.
class OpenedShotfile {
  public:
    explicit OpenedShotfile(const fixtures::Bytes &bytes, const std::string &diag = "TST",
                            int shot = 12345, const std::string &exp = "KYRD");
    explicit OpenedShotfile(const fixtures::Shotfile &sf, const std::string &diag = "TST",
                            int shot = 12345)
        : OpenedShotfile(sf.bytes(), diag, shot) {}
    ~OpenedShotfile();
    OpenedShotfile(const OpenedShotfile &) = delete;
    OpenedShotfile &operator=(const OpenedShotfile &) = delete;

    int diaref() const { return diaref_; }

  private:
    ReadSite site_;
    int diaref_ = 0;
};

// A command run through the shell: its exit status (128 + the signal when a
// signal ended it) and what it wrote on standard output.
struct ProgramRun {
    int rc;
    std::string out;
};
ProgramRun run_program(const std::string &command);

} // namespace sfkit::test
