// Calibration shots: the latest shot, not after a given one, for which a
// diagnostic has a shotfile, found by reading the archive's directories of
// either layout and remembered in a small process-wide cache.
#include "read/calshot.hpp"

#include "common/text.hpp"
#include "container/format.hpp"
#include "container/lookup.hpp"
#include "container/params.hpp"
#include "container/xfer.hpp"
#include "errors/report.hpp"
#include "read/entry.hpp"
#include "site/names.hpp"
#include "site/paths.hpp"

#include <sfkit/container.h>
#include <sfkit/diagsync.h>
#include <sfkit/read.h>

#include <dirent.h>

#include <algorithm>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>

namespace sfkit::read {
namespace {

// One remembered search: the calibration shot found for experiment and
// diagnostic, and the highest shot it was found for.
struct cshot_rec {
    char exp[9];
    char diag[4];
    std::int32_t calshot;
    std::int32_t highest;
    std::int32_t zero;
};
constexpr std::size_t max_cached = 16;
struct cshot_cache {
    std::int32_t count;
    cshot_rec rec[max_cached];
};
// Process-wide; it only grows, up to 16 records.
cshot_cache cshot_store;

constexpr std::size_t exp_room = 9, diag_room = 4, diag_len = 3;
constexpr std::string_view official = "kyrd";
// Directories of the new layout hold 10 shots, those of the old one 1000.
constexpr std::int32_t new_span = 10, old_span = 1000;
constexpr std::size_t min_entry = 3;
constexpr std::uint8_t no_diagname = err::dd::csgnl::ncalstep_or_lookup_or;

// An experiment names a directory: up to 8 name characters.
bool experiment_name(std::string_view exp) {
    return !exp.empty() && exp.size() <= names::exp_max && names::chars_ok(exp);
}

// The shot an entry of a directory stands for: its leading decimal number;
// nothing for names shorter than three characters or without one.
std::optional<std::int64_t> leading_number(std::string_view entry) {
    if (entry.size() < min_entry || entry[0] < '0' || entry[0] > '9') return std::nullopt;
    std::int64_t n = 0;
    for (char ch : entry) {
        if (ch < '0' || ch > '9') break;
        n = n * 10 + (ch - '0');
        if (n > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    }
    return n;
}

// The largest candidate not above `shot` in one directory, if it opens.
std::optional<std::int64_t> scan(const std::string &dir, std::int64_t base, std::int32_t shot) {
    DIR *dp = ::opendir(dir.c_str());
    if (dp == nullptr) return std::nullopt;
    std::optional<std::int64_t> best;
    while (const dirent *e = ::readdir(dp)) {
        auto n = leading_number(e->d_name);
        if (!n) continue;
        const std::int64_t cand = base + *n;
        if (cand <= shot && (!best || cand > *best)) best = cand;
    }
    if (::closedir(dp) != 0) std::perror(dir.c_str());
    return best;
}

bool same(const cshot_rec &r, std::string_view exp, std::string_view diag) {
    return exp == r.exp && diag == r.diag;
}

int find_calshot(std::string_view exp_arg, std::string_view diag_arg, std::int32_t shot,
                 std::int32_t *calshot) {
    put(calshot, 0);
    char exp_c[exp_room], diag_c[diag_room];
    xfer::to_cstring(exp_arg.data(), exp_arg.size(), exp_c, sizeof exp_c);
    xfer::to_cstring(diag_arg.data(), diag_arg.size(), diag_c, sizeof diag_c);
    // Both names end up in directory paths.
    if (!diagnostic_name(diag_c) || !experiment_name(exp_c)) return -1;
    const std::string prefix = get_diagprefix(exp_c, diag_c);
    const std::string exp = paths::lower(exp_c);
    const std::string_view diag = diag_c;

    // The cache is the process's: one look-up at a time (the scan of the
    // archive's directories is short).
    static std::mutex turns;
    std::lock_guard turn(turns);
    const std::span<cshot_rec> recs(cshot_store.rec, static_cast<std::size_t>(cshot_store.count));
    for (const cshot_rec &r : recs)
        if (same(r, exp, diag) && r.calshot <= shot && shot <= r.highest) {
            put(calshot, r.calshot);
            return 0;
        }
    const cshot_rec *bound = nullptr;
    for (const cshot_rec &r : recs)
        if (same(r, exp, diag) && r.highest < shot) {
            bound = &r;
            break;
        }

    const bool new_layout = shot != 0 && exp == official;
    const std::int32_t span = new_layout ? new_span : old_span;
    const std::int32_t top = shot / span, bottom = bound != nullptr ? bound->highest / span : 0;
    if (top < bottom && bound == nullptr) return -1;
    std::optional<std::int64_t> best;
    for (std::int32_t dir = top; dir >= bottom && !best; --dir) {
        if (new_layout)
            best = scan(paths::level1(exp, diag, dir * span, prefix).dir, 0, shot);
        else
            best = scan(paths::classic(exp, diag, dir * span).dir,
                        static_cast<std::int64_t>(dir) * span, shot);
    }
    const std::int32_t found = best               ? static_cast<std::int32_t>(*best)
                               : bound != nullptr ? bound->calshot
                                                  : 0;

    if (static_cast<std::size_t>(cshot_store.count) < max_cached) {
        auto it = std::find_if(recs.begin(), recs.end(), [&](const cshot_rec &r) {
            return same(r, exp, diag) && r.calshot == found;
        });
        if (it != recs.end()) {
            it->highest = shot;
        } else {
            cshot_rec &r = cshot_store.rec[cshot_store.count++];
            text::copy_cstr(r.exp, sizeof r.exp, exp);
            text::copy_cstr(r.diag, sizeof r.diag, diag);
            r.calshot = found;
            r.highest = shot;
            r.zero = 0;
        }
    }
    put(calshot, found);
    return 0;
}

// The three characters of a set's "DIAGNAME" parameter.
std::optional<std::string> diagname_of(int sfid, std::string_view paramset) {
    using namespace sfkit::container;
    auto set = header_by_name(sfid, paramset);
    if (!set || !holds_params(set->type())) return std::nullopt;
    ParamRecord rec{};
    if (find_param(*set, "DIAGNAME", rec) != status::ok || !is_char_class(rec.format) ||
        std::uint64_t{rec.items} * element_length(rec.format) < diag_len)
        return std::nullopt;
    char setname[oh::name_len + 1];
    copy_trimmed(setname, set->name());
    char text[diag_len] = {};
    int st = 0;
    sfr_par_values(&st, sfid, setname, "DIAGNAME", text, xfer::user::raw, diag_len, 0);
    if (st != status::ok) return std::nullopt;
    return std::string(text, diag_len);
}

} // namespace

bool diagnostic_name(std::string_view diag) {
    return names::diag_ok(diag) && names::name_of(diag).size() == diag_len;
}

int ddgetec(std::int32_t *lerr, descr::diag_descr &d, int sfid, std::string_view paramset) {
    auto diag = diagname_of(sfid, paramset);
    // A name read from a file reaches directory paths: three letters or digits only.
    if (!diag || !diagnostic_name(*diag)) {
        err::set(lerr, err::Pack::Read, err::dd::Csgnl, no_diagname);
        return -1;
    }
    std::int32_t cal = 0;
    if (find_calshot(d.exp, *diag, d.shotnr, &cal) != 0) return -1;
    if (cal == 0) return -2;
    text::copy_cstr(d.ec.exp, sizeof d.ec.exp, d.exp);
    text::copy_cstr(d.ec.diag, sizeof d.ec.diag, *diag);
    d.ec.shot = cal;
    return 0;
}

} // namespace sfkit::read

using namespace sfkit;
using namespace sfkit::read;

extern "C" {

SFKIT_API int ddcshotnr_(const char *exp, const char *diag, int *shot, int *calshot, int exp_len,
                         int diag_len) {
    try {
        return find_calshot(text::fortran(exp, exp_len), text::fortran(diag, diag_len), arg(shot),
                            calshot);
    } catch (...) {
        return -1;
    }
}

SFKIT_API int ddcshotnr(const char *exp, const char *diag, int shot, int *calshot) {
    try {
        return find_calshot(text::cstr(exp), text::cstr(diag), shot, calshot);
    } catch (...) {
        return -1;
    }
}

} // extern "C"
