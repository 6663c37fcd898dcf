// What the site holds for a diagnostic, found from the path layouts of the
// cache and the archive and from the edition control files, without opening
// a shotfile: the editions of a shot with their states (--editions), the shots
// present in a range (--present), the diagnostic's last shot present and the
// experiment's last shot from the shot-number service (--last).
#include "source.hpp"

#include "sfkit/container.h"
#include "sfkit/diagsync.h"
#include "sfkit/edition.h"
#include "sfkit/errors.h"
#include "sfkit/shotnr.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace sfdump {
namespace {

namespace fs = std::filesystem;

// Ids of the long-only options, 400 to 402, kept outside the range of single characters.
enum : int { EDITIONS = 400, PRESENT, LAST };
// The highest five-digit shot number, the upper end of the scan used for --last.
constexpr int max_shot = 99999;

const OptionSpec discover_options[] = {
    {EDITIONS, "editions", nullptr,
     "the editions of shot SHOT in the cache and the archive, with their\n"
     "states from the edition control file (no shotfile is opened)",
     [](Options &o, const char *) { return o.discover.editions = true; }},
    {PRESENT, "present", "A:B",
     "the shots A to B of EXP DIAG present in the cache or the archive,\n"
     "with their editions (SHOT may be left out)",
     [](Options &o, const char *a) {
         std::array<int, 2> range{};
         // Refuses text that is not two whole numbers split by ':' and a range whose start lies
         // after its end.
         if (!whole_numbers(a, ':', range) || range[0] > range[1]) return false;
         o.discover.shots = range;
         return true;
     }},
    {LAST, "last", nullptr,
     "the last shot of EXP DIAG present in the cache or the archive, and the\n"
     "experiment's last shot from the shot-number service",
     [](Options &o, const char *) { return o.discover.last = true; }},
};

std::string check_discover(const Options &o) {
    // With none of the discovery options given, no operand rule applies.
    if (!o.discover.wanted()) return {};
    if (o.operands.size() < 2 || o.operands.size() > 4)
        return "--editions, --present and --last take EXP DIAG [SHOT]";
    // --editions needs the shot as the third operand; the other two views leave it optional.
    if (o.discover.editions && o.operands.size() < 3) return "--editions needs EXP DIAG SHOT";
    return {};
}

// An environment variable that is unset or empty falls back to the given value.
std::string setting(const char *name, const char *fallback) {
    const char *v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

std::string upper(std::string s) {
    // Each byte goes through unsigned char because toupper and tolower take only values
    // representable as unsigned char, or EOF.
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Zero-padded to width, for example digits(42, 5) gives "00042"; larger numbers are not truncated.
std::string digits(int v, int width) {
    char b[16];
    std::snprintf(b, sizeof b, "%0*d", width, v);
    return b;
}

// Edition numbers of `name` among a folder's entries: "name" is 0, "name.N" N.
std::set<int> editions_in(const fs::path &folder, const std::string &name) {
    // A missing or unreadable folder ends the walk quietly, giving an empty set; for name "12345",
    // "12345" gives 0 and "12345.3" gives 3, while "12345." and "12345.x" are ignored.
    std::set<int> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string e = it->path().filename().string();
        if (e == name)
            out.insert(0);
        else if (e.size() > name.size() + 1 && e.compare(0, name.size() + 1, name + ".") == 0 &&
                 std::all_of(e.begin() + static_cast<long>(name.size()) + 1, e.end(),
                             [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            out.insert(std::atoi(e.c_str() + name.size() + 1));
    }
    return out;
}

// Experiment and diagnostic in upper case, the diagnostic's folder prefix (empty when none is
// known), and the archive cell root and cache folder, taken from the environment or from built-in
// defaults.
struct Names {
    std::string exp, diag, prefix, cell, cache;
};

Names names_of(const Options &o) {
    Names n{upper(o.operands[0]), upper(o.operands[1]), "", setting("SFKIT_CELL_ROOT", "/afs/site"),
            setting("SFKIT_CACHE_DIR", "/shotfiles")};
    const char *p = get_diagprefix(n.exp.c_str(), n.diag.c_str());
    n.prefix = p != nullptr ? p : "";
    return n;
}

// The level-1 and the classic archive folder of a shot, with the file name.
std::array<std::pair<fs::path, std::string>, 2> folders(const Names &n, int shot) {
    // Shot 12345 maps to shots/1234/PREFIX/DIAG with file "12345" in the level-1 layout, and to
    // shotfiles/DIAG/12 with file "345" in the classic layout.
    const fs::path u = fs::path(n.cell) / "u" / lower(n.exp);
    return {{{u / "shots" / digits(shot / 10, 4) / n.prefix / n.diag, digits(shot, 5)},
             {u / "shotfiles" / n.diag / digits(shot / 1000, 2), digits(shot % 1000, 3)}}};
}

void editions_text(const Section &s, std::FILE *out) {
    std::fprintf(out, "\nEditions:\n%8s  %-12s  %s\n", "edition", "state", "where");
    for (const auto &r : s.rows)
        std::fprintf(out, "%8s  %-12s  %s\n", shown(r[0]).c_str(), r[1].s.c_str(), r[2].s.c_str());
    // An empty table still prints its header, followed by "(none)".
    if (s.rows.empty()) std::fprintf(out, "(none)\n");
}

int editions_view(const Options &o, Report &report) {
    const Names n = names_of(o);
    int shot = 0;
    whole_number(o.operands[2].c_str(), shot);
    std::map<int, std::string> where;
    int last = -1, work = -1;
    bool control = false;
    // Editions found in either archive folder are marked "archive"; the edition control file is
    // read from the first folder that has editions or an ed_cntl file, and last and work stay -1
    // when no such read succeeds.
    for (const auto &[folder, name] : folders(n, shot)) {
        const auto found = editions_in(folder, name);
        for (int e : found) where[e] += where[e].empty() ? "archive" : ",archive";
        if (!control && (!found.empty() || fs::exists(folder / "ed_cntl")))
            control = ed_info(folder.c_str(), name.c_str(), &last, &work) == 0;
    }
    // The cache keeps files under cache/EXP named DIAG followed by the five-digit shot, for
    // example ABC12345.2.
    for (int e : editions_in(fs::path(n.cache) / n.exp, n.diag + digits(shot, 5)))
        where[e] += where[e].empty() ? "cache" : ",cache";
    Section s("editions", editions_text);
    s.columns = {"edition", "state", "where"};
    // The map is ordered, so rows come out by ascending edition.
    for (const auto &[e, places] : where) {
        // With last 3 and work 4: edition 0 is plain, 1 and 2 closed, 3 last closed, 4 work, and 5
        // a relic; without a control file every edition above 0 counts as closed.
        const char *state = e == 0              ? "plain"
                            : e == last         ? "last closed"
                            : e > 0 && e < last ? "closed"
                            : e == work         ? "work"
                            : !control          ? "closed"
                                                : "relic";
        s.rows.push_back({Value::integer(e), Value::text(state), Value::text(places)});
    }
    report.add(s);
    return 0;
}

// shot -> (cache editions, archive editions) of the shots first..last.
std::map<int, std::pair<std::set<int>, std::set<int>>> present(const Names &n, int first,
                                                               int last) {
    std::map<int, std::pair<std::set<int>, std::set<int>>> out;
    // Entries outside first..last are dropped here, since the folder filters below only narrow the
    // scan to whole tens or thousands.
    auto note = [&](int shot, bool cache, int edition) {
        if (shot < first || shot > last) return;
        auto &p = out[shot];
        (cache ? p.first : p.second).insert(edition);
    };
    // A missing folder gives no entries and no error.
    auto scan = [](const fs::path &folder, auto &&each) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            each(it->path().filename().string());
    };
    // True only when the field is exactly len characters, all digits.
    auto number = [](const std::string &s, std::size_t from, std::size_t len, int &v) {
        if (s.size() < from + len) return false;
        for (std::size_t i = from; i < from + len; ++i)
            if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        v = std::atoi(s.substr(from, len).c_str());
        return true;
    };
    // "name" or "name.N" after a fixed-width shot field: the edition, or -1.
    auto suffix = [](const std::string &s, std::size_t at) {
        // With the shot field ending at 5: "12345" gives 0, "12345.2" gives 2, and "12345." or
        // "12345x" give -1.
        if (s.size() == at) return 0;
        if (s[at] != '.' || s.size() == at + 1) return -1;
        for (std::size_t i = at + 1; i < s.size(); ++i)
            if (!std::isdigit(static_cast<unsigned char>(s[i]))) return -1;
        return std::atoi(s.c_str() + at + 1);
    };
    scan(fs::path(n.cache) / n.exp, [&](const std::string &e) {
        int shot = 0;
        // The cache name starts with the diagnostic, then five shot digits, then the edition
        // suffix.
        if (e.compare(0, 3, n.diag) == 0 && number(e, 3, 5, shot) && suffix(e, 8) >= 0)
            note(shot, true, suffix(e, 8));
    });
    const fs::path u = fs::path(n.cell) / "u" / lower(n.exp);
    scan(u / "shots", [&](const std::string &tens) {
        int t = 0;
        // Tens folders are four digits, and those wholly outside the range are skipped without
        // being opened.
        if (tens.size() != 4 || !number(tens, 0, 4, t) || t < first / 10 || t > last / 10) return;
        scan(u / "shots" / tens / n.prefix / n.diag, [&](const std::string &e) {
            int shot = 0;
            if (number(e, 0, 5, shot) && suffix(e, 5) >= 0) note(shot, false, suffix(e, 5));
        });
    });
    scan(u / "shotfiles" / n.diag, [&](const std::string &th) {
        int t = 0;
        // Two-digit thousands folders; folder "12" with entry "345.2" gives shot 12345, edition 2.
        if (th.size() != 2 || !number(th, 0, 2, t) || t < first / 1000 || t > last / 1000) return;
        scan(u / "shotfiles" / n.diag / th, [&](const std::string &e) {
            int low = 0;
            if (number(e, 0, 3, low) && suffix(e, 3) >= 0)
                note(t * 1000 + low, false, suffix(e, 3));
        });
    });
    return out;
}

Value numbers(const std::set<int> &s) {
    std::vector<Value> v;
    for (int e : s) v.push_back(Value::integer(e));
    return Value::list(std::move(v));
}

std::string joined(const Value &list) {
    std::string t;
    for (const Value &v : list.items) t += (t.empty() ? "" : ",") + shown(v);
    // An empty list prints as "-".
    return t.empty() ? "-" : t;
}

void shots_text(const Section &s, std::FILE *out) {
    std::fprintf(out, "\nShots:\n%6s  %-16s  %s\n", "shot", "cache", "archive");
    for (const auto &r : s.rows)
        std::fprintf(out, "%6s  %-16s  %s\n", shown(r[0]).c_str(), joined(r[1]).c_str(),
                     joined(r[2]).c_str());
    if (s.rows.empty()) std::fprintf(out, "(none)\n");
}

int present_view(const Options &o, Report &report) {
    const Names n = names_of(o);
    Section s("present", shots_text);
    s.columns = {"shot", "cache", "archive"};
    // The range stored by --present; the map gives rows by ascending shot.
    for (const auto &[shot, p] : present(n, (*o.discover.shots)[0], (*o.discover.shots)[1]))
        s.rows.push_back({Value::integer(shot), numbers(p.first), numbers(p.second)});
    report.add(s);
    return 0;
}

void last_text(const Section &s, std::FILE *out) {
    std::fprintf(out, "\nLast shot:\n%-24s %s\n%-24s %s\n", "present (cache, archive)",
                 shown(s.field("present")).c_str(), "experiment",
                 shown(s.field("experiment")).c_str());
}

int last_view(const Options &o, Report &report) {
    const Names n = names_of(o);
    // Scans every shot from 1 to 99999; the largest key of the ordered map is the last shot
    // present, or empty when none is.
    const auto all = present(n, 1, max_shot);
    Section s("last", last_text);
    s.fields.push_back({"present", all.empty() ? Value{} : Value::integer(all.rbegin()->first)});
    int error = 0, shot = 0;
    ddlastshotnr(&error, &shot);
    // The experiment's last shot is left empty when the shot-number service reports an error.
    s.fields.push_back({"experiment", error == 0 ? Value::integer(shot) : Value{}});
    // The section is added before the warning so both values still print when the service fails.
    report.add(s);
    if (error != 0) {
        // The room of the message is the length of the text the buffer holds.
        std::string text(255, ' ');
        xxerrprt(-1, text.data(), error, 3, "");
        // Trailing blanks and newlines are cut; a message of only blanks becomes empty, because
        // npos plus one wraps to 0.
        text.resize(text.find_last_not_of(" \n") + 1);
        report.warn(text.c_str());
    }
    return 0;
}

} // namespace

const OptionGroup discover_group{"Discovery (without opening a shotfile)", discover_options,
                                 check_discover};

int discovery_run(const Options &o, Report &report) {
    // Names the run as EXP:DIAG in upper case, for example AUG:ABC.
    report.subject(upper(o.operands[0]) + ":" + upper(o.operands[1]));
    int rc = 0;
    // Views run in a fixed order (editions, present, last), and their return codes are OR-ed.
    if (o.discover.editions) rc |= editions_view(o, report);
    if (o.discover.shots) rc |= present_view(o, report);
    if (o.discover.last) rc |= last_view(o, report);
    // Called once, after all requested views have added their sections.
    report.finish();
    return rc;
}

} // namespace sfdump

namespace sfdump {
namespace {

// Edits (insertions, deletions, substitutions) that turn a into b.
std::size_t distance(const std::string &a, const std::string &b) {
    // Keeps a single row of the edit-distance table; diagonal holds the previous row's value one
    // column to the left, so "abc" against "abd" gives 1.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

} // namespace

// Returns a hint to append to a "no object" message, or empty when the name exists exactly or
// nothing is near it; names differing only in case come first, then names within two edits, and at
// most three are offered.
std::string near_names(int sfid, const std::string &name) {
    std::vector<std::string> same_letters, close;
    const int n = sfrw_numobjs(sfid);
    for (int nr = 1; nr < n; ++nr) {
        int st = 0;
        char object[9] = "";
        uint16_t type = 0;
        if (sfr_name_and_objtype(&st, sfid, nr, object, &type) != 0) continue;
        const std::string o = object;
        // An exact match means the name was not the problem, so no hint is given.
        if (o == name) return {};
        if (upper(o) == upper(name))
            same_letters.push_back(o);
        else if (distance(o, name) <= 2)
            close.push_back(o);
    }
    same_letters.insert(same_letters.end(), close.begin(), close.end());
    if (same_letters.empty()) return {};
    std::string hint = " (object names are case-sensitive; did you mean";
    for (std::size_t i = 0; i < same_letters.size() && i < 3; ++i)
        hint += (i ? " or '" : " '") + same_letters[i] + "'";
    return hint + "?)";
}

} // namespace sfdump
