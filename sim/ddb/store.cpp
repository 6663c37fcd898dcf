// SQLite storage of the database stand-in.
#include "ddb/store.hpp"

#include <stdexcept>

namespace sfkit::sim::ddb {

namespace {

// Each table has a composite primary key, so inserting the same exp, diag, shot and edition a
// second time fails in step() and throws StoreError. The predecessors key spans both ends, so a
// relation is stored only once. Because of IF NOT EXISTS, every open of an existing file can run
// this again without touching its rows.
constexpr const char *schema = R"sql(
CREATE TABLE IF NOT EXISTS shotfiles (
  exp TEXT NOT NULL, diag TEXT NOT NULL, shot INTEGER NOT NULL, edition INTEGER NOT NULL,
  status INTEGER NOT NULL, verification INTEGER NOT NULL, quality INTEGER NOT NULL,
  requester INTEGER NOT NULL,
  PRIMARY KEY (exp, diag, shot, edition));
CREATE TABLE IF NOT EXISTS predecessors (
  exp TEXT NOT NULL, diag TEXT NOT NULL, shot INTEGER NOT NULL, edition INTEGER NOT NULL,
  p_exp TEXT NOT NULL, p_diag TEXT NOT NULL, p_shot INTEGER NOT NULL, p_edition INTEGER NOT NULL,
  PRIMARY KEY (exp, diag, shot, edition, p_exp, p_diag, p_shot, p_edition));
CREATE TABLE IF NOT EXISTS users (uid INTEGER PRIMARY KEY, capability TEXT NOT NULL);
)sql";

// The order matters: record() reads columns 0 to 3 as the key and 4 to 7 as status, verification,
// quality and requester, so a change here needs the same change there.
constexpr const char *record_columns =
    "exp, diag, shot, edition, status, verification, quality, requester";

} // namespace

// A prepared statement, finalised on scope exit.
class Store::Statement {
  public:
    // A length of -1 makes SQLite read the SQL up to its terminating NUL. When preparing throws,
    // the destructor does not run.
    Statement(sqlite3 *db, const char *sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK)
            throw StoreError(std::string("prepare: ") + sqlite3_errmsg(db));
    }
    // Finalising here also ends a statement that was left before SQLITE_DONE, as find() does after
    // its one row.
    ~Statement() { sqlite3_finalize(st_); }
    // Copying is deleted so that no two objects ever finalise the same handle.
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &bind(int i, const std::string &v) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so `v` may die before step().
        check(sqlite3_bind_text(st_, i, v.c_str(), -1, SQLITE_TRANSIENT));
        return *this;
    }
    Statement &bind(int i, long v) {
        check(sqlite3_bind_int64(st_, i, v));
        return *this;
    }
    // Binds exp, diag, shot (and edition) from position `first` on.
    Statement &bind_key(int first, const FileKey &k, bool with_edition = true) {
        // With first = 1 the key fills ?1 to ?4. With first = 5, as for the predecessor in
        // insert(), it fills ?5 to ?8.
        bind(first, k.exp).bind(first + 1, k.diag).bind(first + 2, static_cast<long>(k.shot));
        if (with_edition) bind(first + 3, static_cast<long>(k.edition));
        return *this;
    }
    // True while there is a row.
    bool step() {
        // Statements that change rows are stepped once and their false result is ignored. Any
        // other code, such as a constraint violation on a duplicate key or SQLITE_BUSY once the
        // busy timeout has run out, throws.
        int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw StoreError(std::string("step: ") + sqlite3_errmsg(db_));
    }
    std::string text(int col) {
        // SQLite returns null for an SQL NULL; this maps it to "".
        const unsigned char *t = sqlite3_column_text(st_, col);
        return t != nullptr ? reinterpret_cast<const char *>(t) : "";
    }
    int integer(int col) { return sqlite3_column_int(st_, col); }
    // Reads four consecutive columns, so a query read through key(first) must select exp, diag,
    // shot and edition in that order from `first` on.
    FileKey key(int first) {
        return {text(first), text(first + 1), integer(first + 2), integer(first + 3)};
    }
    FileRecord record() { return {key(0), integer(4), integer(5), integer(6), integer(7)}; }

  private:
    void check(int rc) {
        if (rc != SQLITE_OK) throw StoreError(std::string("bind: ") + sqlite3_errmsg(db_));
    }
    sqlite3 *db_;
    sqlite3_stmt *st_ = nullptr;
};

// On failure sqlite3_open may still hand back a handle, which has to be closed here: the
// constructor throws, so ~Store never runs. A null handle means SQLite could not allocate one.
Store::Store(const std::string &path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
        std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw StoreError("cannot open " + path + ": " + why);
    }
    // Another connection's lock makes a statement wait up to 5000 ms before it fails with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 5000);
    exec(schema);
}

Store::~Store() {
    sqlite3_close(db_);
}

// Runs one or more statements separated by semicolons. The message is allocated by SQLite, so it
// is copied before sqlite3_free releases it.
void Store::exec(const char *sql) {
    char *msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        std::string why = msg != nullptr ? msg : "unknown error";
        sqlite3_free(msg);
        throw StoreError(why);
    }
}

// An edition of 0 makes `?4 = 0` true for every row, and the descending order keeps the highest
// edition. Example: with editions 1 and 2 of MAG 31415 stored, edition 0 gives 2, edition 1 gives
// 1, and edition 3 gives nothing.
std::optional<FileRecord> Store::find(const FileKey &k) {
    const std::string sql =
        std::string("SELECT ") + record_columns +
        " FROM shotfiles WHERE exp = ?1 AND diag = ?2 AND shot = ?3 AND (edition = ?4 OR ?4 = 0)"
        " ORDER BY edition DESC LIMIT 1";
    Statement st(db_, sql.c_str());
    st.bind_key(1, k);
    if (!st.step()) return std::nullopt;
    return st.record();
}

std::vector<FileRecord> Store::editions(const FileKey &k) {
    const std::string sql = std::string("SELECT ") + record_columns +
                            " FROM shotfiles WHERE exp = ?1 AND diag = ?2 AND shot = ?3"
                            " ORDER BY edition";
    Statement st(db_, sql.c_str());
    // Only ?1 to ?3 are bound, because this query has no ?4. An unknown shot yields an empty
    // vector.
    st.bind_key(1, k, false);
    std::vector<FileRecord> out;
    while (st.step()) out.push_back(st.record());
    return out;
}

void Store::insert(const FileRecord &r, const std::vector<FileKey> &predecessors) {
    // A duplicate file key makes the first step() throw, and the rollback leaves no relation rows
    // behind. INSERT OR IGNORE stores a predecessor listed twice only once instead of failing.
    transaction([&] {
        Statement st(db_, "INSERT INTO shotfiles VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        st.bind_key(1, r.key)
            .bind(5, static_cast<long>(r.status))
            .bind(6, static_cast<long>(r.verification))
            .bind(7, static_cast<long>(r.quality))
            .bind(8, static_cast<long>(r.requester));
        st.step();
        for (const FileKey &p : predecessors) {
            Statement rel(db_, "INSERT OR IGNORE INTO predecessors VALUES (?1, ?2, ?3, ?4, ?5, "
                               "?6, ?7, ?8)");
            rel.bind_key(1, r.key).bind_key(5, p);
            rel.step();
        }
    });
}

void Store::set_status(const FileKey &k, int status) {
    // The value is ?5 so that change() can bind the key at 1 to 4 as the other queries do. A key
    // that matches no row changes nothing and raises no error.
    change("UPDATE shotfiles SET status = ?5 WHERE exp = ?1 AND diag = ?2 AND shot = ?3 AND "
           "edition = ?4",
           k, status);
}

void Store::set_quality(const FileKey &k, int quality) {
    change("UPDATE shotfiles SET quality = ?5 WHERE exp = ?1 AND diag = ?2 AND shot = ?3 AND "
           "edition = ?4",
           k, quality);
}

void Store::change(const char *sql, const FileKey &k, int value) {
    Statement st(db_, sql);
    st.bind_key(1, k).bind(5, static_cast<long>(value));
    st.step();
}

void Store::remove(const FileKey &k) {
    // Only the relations in which this file is the successor are deleted. Rows that name it as the
    // predecessor of other files are kept.
    transaction([&] {
        for (const char *sql :
             {"DELETE FROM shotfiles WHERE exp = ?1 AND diag = ?2 AND shot = ?3 AND edition = ?4",
              "DELETE FROM predecessors WHERE exp = ?1 AND diag = ?2 AND shot = ?3 AND "
              "edition = ?4"}) {
            Statement st(db_, sql);
            st.bind_key(1, k);
            st.step();
        }
    });
}

// BEGIN, COMMIT and ROLLBACK go through exec(). Any exception from `steps` rolls back and is then
// rethrown to the caller.
template <class Steps> void Store::transaction(Steps steps) {
    exec("BEGIN");
    try {
        steps();
        exec("COMMIT");
    } catch (...) {
        exec("ROLLBACK");
        throw;
    }
}

// `sql` must take the key as ?1 to ?4 and select the four key columns in order from column 0.
std::vector<FileKey> Store::keys(const char *sql, const FileKey &k) {
    Statement st(db_, sql);
    st.bind_key(1, k);
    std::vector<FileKey> out;
    while (st.step()) out.push_back(st.key(0));
    return out;
}

std::vector<FileKey> Store::predecessors(const FileKey &k) {
    return keys("SELECT p_exp, p_diag, p_shot, p_edition FROM predecessors WHERE exp = ?1 AND "
                "diag = ?2 AND shot = ?3 AND edition = ?4 "
                "ORDER BY p_exp, p_diag, p_shot, p_edition",
                k);
}

std::vector<FileKey> Store::successors(const FileKey &k) {
    // Relations stored with predecessor edition 0 match every edition. Example: a file recorded
    // with predecessor MAG 31415 edition 0 is a successor of both edition 1 and edition 2.
    return keys("SELECT exp, diag, shot, edition FROM predecessors WHERE p_exp = ?1 AND "
                "p_diag = ?2 AND p_shot = ?3 AND (p_edition = ?4 OR p_edition = 0) "
                "ORDER BY exp, diag, shot, edition",
                k);
}

// An unknown uid gives nothing, while a stored empty string gives an engaged empty string.
std::optional<std::string> Store::capability(long uid) {
    Statement st(db_, "SELECT capability FROM users WHERE uid = ?1");
    st.bind(1, uid);
    if (!st.step()) return std::nullopt;
    return st.text(0);
}

void Store::set_user(long uid, const std::string &letters) {
    // The uid is the primary key, so this overwrites the letters of a known user.
    Statement st(db_, "INSERT OR REPLACE INTO users VALUES (?1, ?2)");
    st.bind(1, uid).bind(2, letters);
    st.step();
}

} // namespace sfkit::sim::ddb
