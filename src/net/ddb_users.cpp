// Login names and user ids of the database client, from the password entries.
#include "net/ddb.hpp"

#include "common/text.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace sfkit::net::ddb {
namespace {

// Only the uid and the login name survive a lookup; the name is copied into a std::string, so it
// stays valid after the lookup's buffer is gone.
struct Account {
    uid_t uid;
    std::string name;
};

// One password entry by name or by uid; nothing when there is none.
template <class Key, class Lookup> std::optional<Account> account(Key key, Lookup lookup) {
    // sysconf gives -1 or 0 when the system names no size; the lookup then starts from 4096 bytes.
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
    for (;;) {
        passwd pw{}, *found = nullptr;
        const int rc = lookup(key, &pw, buf.data(), buf.size(), &found);
        // ERANGE means the buffer was too small, so it is doubled and the lookup is retried: 4096,
        // 8192, and so on. Once the size reaches 1 << 20, a further ERANGE falls through to the
        // next test and yields nothing.
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        // Any other error, and a clean lookup with no entry (rc 0 but found null), both come out
        // as nothing.
        if (rc != 0 || found == nullptr) return std::nullopt;
        return Account{pw.pw_uid, pw.pw_name != nullptr ? pw.pw_name : ""};
    }
}

std::optional<Account> by_name(const std::string &name) {
    return account(name.c_str(), getpwnam_r);
}

std::optional<Account> by_uid(uid_t uid) {
    return account(uid, getpwuid_r);
}

} // namespace

// -1 when the effective uid has no password entry.
long effective_uid() {
    const auto a = by_uid(geteuid());
    return a ? static_cast<long>(a->uid) : -1;
}

} // namespace sfkit::net::ddb

using namespace sfkit::net::ddb;

extern "C" {

// An empty login name and an unknown one both set err to 1 and return 1, leaving *uid as it was.
SFKIT_API int ddbgetuid_num_(int *err, int *uid, const char *name, int name_len) {
    const std::string_view login = login_name(name, name_len);
    const auto a = login.empty() ? std::nullopt : by_name(std::string(login));
    if (!a) return *err = 1;
    *uid = static_cast<int>(a->uid);
    return *err = 0;
}

SFKIT_API int ddbgetnum_uid_(int *err, int *uid, char *name, int name_len) {
    const auto a = by_uid(static_cast<uid_t>(*uid));
    if (!a) return *err = 1;
    // A name_len of zero or less leaves no room, so nothing is written into name.
    const std::size_t room = name_len > 0 ? static_cast<std::size_t>(name_len) : 0;
    if (room > 0) sfkit::text::pad(std::span<char>(name, room), a->name);
    // The uid was found, but a login name longer than the field gives -1 in err and in the return.
    return *err = a->name.size() > room ? -1 : 0;
}

} // extern "C"
