// A signal (or one channel of a group) from a range of shots as one table:
// one row per shot with the edition read, the library's code (0: read) and
// the samples' count, minimum, maximum and mean; with --csv one row per
// sample instead. A shot that cannot be read keeps its row with its code and
// never stops the others.
#include "source.hpp"

#include "sfkit/errors.h"
#include "sfkit/read.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace sfdump {
namespace {

// Shot numbers of the site: 0 would wait for the next shot.
constexpr int first_shot = 1, last_shot = 99999;
// User type 3, which the -t help lists as double, so every shot is read into
// `std::vector<double>`.
constexpr int as_double = 3;

const OptionSpec shots_options[] = {
    {'S', "shots", "FIRST:LAST",
     "with -s NAME and the operands EXP DIAG: that signal (or channel, -c)\n"
     "from every shot FIRST to LAST, one row per shot: edition, status,\n"
     "samples, min, max, mean; with --csv every sample",
     [](Options &o, const char *a) {
         // The range is stored only when both numbers parse; its bounds are checked later in
         // `check_shots`.
         std::array<int, 2> r{};
         if (!whole_numbers(a, ':', r)) return false;
         o.shots.range = r;
         return true;
     }},
};

std::string check_shots(const Options &o) {
    if (!o.shots.range) return {};
    const auto [first, last] = *o.shots.range;
    // For example, 0:5 and 10:3 are both refused.
    if (first < first_shot || last > last_shot || first > last)
        return "-S takes shots FIRST:LAST from 1 to 99999";
    if (!o.read.signal) return "-S reads the signal named with -s";
    // A range of shots builds only its own table, so no other view may be asked for with it.
    if (o.read.object_header || o.resample.signals || o.container.object || o.container.set)
        return "-S goes with -s only";
    return {};
}

// Prints only the summary layout of eight columns, with r[7] as the message. The per-sample layout
// is built only for CSV, which is not written with this routine.
void shots_text(const Section &s, std::FILE *out) {
    std::fprintf(out, "%-7s %7s %11s %9s %15s %15s %15s\n", "shot", "edition", "status", "samples",
                 "min", "max", "mean");
    for (const auto &r : s.rows) {
        std::fprintf(out, "%-7s %7s %11s %9s", shown(r[0]).c_str(), shown(r[1]).c_str(),
                     shown(r[2]).c_str(), shown(r[3]).c_str());
        for (std::size_t i = 4; i < 7; ++i) std::fprintf(out, " %15s", shown(r[i]).c_str());
        if (r[2].i != 0) std::fprintf(out, "  %s", r[7].s.c_str());
        std::fprintf(out, "\n");
    }
}

// `edition` stays -1 when the diagnostic's header cannot be read. `status` holds the code of the
// open, of the signal's header read, or of the signal read, whichever failed or warned.
struct ShotRead {
    int edition = -1, status = 0;
    std::vector<double> values;
};

// One shot: opened, its signal read as doubles, closed.
ShotRead read_shot(const Options &o, int shot) {
    ShotRead r;
    const char *name = o.read.signal->c_str();
    int diaref = 0;
    char when[19] = "..................";
    // When the open fails, the code is returned with no samples and nothing to close.
    ddopen(&r.status, o.operands[0].c_str(), o.operands[1].c_str(), shot, 0, &diaref, when);
    if (r.status != 0) return r;
    int words[SFKIT_OBJHDR_WORDS] = {}, error = 0;
    char text[65] = "";
    std::memset(text, ' ', sizeof text - 1);
    // A failure to read the diagnostic's own header is ignored; it only leaves the edition at -1.
    if (ddobjhdr(&error, diaref, o.operands[1].c_str(), words, text) == 0)
        r.edition = words[SFKIT_OBJHDR_DIAG_EDITION];
    if (ddobjhdr(&r.status, diaref, name, words, text) == 0) {
        const int k1 = o.read.range[0];
        // The header's first index gives the signal's length. The upper bound is cut to that
        // length, and the buffer holds at least one value even for an empty range.
        const int n = std::max(words[SFKIT_OBJHDR_SIG_INDEX_1], 0);
        const int k2 = o.read.range[1] == 0 ? n : std::min(o.read.range[1], n);
        r.values.resize(static_cast<std::size_t>(std::max(k2 - k1 + 1, 1)));
        int leng = 0;
        const int room = static_cast<int>(r.values.size());
        if (o.read.channel)
            ddxtrsignal(&r.status, diaref, name, k1, k2, o.read.channel->data(), as_double, room,
                        r.values.data(), &leng);
        else
            ddsignal(&r.status, diaref, name, k1, k2, as_double, room, r.values.data(), &leng);
        // A warning leaves the samples delivered; an error none.
        r.values.resize(r.status != 0 && xxsev(r.status) ? 0 : std::clamp(leng, 0, room));
    }
    // Every shot opened is closed, whatever the read gave. A failure to close does not change the
    // shot's row.
    int close_error = 0;
    ddclose(&close_error, diaref);
    return r;
}

} // namespace

// Reads each shot in turn, adds a single section and ends the output itself, so its return value
// is the result of `finish`.
int shots_view(const Options &o, Report &report) {
    const auto [first, last] = *o.shots.range;
    report.subject(o.operands[0] + ":" + o.operands[1] + " shots " + std::to_string(first) +
                   " to " + std::to_string(last));
    const bool per_sample = o.format == Format::csv;
    Section s("shots", shots_text);
    s.fields = {{"signal", Value::text(*o.read.signal)}};
    s.columns = per_sample
                    ? std::vector<std::string>{"shot", "edition", "status", "sample", "value"}
                    : std::vector<std::string>{"shot", "edition", "status", "samples",
                                               "min",  "max",     "mean",   "message"};
    for (int shot = first; shot <= last; ++shot) {
        const ShotRead r = read_shot(o, shot);
        const Value head[] = {Value::integer(shot), Value::integer(r.edition),
                              Value::integer(r.status)};
        if (per_sample) {
            // A shot with no samples keeps one row in CSV, with an empty sample and value, so its
            // status still shows.
            if (r.values.empty()) s.rows.push_back({head[0], head[1], head[2], Value{}, Value{}});
            for (std::size_t k = 0; k < r.values.size(); ++k)
                s.rows.push_back({head[0], head[1], head[2],
                                  Value::integer(o.read.range[0] + static_cast<long>(k)),
                                  Value::real64(r.values[k])});
            continue;
        }
        std::vector<Value> row(head, head + 3);
        row.push_back(Value::integer(static_cast<int64_t>(r.values.size())));
        if (r.values.empty()) {
            row.insert(row.end(), {Value{}, Value{}, Value{}});
        } else {
            // For example, values 1, 2 and 6 give min 1, max 6 and mean 3. An empty shot gets
            // three empty values instead.
            const auto [lo, hi] = std::minmax_element(r.values.begin(), r.values.end());
            double sum = 0;
            for (double v : r.values) sum += v;
            row.insert(row.end(), {Value::real64(*lo), Value::real64(*hi),
                                   Value::real64(sum / static_cast<double>(r.values.size()))});
        }
        // The message is empty for status 0, so text output prints it only for rows with a code.
        row.push_back(Value::text(r.status != 0 ? error_text(r.status) : std::string()));
        s.rows.push_back(std::move(row));
    }
    report.add(s);
    return report.finish();
}

const OptionGroup shots_group{"A signal from a range of shots (EXP DIAG only)", shots_options,
                              check_shots};

} // namespace sfdump
