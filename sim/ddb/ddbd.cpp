// Stand-in of the shotfile database server: TCP on 127.0.0.1, one exchange per
// connection (a 60-byte request, a 92-byte acknowledgement, a 92-byte final
// response and the answer lines), records kept in an SQLite file, every
// request and response logged in hex and decoded.
//
//   sfkit-ddbd --db FILE [--port N] [--log FILE] [--mode MODE] [--count N]
//              [--delay-ms MS] [--user UID=LETTERS]... [--parent PID]
//   sfkit-ddbd user --db FILE UID LETTERS
//
// The port defaults to SFKIT_DDB_PORT (else 10007); --port 0 takes a free one.
// "ready <port>" is printed once the server listens. Inserted shotfiles are
// read from the archive cell (SFKIT_CELL_ROOT) for their predecessors.
//
// MODE plays a fault for every request:
//   normal            answers as it should
//   silent            reads the request, never answers
//   ack-only          acknowledges, never sends the final response
//   short-ack         sends only the first 40 bytes of the acknowledgement
//   split             answers correctly, each record in three pieces
//   close-mid-answer  acknowledges, sends 50 bytes of the final response, closes
//   queue-full        acknowledges with "queue full", then sends a final
//                     response nobody should read
//   extra-lines       offers and sends two lines more than the buffer takes
//   bad-count         the final response's line count is --count (default -1),
//                     no lines follow
//   garbage-ack       acknowledges with --count as its error code, which no
//                     table row has (a broken server), then answers normally
// --delay-ms holds the final response back that long (all modes that send one).
#include "support/rpcserver.hpp"
#include "support/standin.hpp"
#include "ddb/store.hpp"

#include "common/bytes.hpp"
#include "container/format.hpp"
#include "container/lookup.hpp"
#include "errors/codes.hpp"
#include "site/site.hpp"
#include "net/archive.hpp"

#include <sfkit/container.h>
#include <sfkit/ddb.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace sfkit::sim;
using namespace sfkit::sim::ddb;
namespace bytes = sfkit::bytes;
namespace err = sfkit::err;
namespace fmt = sfkit::container;

namespace {

// Both sizes come from the library header the client also uses, so the two sides agree on wire
// lengths.
constexpr std::size_t request_size = DDB_REQUEST_SIZE, response_size = DDB_RESPONSE_SIZE;
// These are the truncation lengths for the short-ack and close-mid-answer modes, both shorter than
// a full response.
constexpr std::size_t short_ack = 40, cut_answer = 50;
// This is the receive timeout for a request, set per connection in read_request.
constexpr int request_wait_s = 5;
constexpr long split_pause_ms = 100;
constexpr int not_given = -99;

// Request kinds and the operation class of each. The server decodes the
// request's fields and checks its class against this table of its own, not
// the client's: a fault in the client's table or encoding then shows up as a
// garbled request instead of being mirrored by the peer that should catch it.
constexpr int classes[] = {1, 2, 2, 3, 3, 4, 4, 5, 5, 5, 6, 7};
// This is the last index of classes. answer rejects any action outside 0..max_action before
// indexing the table.
constexpr int max_action = 11;

enum class Mode {
    normal,
    silent,
    ack_only,
    short_ack,
    split,
    close_mid,
    queue_full,
    extra,
    bad_count,
    garbage_ack
};

// port -1 means "use the site default", parent 0 disables die_with_parent, and count -1 is the
// default value for the bad-count and garbage-ack modes.
struct Options {
    std::string db, log;
    long port = -1, parent = 0, count = -1, delay_ms = 0;
    Mode mode = Mode::normal;
    std::vector<std::pair<long, std::string>> users;
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: sfkit-ddbd --db FILE [--port N] [--log FILE] [--mode MODE] [--count N]\n"
                 "                  [--delay-ms MS] [--user UID=LETTERS]... [--parent PID]\n"
                 "       sfkit-ddbd user --db FILE UID LETTERS\n");
    std::exit(2);
}

Mode parse_mode(const std::string &m) {
    static const std::pair<const char *, Mode> names[] = {
        {"normal", Mode::normal},         {"silent", Mode::silent},
        {"ack-only", Mode::ack_only},     {"short-ack", Mode::short_ack},
        {"split", Mode::split},           {"close-mid-answer", Mode::close_mid},
        {"queue-full", Mode::queue_full}, {"extra-lines", Mode::extra},
        {"bad-count", Mode::bad_count},   {"garbage-ack", Mode::garbage_ack}};
    for (const auto &[name, mode] : names)
        if (m == name) return mode;
    // usage never returns, so an unknown name exits with status 2 instead of falling off the end.
    usage();
}

std::pair<long, std::string> parse_user(const std::string &text) {
    auto eq = text.find('=');
    if (eq == std::string::npos) usage();
    // For example, "42=dq" gives uid 42 with letters "dq". A non-numeric uid exits through
    // number_arg, and the letters may be empty.
    return {number_arg("--user", text.substr(0, eq).c_str()), text.substr(eq + 1)};
}

// ---------------------------------------------------------------- records

struct Request {
    // raw keeps the exact received bytes alongside the decoded fields.
    std::uint8_t raw[request_size];
    int type, oper, action, ruid, shot, edition, status, verification, quality, lrec, nrec, user;
    char exper[8], diag[4];
};

// The fields sit at fixed offsets: 4-byte integers, except exper (8 bytes at 16) and diag (4 bytes
// at 24). The last integer ends at byte 60.
Request decode(const std::uint8_t *b) {
    Request r{};
    std::memcpy(r.raw, b, request_size);
    auto at = [&](std::size_t off) { return bytes::load_i32(b + off); };
    r.type = at(0);
    r.oper = at(4);
    r.action = at(8);
    r.ruid = at(12);
    std::memcpy(r.exper, b + 16, sizeof r.exper);
    std::memcpy(r.diag, b + 24, sizeof r.diag);
    r.shot = at(28);
    r.edition = at(32);
    r.status = at(36);
    r.verification = at(40);
    r.quality = at(44);
    r.lrec = at(48);
    r.nrec = at(52);
    r.user = at(56);
    return r;
}

struct Response {
    std::int32_t user_err = 0, ddb_err = 0, status = 0, verification = 0, quality = 0, edition = 0,
                 nrec = 0;
    char capability[4] = {' ', ' ', ' ', ' '};
    std::string msg;
};

std::vector<std::uint8_t> encode(const Response &r) {
    // The buffer starts as spaces, so the message is blank-padded. Seven integers fill bytes
    // 0..27, capability 28..31, and the message at most 60 bytes from 32, 92 bytes in all.
    std::vector<std::uint8_t> b(response_size, ' ');
    std::int32_t ints[] = {r.user_err, r.ddb_err, r.status, r.verification,
                           r.quality,  r.edition, r.nrec};
    for (std::size_t i = 0; i < std::size(ints); ++i) bytes::store_i32(&b[4 * i], ints[i]);
    std::memcpy(&b[28], r.capability, 4);
    std::memcpy(&b[32], r.msg.data(), std::min<std::size_t>(r.msg.size(), 60));
    return b;
}

std::string trimmed(const char *field, std::size_t width) {
    std::string s(field, strnlen(field, width));
    // Reading stops at a NUL or at width, and trailing spaces are cut. An all-space field becomes
    // empty, because npos plus one wraps to zero.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::string describe(const Request &r) {
    return "type=" + std::to_string(r.type) + " oper=" + std::to_string(r.oper) +
           " action=" + std::to_string(r.action) + " ruid=" + std::to_string(r.ruid) +
           " exper=" + field_text(r.exper) + " diag=" + field_text(r.diag) +
           " shot=" + std::to_string(r.shot) + " edition=" + std::to_string(r.edition) +
           " status=" + std::to_string(r.status) +
           " verification=" + std::to_string(r.verification) +
           " quality=" + std::to_string(r.quality) + " buf_lrec=" + std::to_string(r.lrec) +
           " buf_nrec=" + std::to_string(r.nrec) + " user=" + std::to_string(r.user);
}

std::string describe(const Response &r) {
    std::string msg = r.msg;
    // Trailing blanks of the padded message are cut so the log shows only its text.
    msg.erase(msg.find_last_not_of(' ') + 1);
    return "user_err=" + std::to_string(r.user_err) + " ddb_err=" + std::to_string(r.ddb_err) +
           " status=" + std::to_string(r.status) +
           " verification=" + std::to_string(r.verification) +
           " quality=" + std::to_string(r.quality) + " edition=" + std::to_string(r.edition) +
           " buf_nrec=" + std::to_string(r.nrec) + " capability=" + field_text(r.capability) +
           " msg=" + field_text(msg.c_str(), msg.size());
}

// ---------------------------------------------------------------- answers

std::int32_t code(int routine, int number) {
    // Both routine and number are truncated to one byte before packing.
    return err::make(err::Pack::Ddb, static_cast<std::uint8_t>(routine),
                     static_cast<std::uint8_t>(number));
}

// This builds one fixed-column listing line: experiment, diag, shot, edition, then either the
// three record values or "not in DDB". snprintf truncates anything beyond the 96-byte buffer.
std::string line_of(const FileKey &k, const FileRecord *r) {
    char buf[96];
    if (r != nullptr)
        std::snprintf(buf, sizeof buf, "%-8s %-4s %5d %5d %3d %3d %3d", k.exp.c_str(),
                      k.diag.c_str(), k.shot, k.edition, r->status, r->verification, r->quality);
    else
        std::snprintf(buf, sizeof buf, "%-8s %-4s %5d %5d not in DDB", k.exp.c_str(),
                      k.diag.c_str(), k.shot, k.edition);
    return buf;
}

struct Answer {
    Response r;
    std::vector<std::string> lines;
};

enum class Scan { ok, missing, unreadable, no_list };

// The direct predecessors that the file's SF_LIST names, read through the
// library's container reader from the archive cell.
Scan predecessors_of(const FileKey &k, std::vector<FileKey> *out) {
    const auto where = sfkit::net::archive_of(k.exp, k.diag, k.shot);
    // Edition 0 selects the plain file; any other edition selects that edition's own file.
    const std::string path = k.edition != 0 ? where.edition_file(k.edition) : where.file();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Only ENOENT counts as missing. Any other open failure, such as a permission error, is
    // unreadable.
    if (fd < 0) return errno == ENOENT ? Scan::missing : Scan::unreadable;
    int status = 0;
    char message[512] = {};
    int sfid = bbsfr_open(&status, fd, message);
    // If the container reader refuses the file, the descriptor is closed here.
    if (sfid < 0) {
        ::close(fd);
        return Scan::unreadable;
    }
    Scan result = Scan::no_list;
    const int count = std::max(0, sfrw_numobjs(sfid));
    // The outer loop stops at the first SF_LIST object, because result then becomes ok. A file
    // without one yields no_list.
    for (int nr = 0; nr < count && result == Scan::no_list; ++nr) {
        auto h = fmt::header_by_nr(sfid, static_cast<unsigned>(nr));
        if (!h || h->type() != fmt::SF_LIST) continue;
        result = Scan::ok;
        const unsigned items = h->get(fmt::sflist::items);
        for (unsigned i = 0; i < items; ++i) {
            // Record i lies at i times the record size. A failed read ends the scan, keeping the
            // records already collected.
            auto rec = h->data(std::uint64_t{i} * fmt::sfrec::size, fmt::sfrec::size);
            if (!rec) break;
            const unsigned char *p = rec->data();
            // Only entries at hierarchy 1 are kept.
            if (fmt::sfrec::hierarchy.load(p) != 1) continue;
            const char *user = reinterpret_cast<const char *>(p + fmt::sfrec::user_id);
            const char *file = reinterpret_cast<const char *>(p + fmt::sfrec::filename);
            // The first three characters of the filename field become the diag, and the next five
            // are parsed as the shot number. atoi yields 0 for non-digits.
            FileKey pk{trimmed(user, 8), trimmed(file, 3),
                       std::atoi(std::string(file + 3, 5).c_str()), fmt::sfrec::edition.load(p)};
            out->push_back(pk);
        }
    }
    bbsfr_close(&status, sfid, message);
    return result;
}

class Database {
  public:
    explicit Database(Store &store) : store_(store) {}

    Answer answer(const Request &rq) {
        Answer a;
        // The range is checked first because the action indexes classes.
        if (rq.action < 0 || rq.action > max_action) {
            a.r.user_err = code(0, 1);
            a.r.msg = "unknown action";
            return a;
        }
        const int cls = classes[rq.action];
        // The request must have type 0 and an oper equal to the class from the server's own table.
        if (rq.oper != cls || rq.type != 0) {
            a.r.user_err = code(1, 9);
            a.r.msg = "request garbled";
            return a;
        }
        const FileKey key{trimmed(rq.exper, 8), trimmed(rq.diag, 4), rq.shot, rq.edition};
        try {
            switch (rq.action) {
            case 0:
                a.r.msg = "DDB stand-in ready";
                break;
            case 1:
            case 2:
                insert(rq, key, a);
                break;
            case 3:
                query_file(key, a);
                break;
            case 4:
                query_user(rq, a);
                break;
            case 5:
            case 6:
                modify(rq, key, a);
                break;
            case 7:
            case 8:
            case 9:
                list(rq, key, a);
                break;
            case 10:
                remove(rq, key, a);
                break;
            // Action 11 passes both checks but has no handler, so it lands here with error number
            // 21 of its class (7).
            default:
                a.r.user_err = code(cls, 21);
                break;
            }
        } catch (const StoreError &e) {
            // A store failure discards any partial answer, lines included, and reports number 110
            // with the store's message.
            a = Answer{};
            a.r.user_err = code(cls, 110);
            a.r.msg = e.what();
        }
        // When only user_err is set, ddb_err receives its low byte.
        if (a.r.ddb_err == 0 && a.r.user_err != 0) a.r.ddb_err = a.r.user_err & 0xff;
        return a;
    }

  private:
    void fill(const FileRecord &f, Answer &a) {
        a.r.status = f.status;
        a.r.verification = f.verification;
        a.r.quality = f.quality;
        a.r.edition = f.key.edition;
    }

    // Only a record whose edition equals the key's is accepted, searched among the records
    // editions returns.
    std::optional<FileRecord> exact(const FileKey &k) {
        for (const FileRecord &f : store_.editions(k))
            if (f.key.edition == k.edition) return f;
        return std::nullopt;
    }

    void insert(const Request &rq, const FileKey &key, Answer &a) {
        // A duplicate is refused with 21 before any field is checked.
        if (exact(key)) {
            a.r.user_err = code(2, 21);
            return;
        }
        // Accepted ranges are verification -2..1 and quality -1..2.
        if (rq.verification < -2 || rq.verification > 1) {
            a.r.user_err = code(2, 33);
            return;
        }
        if (rq.quality < -1 || rq.quality > 2) {
            a.r.user_err = code(2, 34);
            return;
        }
        std::vector<FileKey> preds;
        switch (predecessors_of(key, &preds)) {
        case Scan::missing:
            a.r.user_err = code(2, 25);
            return;
        case Scan::unreadable:
            a.r.user_err = code(2, 110);
            a.r.msg = "shotfile unreadable";
            return;
        case Scan::no_list:
            a.r.user_err = code(2, 32);
            return;
        case Scan::ok:
            break;
        }
        bool invalid = false;
        // Each predecessor absent from the store adds a "not in DDB" line, and one with status 1
        // marks the insert invalid. Absent predecessors (28) are reported before invalid ones
        // (27).
        for (const FileKey &p : preds) {
            auto f = store_.find(p);
            if (!f)
                a.lines.push_back(line_of(p, nullptr));
            else if (f->status == 1)
                invalid = true;
        }
        if (!a.lines.empty()) {
            a.r.user_err = code(2, 28);
            a.r.msg = "predecessors not in DDB";
            return;
        }
        if (invalid) {
            a.r.user_err = code(2, 27);
            return;
        }
        // A new record starts with status 0 and the requester's ruid.
        FileRecord rec{key, 0, rq.verification, rq.quality, rq.ruid};
        store_.insert(rec, preds);
        fill(rec, a);
        a.r.msg = "DSF inserted";
    }

    void query_file(const FileKey &key, Answer &a) {
        auto f = store_.find(key);
        if (!f) {
            a.r.user_err = code(3, 21);
            return;
        }
        fill(*f, a);
        // Every edition of the key is listed, not only the one found.
        for (const FileRecord &e : store_.editions(key)) a.lines.push_back(line_of(e.key, &e));
    }

    void query_user(const Request &rq, Answer &a) {
        auto letters = store_.capability(rq.user);
        if (!letters) {
            a.r.user_err = code(3, 24);
            return;
        }
        // The capability is blank-filled, then up to four letters are copied, so "dq" becomes "dq
        // ".
        std::memcpy(a.r.capability, "    ", 4);
        std::memcpy(a.r.capability, letters->data(), std::min<std::size_t>(letters->size(), 4));
    }

    void modify(const Request &rq, const FileKey &key, Answer &a) {
        auto f = store_.find(key);
        if (!f) {
            a.r.user_err = code(4, 21);
            return;
        }
        // Action 5 changes the quality; action 6 changes the status.
        if (rq.action == 5) {
            if (rq.quality < -1 || rq.quality > 2) {
                a.r.user_err = code(4, 32);
                return;
            }
            store_.set_quality(f->key, rq.quality);
            // The local copy is updated so fill reports the new value without reading the store
            // again.
            f->quality = rq.quality;
        } else {
            if (rq.status != 0 && rq.status != 1) {
                a.r.user_err = code(4, 26);
                return;
            }
            // Status 1 cannot be set back to 0.
            if (f->status == 1 && rq.status == 0) {
                a.r.user_err = code(4, 29);
                return;
            }
            store_.set_status(f->key, rq.status);
            f->status = rq.status;
        }
        fill(*f, a);
    }

    void list(const Request &rq, const FileKey &key, Answer &a) {
        auto f = store_.find(key);
        if (!f) {
            a.r.user_err = code(5, 21);
            return;
        }
        fill(*f, a);
        std::vector<FileKey> keys;
        if (rq.action == 7) {
            keys = store_.successors(f->key);
        } else if (rq.action == 8) {
            keys = store_.predecessors(f->key);
        } else {
            // Every ancestor, nearest first, each once.
            std::set<std::tuple<std::string, std::string, int, int>> seen;
            std::vector<FileKey> todo = store_.predecessors(f->key);
            for (std::size_t i = 0; i < todo.size(); ++i) {
                const FileKey k = todo[i];
                if (!seen.insert({k.exp, k.diag, k.shot, k.edition}).second) continue;
                keys.push_back(k);
                // An ancestor not in the store is still listed but not expanded further.
                if (auto pf = store_.find(k))
                    for (const FileKey &next : store_.predecessors(pf->key)) todo.push_back(next);
            }
        }
        for (const FileKey &k : keys) {
            auto r = store_.find(k);
            // Keys missing from the store produce "not in DDB" lines.
            a.lines.push_back(line_of(r ? r->key : k, r ? &*r : nullptr));
        }
    }

    void remove(const Request &rq, const FileKey &key, Answer &a) {
        // Deletion needs the exact edition, plus a requester whose capability letters include 'd'.
        auto f = exact(key);
        if (!f) {
            a.r.user_err = code(6, 21);
            return;
        }
        auto letters = store_.capability(rq.ruid);
        if (!letters || letters->find('d') == std::string::npos) {
            a.r.user_err = code(6, 26);
            return;
        }
        store_.remove(f->key);
        a.r.msg = "DSF deleted";
    }

    Store &store_;
};

// ---------------------------------------------------------------- the wire

void sleep_ms(long ms) {
    // For example, 1500 ms becomes 1 s plus 500000000 ns. An interrupted sleep resumes with the
    // remaining time.
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

bool send_all(int fd, const std::uint8_t *data, std::size_t size, bool split) {
    // Split mode sends three pieces of ceil(size/3) bytes, e.g. 92 bytes as 31, 31 and 30, pausing
    // 100 ms between pieces but not after the last. Sizes under 3 go as one piece.
    std::size_t pieces = split && size >= 3 ? 3 : 1;
    std::size_t step = (size + pieces - 1) / pieces;
    for (std::size_t off = 0; off < size; off += step) {
        std::size_t n = std::min(step, size - off);
        std::size_t done = 0;
        while (done < n) {
            // MSG_NOSIGNAL keeps a vanished client from raising SIGPIPE. A zero or failed send
            // ends the whole call with false.
            ssize_t k = ::send(fd, data + off + done, n - done, MSG_NOSIGNAL);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return false;
            done += static_cast<std::size_t>(k);
        }
        if (split && off + n < size) sleep_ms(split_pause_ms);
    }
    return true;
}

class Server {
  public:
    // The server listens on loopback only. SO_REUSEADDR lets a restart bind the same port while
    // old connections linger. Port 0 makes the kernel choose, so getsockname reads back the real
    // port.
    Server(const Options &o, Store &store, Log &log) : o_(o), db_(store), log_(log) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        int one = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<std::uint16_t>(o.port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
            ::listen(listen_, 16) != 0)
            throw std::runtime_error("port " + std::to_string(o.port) + ": " +
                                     std::strerror(errno));
        socklen_t len = sizeof sa;
        getsockname(listen_, reinterpret_cast<sockaddr *>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
    ~Server() {
        for (int fd : held_) ::close(fd);
        ::close(listen_);
    }
    int port() const { return port_; }

    // Serves until a signal arrives.
    void run(Signals &signals) {
        for (;;) {
            // The poll set is rebuilt each round: index 0 is the listener, index 1 the signal
            // descriptor, and held connections follow from index 2.
            std::vector<pollfd> fds = {{listen_, POLLIN, 0}, {signals.fd(), POLLIN, 0}};
            for (int fd : held_) fds.push_back({fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
            // Any signal actually read stops the server. A read returning 0 means nothing was
            // pending.
            if ((fds[1].revents & POLLIN) && signals.next() != 0) return;
            for (std::size_t i = 2; i < fds.size(); ++i)
                if (fds[i].revents != 0) release(fds[i].fd);
            if (fds[0].revents & POLLIN) {
                int conn = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                // Connections are served one at a time, so a slow client delays the others. When
                // serve returns false, the connection now lives in held_ and must stay open.
                if (conn >= 0 && serve(conn)) ::close(conn);
            }
        }
    }

  private:
    // A connection left open by a fault mode ends when its client goes.
    void release(int fd) {
        char c;
        // Only a read that returns data keeps the connection (the byte is discarded). End of
        // stream or an error closes it and drops it from held_.
        if (::recv(fd, &c, 1, MSG_DONTWAIT) > 0) return;
        held_.erase(std::remove(held_.begin(), held_.end(), fd), held_.end());
        ::close(fd);
        log_.line("closed by client");
    }

    void hold(int conn) {
        held_.push_back(conn);
        log_.line("held");
    }

    bool read_request(int conn, std::uint8_t *buf) {
        timeval tv{request_wait_s, 0};
        // Without the timeout, a client sending fewer than request_size bytes would block the
        // single-threaded server. On timeout, recv fails and the loop ends.
        setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::size_t got = 0;
        while (got < request_size) {
            ssize_t n = ::recv(conn, buf + got, request_size - got, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        // A short request is logged with what arrived, and the caller closes the connection
        // without answering.
        if (got < request_size) {
            log_.line("short bytes=" + std::to_string(got) + " raw=" + hex(buf, got));
            return false;
        }
        return true;
    }

    bool send_record(int conn, const char *kind, const Response &r, std::size_t limit) {
        std::vector<std::uint8_t> b = encode(r);
        // limit truncates the encoded record for the short-ack and close-mid-answer modes.
        const std::size_t n = std::min(limit, b.size());
        log_.line(std::string(kind) + " bytes=" + std::to_string(n) + " raw=" + hex(b.data(), n) +
                  " " + describe(r));
        return send_all(conn, b.data(), n, o_.mode == Mode::split);
    }

    void send_lines(int conn, const std::vector<std::string> &lines, int lrec, std::size_t count) {
        std::vector<std::uint8_t> b;
        // Each line is padded or cut to lrec bytes, and an lrec of zero or less makes every line
        // empty. Positions past the answer's lines become "extra line N".
        const std::size_t width = lrec > 0 ? static_cast<std::size_t>(lrec) : 0;
        for (std::size_t i = 0; i < count; ++i) {
            std::string l = i < lines.size() ? lines[i] : "extra line " + std::to_string(i + 1);
            l.resize(width, ' ');
            b.insert(b.end(), l.begin(), l.end());
        }
        log_.line("lines count=" + std::to_string(count) + " bytes=" + std::to_string(b.size()) +
                  " raw=" + hex(b.data(), b.size()));
        // The send result is ignored because the exchange ends here either way.
        send_all(conn, b.data(), b.size(), o_.mode == Mode::split);
    }

    // One exchange; false when the connection stays open (held).
    bool serve(int conn) {
        std::uint8_t buf[request_size];
        // Returning true tells run to close the connection.
        if (!read_request(conn, buf)) return true;
        const Request rq = decode(buf);
        log_.line("request bytes=" + std::to_string(request_size) +
                  " raw=" + hex(buf, request_size) + " " + describe(rq));
        if (o_.mode == Mode::silent) {
            hold(conn);
            return false;
        }
        Response ack;
        ack.msg = "request received";
        // queue-full refuses with routine 1 error 5. garbage-ack puts the raw --count value into
        // the acknowledgement.
        if (o_.mode == Mode::queue_full) ack.user_err = code(1, 5);
        if (o_.mode == Mode::garbage_ack) ack.user_err = static_cast<std::int32_t>(o_.count);
        if (o_.mode == Mode::short_ack) {
            send_record(conn, "ack", ack, short_ack);
            hold(conn);
            return false;
        }
        // A failed acknowledgement ends the exchange; the connection is closed.
        if (!send_record(conn, "ack", ack, response_size)) return true;
        if (o_.mode == Mode::ack_only) {
            hold(conn);
            return false;
        }
        // The delay comes before any final response, including the queue-full one.
        if (o_.delay_ms > 0) sleep_ms(o_.delay_ms);
        if (o_.mode == Mode::queue_full) {
            // A final answer that a client must not read after the refusal.
            Response trap;
            trap.status = 1;
            trap.verification = 1;
            trap.quality = 2;
            trap.edition = 77;
            std::memcpy(trap.capability, "dqsx", 4);
            send_record(conn, "response", trap, response_size);
            return true;
        }
        Answer a = db_.answer(rq);
        // Only as many lines as the client's buffer takes are sent, but nrec reports all
        // available. With 5 lines and a buffer of 3, the response says 5 and 3 lines follow.
        std::size_t count = std::min<std::size_t>(
            a.lines.size(), rq.nrec > 0 ? static_cast<std::size_t>(rq.nrec) : 0);
        a.r.nrec = static_cast<std::int32_t>(a.lines.size());
        if (o_.mode == Mode::extra) {
            count = std::max<std::size_t>(a.lines.size(), rq.nrec > 0 ? rq.nrec : 0) + 2;
            a.r.nrec = static_cast<std::int32_t>(count);
        }
        if (o_.mode == Mode::bad_count) {
            // The response claims --count lines but sends none.
            a.r.nrec = static_cast<std::int32_t>(o_.count);
            count = 0;
        }
        if (o_.mode == Mode::close_mid) {
            // Only the first 50 bytes of the response go out, then the connection is closed.
            send_record(conn, "response", a.r, cut_answer);
            log_.line("closed mid-answer");
            return true;
        }
        if (!send_record(conn, "response", a.r, response_size)) return true;
        if (count > 0) send_lines(conn, a.lines, rq.lrec, count);
        return true;
    }

    const Options &o_;
    Database db_;
    Log &log_;
    int listen_ = -1;
    int port_ = 0;
    std::vector<int> held_;
};

int add_user(int argc, char **argv) {
    std::string db;
    std::vector<std::string> rest;
    parse_options(argc, argv, 2, {{"--db", [&](const char *v) { db = v; }}}, usage,
                  [&](const char *w) {
                      rest.emplace_back(w);
                      return true;
                  });
    // The user subcommand needs --db and exactly two further words: the uid and the letters.
    if (db.empty() || rest.size() != 2) usage();
    Store store(db);
    store.set_user(number_arg("UID", rest[0].c_str()), rest[1]);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    try {
        // The user subcommand is recognized before option parsing, since it takes its own
        // arguments.
        if (argc > 1 && std::string(argv[1]) == "user") return add_user(argc, argv);
        Options o;
        parse_options(
            argc, argv, 1,
            {{"--db", [&](const char *v) { o.db = v; }},
             {"--port", [&](const char *v) { o.port = number_arg("--port", v); }},
             {"--log", [&](const char *v) { o.log = v; }},
             {"--mode", [&](const char *v) { o.mode = parse_mode(v); }},
             {"--count", [&](const char *v) { o.count = number_arg("--count", v); }},
             {"--delay-ms", [&](const char *v) { o.delay_ms = number_arg("--delay-ms", v); }},
             {"--user", [&](const char *v) { o.users.push_back(parse_user(v)); }},
             {"--parent", [&](const char *v) { o.parent = number_arg("--parent", v); }}},
            usage);
        if (o.db.empty()) usage();
        // A negative port means --port was not given. The default then comes from the site
        // setting.
        if (o.port < 0) o.port = sfkit::site::ddb_port();
        if (o.port > 65535) usage();

        // Signals are blocked before die_with_parent runs. A SIGTERM raised there is then read
        // through the signalfd, and run returns at once instead of the process being killed.
        Signals signals;
        Log log(o.log);
        die_with_parent(o.parent);
        Store store(o.db);
        // Users given with --user are stored before serving begins.
        for (const auto &[uid, letters] : o.users) store.set_user(uid, letters);
        Server server(o, store, log);
        log.line("start port=" + std::to_string(server.port()) + " db=" + o.db);
        // "ready" is printed only once the socket listens, so whoever reads it can connect right
        // away.
        announce_ready("ready " + std::to_string(server.port()));
        server.run(signals);
        log.line("stop");
        return 0;
    } catch (const std::exception &e) {
        // Setup failures such as an unusable port or log end here with status 1.
        std::fprintf(stderr, "sfkit-ddbd: %s\n", e.what());
        return 1;
    }
}
