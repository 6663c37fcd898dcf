// Support of the compaction, announcement and close tests: files "as written"
// placed as closed editions to open a copy of, the template the close tests
// write into, the archive state of an edition, and a child process whose host
// lies inside the experiment's network domain.
#pragma once

#include "ddb_support.hpp"
#include "write_support.hpp"

#include <sfkit/edition.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace sfkit::test {

// Code `number` of WWclose.
constexpr int close_code(std::uint8_t number) {
    return ww_code(err::ww::Close, number);
}

// The archive directory and name of KYRD <diag> <shot> (level-1 layout).
std::string kyrd_dir(const WriteSite &site, const std::string &diag = "TST", int shot = 12345);
std::string kyrd_name(int shot = 12345);
std::string kyrd_edition(const WriteSite &site, int edition, const std::string &diag = "TST",
                         int shot = 12345);

// Places `bytes` as closed edition `edition` of KYRD <diag> <shot>, recorded
// in the edition control as the newest closed one.
void put_closed(const WriteSite &site, const fixtures::Bytes &bytes, int edition = 1,
                const std::string &diag = "TST", int shot = 12345);

// The edition control's view of KYRD <diag> <shot>.
struct EditionState {
    int rc = 0;
    int last_closed = -9;
    int work = -9; // -1 none, -2 relic, else the complete work edition
};
EditionState edition_state(const WriteSite &site, const std::string &diag = "TST",
                           int shot = 12345);

// Permission bits of a file; -1 when it does not exist.
int mode_of(const std::string &path);

// The template the close tests write into: diagnostic TST with signals SIG1
// and SIG2 (floats, room for 100 each, no time base) listed in "SIGNALS ",
// and an SF_LIST of level `sflist_level` with room for `sflist_room` records.
// With a qualifier status, SIG1 owns qualifier QUAL of that status (and SIG2
// owns QUAL2, status 0); without, the file has no qualifier.
fixtures::Shotfile close_template(int shot = 12345, int sflist_level = 2, int sflist_room = 4,
                                  std::optional<int> qualifier_status = std::nullopt);

// The process-wide current shot, set for the lifetime of the object.
class CurrentShot {
  public:
    explicit CurrentShot(int shot);
    ~CurrentShot();
    CurrentShot(const CurrentShot &) = delete;
    CurrentShot &operator=(const CurrentShot &) = delete;

  private:
    int saved_;
};

// The ten values the close tests write into SIG1.
const std::vector<float> &sig1_values();

// The site of the close tests: the write site with the close template, and
// the database stand-in.
class CloseFixture : public ::testing::Test {
  protected:
    WriteSite site;
    std::optional<DdbServer> ddb;
    int error = 0;

    void SetUp() override;
    // A new edition of KYRD TST `shot` with SIG1 written.
    int open_written(int shot = 12345);
    // KYRD SRC 4999, a closed edition without an SF_LIST: a predecessor that
    // wwpred accepts and the database does not know.
    void put_source_predecessor();
};

// Reads ten floats of SIG1 of KYRD TST <shot> edition `edition` through the
// read family; empty when the open fails.
std::vector<float> read_sig1(int shot = 12345, int edition = 0);

// Stand-ins of the site's RPC services without the shot-number server, with
// or without the diagnostic services (answering as `mode` says).
RpcSite::Options diagnostic_services(bool running, const std::string &mode = "normal");

// Runs `body` in a child whose host name is "127.0.0.1" inside a private
// host-name namespace, with the experiment's domain "0.0.1": the child is
// inside the domain without asking the name service. The child's exit status
// (0 when `body` returned true), or 77 when no such namespace can be made.
int inside_domain(const std::function<bool()> &body);

} // namespace sfkit::test
