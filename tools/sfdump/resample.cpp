// Signals of one shotfile calibrated on one time axis (dddgetsig): a row per
// reference time, the time first.
#include "source.hpp"

#include "sfkit/errors.h"
#include "sfkit/xfer.h"
#include "sfkit/read.h"

#include <algorithm>
#include <vector>

namespace sfdump {
namespace {

// -W parses two reals into `o.resample.window`, which is passed as the time window to `dddgetsig`.
const OptionSpec resample_options[] = {
    {'R', "resample", "A,B,..",
     "also print signals A, B, ... calibrated on one time axis, one row\n"
     "per time: that of A, or with -B that of another diagnostic",
     [](Options &o, const char *a) {
         o.resample.signals = a;
         return true;
     }},
    {'B', "timebase", "TB",
     "with -R, the reference time base: DIAG or DIAG:NAME of the same shot\n"
     "of experiment KYRD, or CTB for the range common to both",
     [](Options &o, const char *a) {
         o.resample.timebase = a;
         return true;
     }},
    {'W', "window", "T1:T2", "with -R, the time window in seconds (default: all)",
     [](Options &o, const char *a) { return real_pair(a, o.resample.window); }},
};

// Checks only when -R is given. Unlike -H and -s, a -S range does not satisfy the rule; only EXP
// DIAG SHOT operands do.
std::string check_resample(const Options &o) {
    if (!o.resample.signals) return {};
    if (!o.by_name()) return "-R reads a shotfile named by EXP DIAG SHOT";
    if (o.resample.signals->empty()) return "-R needs signal names";
    return {};
}

void resampled_text(const Section &s, std::FILE *out) {
    const auto &units = s.field("units").items;
    // The time column comes first, so column i pairs with units[i - 1]; a missing unit gives empty
    // brackets.
    std::fprintf(out, "%-15s", "t [s]");
    for (std::size_t i = 1; i < s.columns.size(); ++i)
        std::fprintf(
            out, " %15s",
            (s.columns[i] + " [" + (i - 1 < units.size() ? units[i - 1].s : "") + "]").c_str());
    std::fprintf(out, "\n");
    for (const auto &r : s.rows) {
        std::fprintf(out, "%-15.9g", r[0].d);
        for (std::size_t i = 1; i < r.size(); ++i) std::fprintf(out, " %15.9g", r[i].d);
        std::fprintf(out, "\n");
    }
}

// The loop runs while `from` is at most the size, so a trailing comma yields a trailing empty
// name. For example, "A,B" gives "A" and "B", and "A," gives "A" and "".
std::vector<std::string> split(const std::string &list) {
    std::vector<std::string> names;
    for (std::size_t from = 0; from <= list.size();) {
        const std::size_t comma = std::min(list.find(',', from), list.size());
        names.push_back(list.substr(from, comma - from));
        from = comma + 1;
    }
    return names;
}

} // namespace

int resampled_view(const Options &o, const Source &src, Report &report) {
    const std::vector<std::string> names = split(*o.resample.signals);
    // Room for the reference times: the first signal's samples, at least.
    int error = 0, kind = 0, dims[4] = {};
    char tname[9];
    // The code of `ddsinfo` is not reported. On failure `dims` stays zero, the file check is
    // skipped, and the room falls back to `least_room`.
    ddsinfo(&error, src.diaref, names[0].c_str(), &kind, tname, dims);
    int format = 0;
    if (error == 0 && ddobjval(&error, src.diaref, names[0].c_str(), "DATAFORMAT", &format) == 0 &&
        !claimed_in_file(src, report, names[0].c_str(), dims[0],
                         dd_len(static_cast<uint32_t>(format))))
        return 1;
    constexpr int least_room = 1 << 16;
    // The reference time base can differ from the first signal's, so the buffers are at least
    // 65536 samples long.
    const int room = std::max(dims[0], least_room);

    // Names are padded to a common width (at least 1) and concatenated into fixed-width slots. For
    // example, "A" and "BCD" give width 3 and "A  BCD".
    std::size_t width = 1;
    for (const std::string &n : names) width = std::max(width, n.size());
    std::string slots;
    for (std::string n : names) {
        n.resize(width, ' ');
        slots += n;
    }
    const int count = static_cast<int>(names.size());
    constexpr std::size_t unit_width = 12;
    // Twelve characters per signal, space-filled, for the routine to write each unit into its
    // slot.
    std::string units(unit_width * names.size(), ' ');
    // Signal i's values start at i * room in `data`, the layout indexed below.
    std::vector<double> time(static_cast<std::size_t>(room)),
        data(static_cast<std::size_t>(room) * names.size());
    // Goes in as the capacity of each buffer and comes back as the number of reference times
    // delivered.
    int length = room;
    error = 0;
    // Without -B, the shot's own diagnostic is the reference time base.
    const std::string reference = o.resample.timebase.value_or(src.diagnostic);
    dddgetsig(&error, src.experiment.c_str(), src.diagnostic.c_str(), src.shot, src.edition,
              slots.c_str(), o.resample.window[0], o.resample.window[1], reference.c_str(),
              time.data(), data.data(), &length, count, units.data());
    if (error != 0 && xxsev(error)) return report.fail(error_text(error));
    if (error != 0) report.warn(error_text(error));
    Section s("resampled", resampled_text);
    s.columnar = true;
    std::vector<Value> unit_list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string u = units.substr(i * unit_width, unit_width);
        // A unit slot may end in NUL or in spaces; both are cut off.
        u.erase(std::min(u.find('\0'), u.size()));
        u.erase(u.find_last_not_of(' ') + 1);
        unit_list.push_back(Value::text(u));
    }
    s.fields = {{"timebase", Value::text(reference)}, {"units", Value::list(unit_list)}};
    s.columns = {"time"};
    s.columns.insert(s.columns.end(), names.begin(), names.end());
    for (int k = 0; k < length; ++k) {
        std::vector<Value> row = {Value::real64(time[static_cast<std::size_t>(k)])};
        for (std::size_t i = 0; i < names.size(); ++i)
            row.push_back(Value::real64(
                data[i * static_cast<std::size_t>(room) + static_cast<std::size_t>(k)]));
        s.rows.push_back(std::move(row));
    }
    report.add(s);
    return 0;
}

const OptionGroup resample_group{"Signals on one time axis (EXP DIAG SHOT only)", resample_options,
                                 check_resample};

} // namespace sfdump
