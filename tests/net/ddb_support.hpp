// Test support for the database client: the stand-in server started on a
// free port over a private SQLite file, a private archive cell holding
// fixture shotfiles with their edition control, the expected wire bytes built
// by hand, and thin callers of the Fortran entry points.
#pragma once

#include "errors/codes.hpp"
#include "fixtures/shotfile_builder.hpp"
#include "standins.hpp"

#include <sfkit/ddb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sfkit::test {

// Code `number` of database routine `routine` (pack 24).
constexpr std::int32_t ddb_code(std::uint8_t routine, std::uint8_t number) {
    return err::make(err::Pack::Ddb, routine, number);
}

// The stand-in database server, and the site settings pointing at it.
class DdbServer {
  public:
    struct Options {
        std::string mode = "normal";
        long count = -1;
        long delay_ms = 0;
        // Capability letters of users (uid, letters) to put into the database.
        std::vector<std::pair<long, std::string>> users;
    };
    // `db`: the SQLite file (kept by the caller across restarts); empty: one
    // of the server's own directory.
    explicit DdbServer(const Options &options, std::string db = "");
    DdbServer() : DdbServer(Options{}) {}
    ~DdbServer();

    int port() const { return server_->port(); }
    const std::string &db() const { return db_; }
    std::string log() const { return dir_.file("ddb.log"); }
    // The logged requests, acknowledgements and responses, in order.
    std::vector<Entry> entries(const std::string &kind) const;
    std::vector<Entry> requests() const { return entries("request"); }
    // Ends the server (its records stay in the file).
    void stop();

  private:
    fixtures::TempDir dir_;
    std::string db_;
    std::optional<StandIn> server_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// Server options: a fault mode (with its count and delay), or users.
DdbServer::Options serving(std::string mode, long count = -1, long delay_ms = 0);
DdbServer::Options with_users(std::vector<std::pair<long, std::string>> users);

// A private archive cell and cache, the site settings pointed at them.
class DdbCell {
  public:
    DdbCell();
    std::string cell() const { return dir_.file("cell"); }
    // Places a shotfile where the write family puts edition `edition` (0: an
    // unversioned file) of it and records the edition as the last closed one
    // in the edition control. Returns the file's path.
    std::string put(const std::string &exp, const std::string &diag, int shot, int edition,
                    const fixtures::Bytes &bytes) const;
    // The edition control of a file: one entry.
    void control(const std::string &exp, const std::string &diag, int shot, int last_closed,
                 int ed_count) const;

  private:
    fixtures::TempDir dir_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// A shotfile of `diag` with an SF_LIST naming `preds` (experiment, diagnostic,
// shot, edition) as direct predecessors, and one signal whose qualifier has
// status `qualifier_status` (none when nullopt).
struct Pred {
    std::string exp, diag;
    int shot, edition;
};
fixtures::Bytes shotfile_with(const std::string &diag, int shot, const std::vector<Pred> &preds,
                              std::optional<int> qualifier_status = 0);

// The effective user: uid and login name.
long my_uid();
std::string my_login();

// Big-endian hex of a 32-bit integer; hex of characters.
std::string be32(std::int64_t v);
std::string hex_chars(const std::string &s);

// The expected 60 request bytes in hex.
struct WireRequest {
    int oper, action, ruid;
    std::string exper, diag; // already padded to 8 and 4
    int shot, edition, status, verification, quality, lrec, nrec, user;
    std::string hex() const;
};

// Callers of the entry points with C++ strings (lengths as given).
int insert(int *err, const std::string &exp, const std::string &diag, int shot, int edition,
           int time_out, std::vector<char> &buf, int lrec, int *no_lines);
int query_file(int *err, const std::string &exp, const std::string &diag, int shot, int *edition,
               int *status, int *verification, int *quality, int time_out, std::vector<char> &buf,
               int lrec, int *no_lines);
int query_user(int *err, const std::string &exp, const std::string &diag, const std::string &user,
               int time_out, char (&capability)[4]);
int mod_status(int *err, const std::string &exp, const std::string &diag, int shot, int edition,
               int status, int time_out);
int mod_quality(int *err, const std::string &exp, const std::string &diag, int shot, int edition,
                int quality, int time_out);
// kind 7 successors, 8 predecessors, 9 all predecessors.
int list(int kind, int *err, const std::string &exp, const std::string &diag, int shot,
         int *edition, int time_out, std::vector<char> &buf, int lrec, int *no_lines);
int remove(int *err, const std::string &exp, const std::string &diag, int shot, int edition,
           int time_out);

// Registers a file (insert, no answer lines asked): 0, or the code.
int register_file(const std::string &exp, const std::string &diag, int shot, int edition);

// Line `i` of an answer buffer, trailing blanks removed.
std::string line(const std::vector<char> &buf, int lrec, int i);

} // namespace sfkit::test
