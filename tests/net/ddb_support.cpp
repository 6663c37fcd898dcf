// The database client's test site: stand-in server, archive cell, wire bytes.
#include "ddb_support.hpp"

#include "common/bytes.hpp"
#include "write/open.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace sfkit::test {

// An empty db picks a file in the server's own temporary directory; otherwise the given file is
// used, which lets two servers share records one after the other.
DdbServer::DdbServer(const Options &o, std::string db)
    : db_(db.empty() ? dir_.file("ddb.sqlite") : std::move(db)) {
    std::vector<std::string> argv = {SFKIT_DDBD,
                                     "--port",
                                     "0",
                                     "--db",
                                     db_,
                                     "--log",
                                     log(),
                                     "--mode",
                                     o.mode,
                                     "--count",
                                     std::to_string(o.count),
                                     "--delay-ms",
                                     std::to_string(o.delay_ms)};
    // Each user becomes one --user argument, so {500, "qd"} gives --user 500=qd.
    for (const auto &[uid, letters] : o.users) {
        argv.push_back("--user");
        argv.push_back(std::to_string(uid) + "=" + letters);
    }
    // The port variable is taken from port() only once the server has been started here.
    server_.emplace(argv);
    env_.push_back(std::make_unique<ScopedEnv>("ddbhost", nullptr));
    env_.push_back(std::make_unique<ScopedEnv>("SFKIT_DDB_HOST", "localhost"));
    env_.push_back(std::make_unique<ScopedEnv>("SFKIT_DDB_PORT", std::to_string(port())));
}

// Clearing in the body restores the environment before any member, the server among them, is
// destroyed, whatever order the members are declared in.
DdbServer::~DdbServer() {
    env_.clear();
}

// Log entries whose kind field equals kind, such as the response entries.
std::vector<Entry> DdbServer::entries(const std::string &kind) const {
    return sfkit::test::entries(log(), "kind", kind);
}

void DdbServer::stop() {
    server_->stop();
}

// Returns fresh options with only mode, count and delay set, so its result cannot be combined with
// with_users.
DdbServer::Options serving(std::string mode, long count, long delay_ms) {
    DdbServer::Options o;
    o.mode = std::move(mode);
    o.count = count;
    o.delay_ms = delay_ms;
    return o;
}

DdbServer::Options with_users(std::vector<std::pair<long, std::string>> users) {
    DdbServer::Options o;
    o.users = std::move(users);
    return o;
}

// Creates the cell root and a cache directory under the cell's temporary tree before the variables
// name them.
DdbCell::DdbCell() {
    std::filesystem::create_directories(cell());
    std::filesystem::create_directories(dir_.file("cache"));
    env_.push_back(std::make_unique<ScopedEnv>("SFKIT_CELL_ROOT", cell()));
    env_.push_back(std::make_unique<ScopedEnv>("SFKIT_CACHE_DIR", dir_.file("cache")));
    // No archive listing, no fetch, no statistics reports, no name service
    // asked about diagnostic hosts.
    env_.push_back(std::make_unique<ScopedEnv>("SFKIT_FS", "/bin/true"));
    env_.push_back(std::make_unique<ScopedEnv>("SFKIT_FETCH_PROG", "/bin/false"));
    env_.push_back(std::make_unique<ScopedEnv>("SFKIT_DOMAIN", "ddb tests.invalid"));
    env_.push_back(std::make_unique<ScopedEnv>("SFKIT_NVD_DOMAIN", "ddb tests nvd.invalid"));
}

// A nonzero edition writes the edition file and rewrites the control with that edition as last
// closed and a count one higher, e.g. 2 and 3; edition 0 writes the plain file and leaves any
// control alone.
std::string DdbCell::put(const std::string &exp, const std::string &diag, int shot, int edition,
                         const fixtures::Bytes &bytes) const {
    const auto where = write::archive_of(exp, diag, shot);
    std::filesystem::create_directories(where.dir);
    const std::string path = edition != 0 ? where.edition_file(edition) : where.file();
    fixtures::write_file(path, bytes);
    if (edition != 0) control(exp, diag, shot, edition, edition + 1);
    return path;
}

void DdbCell::control(const std::string &exp, const std::string &diag, int shot, int last_closed,
                      int ed_count) const {
    const auto where = write::archive_of(exp, diag, shot);
    std::filesystem::create_directories(where.dir);
    // Header (length, entries, newest entry) and one entry, all big-endian;
    // the name is followed by 1 to 4 zero bytes.
    const std::string &name = where.name;
    // Rounds the name down to a multiple of 4 and adds 4, so 1 to 4 zeros follow it: a 9-byte name
    // gives 16+9-1+4 = 28, ending at byte 37 of 40 with 3 zeros.
    const std::size_t entry = 16 + name.size() - name.size() % 4 + 4;
    // Starts zero-filled, which supplies the zero padding after the name.
    fixtures::Bytes b(12 + entry, 0);
    bytes::store_i32(&b[0], static_cast<std::int32_t>(b.size()));
    bytes::store_i32(&b[4], 1);
    bytes::store_i32(&b[8], 0);
    bytes::store_i32(&b[12], -1);
    // Inside the entry, last closed sits at byte 16, the count at 20, the name's length at 26 and
    // the name from 28.
    bytes::store_i32(&b[16], last_closed);
    bytes::store_i32(&b[20], ed_count);
    bytes::store_i16(&b[24], 0);
    bytes::store_i16(&b[26], static_cast<std::int16_t>(name.size()));
    std::copy(name.begin(), name.end(), b.begin() + 28);
    fixtures::write_file(where.dir + "/ed_cntl", b);
}

// Builds a shotfile whose list object holds a record for the file itself plus one per predecessor;
// a qualifier status, 0 included, also adds a qualifier and a signal related to it.
fixtures::Bytes shotfile_with(const std::string &diag, int shot, const std::vector<Pred> &preds,
                              std::optional<int> qualifier_status) {
    fixtures::Shotfile sf(diag, shot);
    if (qualifier_status) {
        auto &q = sf.add("QSIG", fixtures::QUALIFIER)
                      .format(fixtures::INTEGER)
                      .status(static_cast<std::int16_t>(*qualifier_status))
                      .set("index_2", 1)
                      .set("index_3", 1)
                      .set("index_4", 1)
                      .set("max_sections", 1)
                      .data(fixtures::be_i32({0, 2}));
        sf.add("SIG", fixtures::SIGNAL)
            .format(fixtures::INTEGER)
            .set("index_1", 2)
            .rel(0, q.nr())
            .data(fixtures::be_i32({1, 2}));
    }
    std::vector<fixtures::SfRec> recs;
    fixtures::SfRec self;
    self.hierarchy = 0;
    self.user = "KYRD";
    char own[16];
    // %5.5d pads the shot to five digits, so XYZ and 30123 give XYZ30123 and shot 42 would give
    // XYZ00042; a name beyond 15 characters is cut to fit own.
    std::snprintf(own, sizeof own, "%s%5.5d", diag.c_str(), shot);
    self.file = own;
    self.seg = diag;
    self.seg_class = "SHOT";
    self.level = 1;
    recs.push_back(self);
    // Predecessors are marked hierarchy 1 and carry their edition; the file's own record has
    // hierarchy 0 and no edition set.
    for (const Pred &p : preds) {
        fixtures::SfRec r;
        r.hierarchy = 1;
        r.user = p.exp;
        char file[16];
        std::snprintf(file, sizeof file, "%s%5.5d", p.diag.c_str(), p.shot);
        r.file = file;
        r.seg = p.diag;
        r.edition = static_cast<std::int16_t>(p.edition);
        r.seg_class = "SHOT";
        r.level = 1;
        recs.push_back(r);
    }
    fixtures::Bytes data;
    for (const fixtures::SfRec &r : recs) {
        fixtures::Bytes one = fixtures::sf_list_records({r});
        data.insert(data.end(), one.begin(), one.end());
    }
    sf.add("SF_LIST", fixtures::SF_LIST).level(1).records(data, static_cast<long>(recs.size()));
    return sf.bytes();
}

long my_uid() {
    return static_cast<long>(geteuid());
}

std::string my_login() {
    const passwd *pw = getpwuid(geteuid());
    if (pw == nullptr) throw std::runtime_error("the effective user has no password entry");
    return pw->pw_name;
}

// Eight lowercase hex digits of the low 32 bits: 30123 gives 000075ab and -1 gives ffffffff.
std::string be32(std::int64_t v) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<std::uint32_t>(v));
    return buf;
}

// Two hex digits per byte with no padding: KYRD gives 4b595244.
std::string hex_chars(const std::string &s) {
    std::string out;
    char buf[3];
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

// Fields in fixed order after a leading zero word; exper and diag add two digits per character, so
// their width follows their contents.
std::string WireRequest::hex() const {
    return be32(0) + be32(oper) + be32(action) + be32(ruid) + hex_chars(exper) + hex_chars(diag) +
           be32(shot) + be32(edition) + be32(status) + be32(verification) + be32(quality) +
           be32(lrec) + be32(nrec) + be32(user);
}

namespace {
int len(const std::string &s) {
    return static_cast<int>(s.size());
}
} // namespace

// Scalars go by address because the client functions take pointers; lrec is the width of each line
// in buf.
int insert(int *err, const std::string &exp, const std::string &diag, int shot, int edition,
           int time_out, std::vector<char> &buf, int lrec, int *no_lines) {
    return ddb_insert_(err, exp.data(), diag.data(), &shot, &edition, &time_out, buf.data(),
                       no_lines, len(exp), len(diag), lrec);
}

// edition, status, verification, quality and no_lines go by pointer as the answer's outputs; the
// fault tests check that they stay unchanged on failure.
int query_file(int *err, const std::string &exp, const std::string &diag, int shot, int *edition,
               int *status, int *verification, int *quality, int time_out, std::vector<char> &buf,
               int lrec, int *no_lines) {
    return ddb_query_file_(err, exp.data(), diag.data(), &shot, edition, status, verification,
                           quality, &time_out, buf.data(), no_lines, len(exp), len(diag), lrec);
}

int query_user(int *err, const std::string &exp, const std::string &diag, const std::string &user,
               int time_out, char (&capability)[4]) {
    return ddb_query_user_(err, exp.data(), diag.data(), user.data(), &time_out, capability,
                           len(exp), len(diag), len(user), 4);
}

int mod_status(int *err, const std::string &exp, const std::string &diag, int shot, int edition,
               int status, int time_out) {
    return ddb_mod_status_(err, exp.data(), diag.data(), &shot, &edition, &status, &time_out,
                           len(exp), len(diag));
}

int mod_quality(int *err, const std::string &exp, const std::string &diag, int shot, int edition,
                int quality, int time_out) {
    return ddb_mod_quality_(err, exp.data(), diag.data(), &shot, &edition, &quality, &time_out,
                            len(exp), len(diag));
}

// Kind 7 calls ddb_list_succ_, 8 calls ddb_list_pred_, and any other value calls ddb_list_ppred_.
int list(int kind, int *err, const std::string &exp, const std::string &diag, int shot,
         int *edition, int time_out, std::vector<char> &buf, int lrec, int *no_lines) {
    auto *fn = kind == 7 ? ddb_list_succ_ : kind == 8 ? ddb_list_pred_ : ddb_list_ppred_;
    return fn(err, exp.data(), diag.data(), &shot, edition, &time_out, buf.data(), no_lines,
              len(exp), len(diag), lrec);
}

int remove(int *err, const std::string &exp, const std::string &diag, int shot, int edition,
           int time_out) {
    return ddb_delete_(err, exp.data(), diag.data(), &shot, &edition, &time_out, len(exp),
                       len(diag));
}

// Returns err, not the call's result, so 0 means registered; it uses a single 1-byte line and a
// time-out of 5.
int register_file(const std::string &exp, const std::string &diag, int shot, int edition) {
    int err = 0, no_lines = 0;
    std::vector<char> buf(1);
    insert(&err, exp, diag, shot, edition, 5, buf, 1, &no_lines);
    return err;
}

// Cuts record i of lrec bytes and drops trailing blanks: lrec 20 and i 2 take bytes 40 to 59; an
// all-blank record gives npos+1 = 0 and so an empty string.
std::string line(const std::vector<char> &buf, int lrec, int i) {
    std::string s(buf.data() + static_cast<std::size_t>(i) * lrec, static_cast<std::size_t>(lrec));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

} // namespace sfkit::test
