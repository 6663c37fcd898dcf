// Announcements of a writer: its state to the diagnostic synchronisation
// service (wwonline, wwonline_exit, and the messages of the write open and
// close), a closed file to the diagnostic status service (wwannounce), and
// the host each synchronisation message goes to.
#include "write/online.hpp"

#include "common/text.hpp"
#include "net/rpc.hpp"
#include "site/names.hpp"
#include "net/tables.hpp"
#include "net/wait.hpp"
#include "site/paths.hpp"
#include "site/site.hpp"
#include "write/entry.hpp"

#include <sfkit/diagsync.h>
#include <sfkit/shotnr.h>
#include <sfkit/write.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

extern "C" {
SFKIT_API char wwonline_diagname[4] = "";
SFKIT_API int wwonline_uid = 0;
SFKIT_API int wwonline_pid = 0;
SFKIT_API int wwonline_lastshot = 0;
SFKIT_API int wwonline_exptype = 3;
SFKIT_API int DD_TRANSFER_RATE = 0;
}

namespace sfkit::write {

namespace {

namespace online_no = err::ww::online;
// Anything unforeseen (no memory for a name): WWonline has no row for it and
// reports WWclose's number of an undefined error.
constexpr std::uint8_t internal = err::ww::close::internal;

constexpr std::size_t exp_max = names::exp_max;
// The longest text of a status report's character fields (80 with the NUL).
constexpr std::size_t field_text_max = 79;
// Experiment classes of the synchronisation messages.
constexpr int class_official = 1, class_nvd = 2, class_other = 3;

std::int32_t now() {
    return static_cast<std::int32_t>(std::time(nullptr));
}

// The code of a state given to wwonline.
int state_code(int state) {
    switch (state) {
    case 1:
        return sync_code::announced;
    case 2:
        return sync_code::opened;
    case 3:
        return sync_code::finished;
    default:
        return state >= 49 && state <= 68 ? state : sync_code::ends;
    }
}

// The class of an experiment as wwonline reads it: the text, over its own
// length but at most the word's, is the beginning of "KYRD" or "NVD".
int online_class(std::string_view exp) {
    auto starts = [&](std::string_view word) {
        const std::size_t n = std::min(exp.size(), word.size());
        return exp.substr(0, n) == word.substr(0, n);
    };
    if (starts("KYRD")) return class_official;
    if (starts("NVD")) return class_nvd;
    return class_other;
}

// The experiment as wwonline keeps it: the given characters up to the first
// blank (or NUL), at most 8.
std::string_view experiment_word(std::string_view given) {
    given = text::until_nul(given.substr(0, exp_max));
    return given.substr(0, given.find(' '));
}

void online(Call &c, std::string_view exp, std::string_view diag, int state) {
    // The names go to the wait programs' command lines and the services' requests.
    const std::string_view word = experiment_word(exp);
    if (exp.size() < names::exp_min || exp.size() > exp_max || word.empty() ||
        !names::chars_ok(word))
        return c.fail(online_no::exp_length);
    if (!names::diag_ok(diag)) return c.fail(online_no::diag_length);

    std::unique_lock held(net::announcement_turns());
    text::copy_cstr(global_exp, sizeof global_exp, word);
    wwonline_uid = static_cast<int>(::getuid());
    wwonline_pid = static_cast<int>(::getpid());
    const std::string_view d = text::until_nul(diag);
    text::copy_cstr(global_diag, sizeof global_diag, d);
    text::copy_cstr(wwonline_diagname, sizeof wwonline_diagname, d);
    const std::string exp_upper = paths::upper(word);
    const std::string diag_upper = paths::upper(d);

    if (islevel0diag(diag_upper.c_str(), exp_upper.c_str()) == 1) return c.fail(online_no::level0);

    wwonline_lastshot = net::current_shot();
    const int typ = online_class(exp_upper);
    if (typ != class_other) wwonline_exptype = typ;
    const int shot = wwonline_lastshot;
    held.unlock();
    send_sync(diag_upper.c_str(), typ, state_code(state), shot, now());
}

} // namespace

std::string sync_host(const char *diag) {
    return net::announce_host(diag);
}

void send_sync(const char *diag, int typ, int code, int shot, std::int32_t datum) {
    const std::string host = sync_host(diag);
    zevurodiprog_1(host.c_str(), diag, typ, code, shot, datum, static_cast<int>(::getuid()),
                   static_cast<int>(::getpid()));
}

} // namespace sfkit::write

using namespace sfkit;
using namespace sfkit::write;

extern "C" {

SFKIT_API int wwonline_(int *error, const char *exp, const char *diag, int *state, int exp_l,
                        int diag_l) {
    return run(error, err::ww::Online, internal, [&](Call &c) {
        online(c, text::fortran(exp, exp_l), text::fortran(diag, diag_l), arg(state));
    });
}

SFKIT_API int wwonline(int *error, const char *exp, const char *diag, int state) {
    return wwonline_(error, exp, diag, &state, static_cast<int>(text::cstr(exp).size()),
                     static_cast<int>(text::cstr(diag).size()));
}

SFKIT_API void wwonline_exit(void) {
    try {
        char diag[sizeof wwonline_diagname];
        int exptype = 0, lastshot = 0, uid = 0, pid = 0;
        {
            std::lock_guard held(net::announcement_turns());
            std::memcpy(diag, wwonline_diagname, sizeof diag);
            exptype = wwonline_exptype;
            lastshot = wwonline_lastshot;
            uid = wwonline_uid;
            pid = wwonline_pid;
        }
        const std::string host = sync_host(diag);
        zevurodiprog_1(host.c_str(), diag, exptype, sync_code::ends, lastshot, now(), uid, pid);
    } catch (...) {
        // The process ends whether the message went or not.
    }
    std::exit(0);
}

SFKIT_API int wwannounce(int shotnr, const char *diag, int exp, int level, int edition,
                         int diag_status, unsigned int sf_size, int sf_limit, const char *prog_vers,
                         int compiled) {
    constexpr int no_client = -10, call_failed = -11;
    try {
        if (isTORANdomain() != 1) return 0;
        diagstat rec{};
        const std::int32_t date = now();
        rec.shotnr = static_cast<unsigned>(shotnr);
        net::put_field(rec.diag, text::cstr(diag));
        rec.uid = static_cast<int>(::getuid());
        rec.exp = exp;
        rec.level = level;
        rec.edition = edition;
        net::put_field(rec.hostname,
                       std::string_view(net::canonical_hostname()).substr(0, field_text_max));
        if (char *cwd = ::getcwd(nullptr, 0); cwd != nullptr) {
            net::put_field(rec.cwd, std::string_view(cwd).substr(0, field_text_max));
            std::free(cwd);
        }
        rec.diag_status = diag_status;
        rec.speed = DD_TRANSFER_RATE;
        rec.sf_size = sf_size;
        rec.sf_limit = sf_limit;
        net::put_field(rec.prog_vers, text::cstr(prog_vers).substr(0, field_text_max));
        rec.date = date;
        rec.compiled = compiled;

        const std::string host = site::status_host();
        net::Client client(host, SFKIT_DIAGSTAT_PROG, 1);
        if (!client) return no_client;
        const int *answer = diagstat_1(&rec, client.get());
        if (answer == nullptr) {
            client.print_call_error(host);
            return call_failed;
        }
        return *answer;
    } catch (...) {
        return no_client;
    }
}

SFKIT_API const char *zevurodidiag_to_host(const char *diag) {
    static thread_local std::string host;
    try {
        host = sync_host(diag);
    } catch (...) {
        host.clear();
    }
    return host.c_str();
}

} // extern "C"
