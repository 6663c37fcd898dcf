// The records of the database stand-in, kept in an SQLite file so that they
// outlive the process: shotfiles, their predecessors and the users with their
// capability letters.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sfkit::sim::ddb {

// One shotfile of the database.
struct FileKey {
    std::string exp, diag; // upper case, without padding
    int shot = 0;
    int edition = 0;
};

struct FileRecord {
    FileKey key;
    int status = 0, verification = 0, quality = 0;
    int requester = 0;
};

// Thrown when SQLite fails; the server answers with a system error.
struct StoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Store {
  public:
    // Opens (and creates when absent) the database file.
    explicit Store(const std::string &path);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // The file itself, or with edition 0 its newest edition in the database.
    std::optional<FileRecord> find(const FileKey &key);
    // Every edition of a shot of one diagnostic, oldest first.
    std::vector<FileRecord> editions(const FileKey &key);
    // A new file with its direct predecessors, in one transaction.
    void insert(const FileRecord &record, const std::vector<FileKey> &predecessors);
    void set_status(const FileKey &key, int status);
    void set_quality(const FileKey &key, int quality);
    // Removes the file and the relations to its predecessors.
    void remove(const FileKey &key);
    // Direct predecessors and direct successors as stored.
    std::vector<FileKey> predecessors(const FileKey &key);
    std::vector<FileKey> successors(const FileKey &key);

    // Capability letters of a user; nothing for a user the database does not know.
    std::optional<std::string> capability(long uid);
    void set_user(long uid, const std::string &letters);

  private:
    class Statement;
    void exec(const char *sql);
    // Runs `steps` as one transaction, rolled back when they throw.
    template <class Steps> void transaction(Steps steps);
    // One integer column (?5) of a file.
    void change(const char *sql, const FileKey &k, int value);
    // The file keys that a query of one file (?1 to ?4) selects.
    std::vector<FileKey> keys(const char *sql, const FileKey &k);
    sqlite3 *db_ = nullptr;
};

} // namespace sfkit::sim::ddb
