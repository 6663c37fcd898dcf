// Views through the read routines, on a shotfile opened by name: an object's
// header as ddobjhdr delivers it, and the samples of a signal or of one
// channel of a group, raw or calibrated, with their times.
#include "formats.hpp"
#include "source.hpp"

#include "sfkit/errors.h"
#include "sfkit/read.h"
#include "sfkit/xfer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace sfdump {
namespace {

// Each entry gives the short letter, the long name, the argument's name (none for a flag), the
// help text and a parser that stores the argument in `Options::read`. A parser returns false when
// the argument does not parse. -r sets `calibrated` as well as `rates`, so rates always take the
// calibrated path.
const OptionSpec read_options[] = {
    {'H', "object-header", "NAME", "also print the header of object NAME as ddobjhdr delivers it",
     [](Options &o, const char *a) {
         o.read.object_header = a;
         return true;
     }},
    {'s', "signal", "NAME",
     "also print samples of signal NAME, one per line (NAME(k) = value, k\n"
     "from 1), or with -c of one channel of signal group NAME",
     [](Options &o, const char *a) {
         o.read.signal = a;
         return true;
     }},
    {'k', "samples", "K1:K2", "the samples of -s, from 1 and inclusive (default: all)",
     [](Options &o, const char *a) { return whole_numbers(a, ':', o.read.range); }},
    {'t', "type", "TYPE",
     "the user type of -s: 0 raw, 1 int, 2 float (default), 3 double,\n"
     "5 logical, 6 characters, 10 int64, 11 int16, 12-14 unsigned 16/32/64",
     [](Options &o, const char *a) { return whole_number(a, o.read.type); }},
    {'c', "channel", "I2,I3,I4", "the channel of -s in a signal group (indices from 1)",
     [](Options &o, const char *a) {
         // The channel is stored only when all three indices parse, so a malformed -c leaves
         // `o.read.channel` unset instead of half filled.
         std::array<int, 3> c{};
         if (!whole_numbers(a, ',', c)) return false;
         o.read.channel = c;
         return true;
     }},
    {'T', "times", nullptr, "with -s, each sample's time in seconds from its time base (ddtbase)",
     [](Options &o, const char *) { return o.read.timed = true; }},
    {'C', "calibrated", nullptr,
     "with -s, the samples calibrated into physical units (type 2 or 3)",
     [](Options &o, const char *) { return o.read.calibrated = true; }},
    {'r', "rates", nullptr, "with -s, calibrated with counts turned into counts per second",
     [](Options &o, const char *) { return o.read.calibrated = o.read.rates = true; }},
};

// Returns an empty string when the read options agree, otherwise the message to report. A shotfile
// named by operands, or a -S range (where each shot is opened by name), satisfies the first rule.
std::string check_read(const Options &o) {
    const bool any = o.read.object_header || o.read.signal;
    // The read routines' views need a handle: a shotfile opened by name.
    if (any && !o.by_name() && !o.shots.range)
        return "-H and -s read a shotfile named by EXP DIAG SHOT";
    // Because -r also sets `calibrated`, this rule refuses -r with any type other than 2 or 3 as
    // well.
    if (o.read.calibrated && o.read.type != 2 && o.read.type != 3)
        return "calibrated samples are of type 2 or 3";
    return {};
}

// ---- an object's header --------------------------------------------------------------------

void object_header_text(const Section &s, std::FILE *out) {
    // Reads back the fields by the names that `object_header_view` gave them. The type is shown
    // both as its number and as `type_name`. The list fields print through `shown` like the
    // scalars.
    const int type = static_cast<int>(s.field("type").i);
    std::fprintf(out, "header of %s\n", s.field("name").s.c_str());
    std::fprintf(out, "  type       %d (%s)\n", type, type_name(type));
    for (const char *f : {"level", "status", "error", "relations", "address", "length", "fields"})
        std::fprintf(out, "  %-11s%s\n", f, shown(s.field(f)).c_str());
    std::fprintf(out, "  text       %s\n", shown(s.field("text")).c_str());
}

// The message of a read routine's code names the routine ("Error by DDsignal ...").
int failed(const Report &report, int error) {
    // Returns what `Report::fail` returns (1), so a view can return the result directly as its
    // exit code.
    return report.fail(error_text(error));
}

// A failure to find an object: the message, and the names that come close.
int failed_on(const Report &report, int error, const Source &src, const char *name) {
    // The text of `near_names` is appended directly to the library's message, so both appear in
    // one failure line.
    return report.fail(error_text(error) + near_names(src.sfid, name));
}

} // namespace

// Requires `o.read.object_header` to be set. Returns 0 after adding one section, or 1 after
// reporting a failure.
int object_header_view(const Options &o, const Source &src, Report &report) {
    const char *name = o.read.object_header->c_str();
    int error = 0, image[SFKIT_OBJHDR_WORDS];
    char text[65] = {};
    // The 64 characters are filled with spaces and the 65th stays NUL, so the text is defined even
    // where `ddobjhdr` writes less. Trailing spaces are then trimmed; when all 64 are spaces,
    // `find_last_not_of` gives npos, npos + 1 wraps to 0, and the text becomes empty.
    std::memset(text, ' ', 64);
    if (ddobjhdr(&error, src.diaref, name, image, text) != 0)
        return failed_on(report, error, src, name);
    std::string t(text, 64);
    t.erase(t.find_last_not_of(' ') + 1);
    // Lists the header words in the half-open range [from, to) as integers. It is used for the
    // relations and for the type-specific words up to the end of the image.
    auto row = [&image](int from, int to) {
        std::vector<Value> r;
        for (int i = from; i < to; ++i) r.push_back(Value::integer(image[i]));
        return Value::list(std::move(r));
    };
    Section s("object_header", object_header_text);
    s.fields = {{"name", Value::text(name)},
                {"type", Value::integer(image[SFKIT_OBJHDR_TYPE])},
                {"type_name", Value::text(type_name(image[SFKIT_OBJHDR_TYPE]))},
                {"level", Value::integer(image[SFKIT_OBJHDR_LEVEL])},
                {"status", Value::integer(image[SFKIT_OBJHDR_STATUS])},
                {"error", Value::integer(image[SFKIT_OBJHDR_ERRCODE])},
                {"relations", row(SFKIT_OBJHDR_REL, SFKIT_OBJHDR_REL + SFKIT_OBJHDR_REL_COUNT)},
                {"address", Value::integer(image[SFKIT_OBJHDR_ADDRESS])},
                {"length", Value::integer(image[SFKIT_OBJHDR_LENGTH])},
                {"fields", row(SFKIT_OBJHDR_SPECIFIC, SFKIT_OBJHDR_WORDS)},
                {"text", Value::text(t)}};
    report.add(s);
    return 0;
}

namespace {

// ---- samples ------------------------------------------------------------------------------

// The times (seconds) of samples k1 .. k1 + n - 1 of `name`. A warning
// (times not relative to TS06) is told on standard error.
bool times(const Source &src, const Report &report, const char *name, int k1, long n,
           std::vector<double> &t) {
    int error = 0, leng = 0;
    // The vector holds at least one element, so `data()` points to storage even when n is 0. The
    // call asks for samples k1 to k1 + n - 1; for example, k1 = 5 and n = 3 ask for 5, 6 and 7.
    t.assign(static_cast<std::size_t>(std::max(n, 1L)), 0.0);
    ddtbase(&error, src.diaref, name, k1, static_cast<int>(k1 + n - 1), 3, static_cast<int>(n),
            t.data(), &leng);
    // Only a code that `xxsev` flags fails. Any other nonzero code is a warning, and the delivered
    // times are kept.
    if (error != 0 && xxsev(error)) {
        failed(report, error);
        return false;
    }
    if (error != 0) report.warn(std::string(name) + ": " + error_text(error));
    // Keeps only as many times as the routine says it delivered; a negative count keeps none.
    t.resize(static_cast<std::size_t>(std::max(leng, 0)));
    return true;
}

// Every samples section has a label. Only calibrated sections carry `calibration_steps` and
// `unit`. Three columns mean `add_times` put a time at r[1]; the sample number is always first and
// the value always last.
void samples_text(const Section &s, std::FILE *out) {
    const std::string label = s.field("label").s;
    if (s.field("calibration_steps").kind != Value::Kind::none) {
        const auto steps = s.field("calibration_steps").i;
        std::fprintf(out, "%s calibrated: %lld step%s, unit \"%s\"\n", label.c_str(),
                     static_cast<long long>(steps), steps == 1 ? "" : "s",
                     s.field("unit").s.c_str());
    }
    const bool timed = s.columns.size() == 3;
    for (const auto &r : s.rows) {
        if (timed) std::fprintf(out, "t = %-15.9g ", r[1].d);
        const Value &v = r.back();
        // Calibrated values are shown with a double's digits whatever their type.
        const std::string shown_value =
            v.kind == Value::Kind::real32 && s.field("calibration_steps").kind != Value::Kind::none
                ? shown(Value::real64(v.d))
                : shown(v);
        std::fprintf(out, "%s(%s) = %s\n", label.c_str(), shown(r[0]).c_str(), shown_value.c_str());
    }
}

// Adds the times to a section of samples k1 onwards when asked for.
bool add_times(const Options &o, const Source &src, const Report &report, const char *name, int k1,
               Section &s) {
    // Starts with two columns, so a section stays untimed when times were not asked for or there
    // are no rows. A failure to read the times has already been reported when this returns false.
    s.columns = {"sample", "value"};
    if (!o.read.timed || s.rows.empty()) return true;
    std::vector<double> t;
    if (!times(src, report, name, k1, static_cast<long>(s.rows.size()), t)) return false;
    s.columns = {"sample", "time", "value"};
    for (std::size_t i = 0; i < s.rows.size(); ++i)
        s.rows[i].insert(s.rows[i].begin() + 1, i < t.size() ? Value::real64(t[i]) : Value{});
    return true;
}

// For example, signal group G with -c 1,2,3 gives "G[1,2,3]"; without -c, the bare name.
std::string channel_label(const Options &o) {
    const std::string name = *o.read.signal;
    if (!o.read.channel) return name;
    const auto &c = *o.read.channel;
    return name + "[" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," +
           std::to_string(c[2]) + "]";
}

// Samples k1..k2 (k2 0: to the end) of a signal, or of one channel of a
// group, in the user type asked for.
int raw_samples(const Options &o, const Source &src, Report &report) {
    const char *name = o.read.signal->c_str();
    const int type = o.read.type, k1 = o.read.range[0];
    int k2 = o.read.range[1];
    int error = 0, kind = 0, dims[4] = {}, format = 0;
    char tname[9];
    if (ddsinfo(&error, src.diaref, name, &kind, tname, dims) != 0)
        return failed_on(report, error, src, name);
    if (ddobjval(&error, src.diaref, name, "DATAFORMAT", &format) != 0)
        return failed(report, error);
    // Bytes per stored sample, taken from the object's DATAFORMAT.
    const int stored = dd_len(static_cast<uint32_t>(format));
    if (k2 == 0) k2 = dims[0];
    // Room for what the read delivers: K2 is lowered to the last sample.
    const long n = std::max(0L, static_cast<long>(std::min(k2, dims[0])) - k1 + 1);
    // Checks that the header's claim of n samples of `stored` bytes fits the object's data area
    // before any buffer is sized from it.
    if (!claimed_in_file(src, report, name, n, stored)) return 1;
    // Types 0 and 6 keep the stored size per sample; the other types use their user length. `unit`
    // is also the step between samples in `buf`, and the buffer holds at least one byte.
    const long unit = type == 6 || type == 0 ? stored : dd_userlen(static_cast<uint32_t>(type));
    std::vector<unsigned char> buf(static_cast<std::size_t>(std::max(1L, n * std::max(unit, 1L))));
    // For type 6 the buffer length is counted in bytes, and `leng` below is divided back into
    // samples. For the other types both are sample counts.
    const int lbuf = static_cast<int>(type == 6 ? n * stored : n);
    int leng = 0;
    if (o.read.channel) {
        ddxtrsignal(&error, src.diaref, name, k1, k2, o.read.channel->data(), type, lbuf,
                    buf.data(), &leng);
    } else {
        ddsignal(&error, src.diaref, name, k1, k2, type, lbuf, buf.data(), &leng);
    }
    // Any nonzero code fails here, warnings included; the calibrated path keeps samples on a
    // warning.
    if (error != 0) return failed(report, error);
    const long count = type == 6 && stored > 0 ? leng / stored : leng;
    Section s("samples", samples_text);
    s.columnar = true;
    s.fields = {{"name", Value::text(name)}, {"label", Value::text(channel_label(o))}};
    if (o.read.channel) {
        std::vector<Value> c;
        for (int i : *o.read.channel) c.push_back(Value::integer(i));
        s.fields.emplace_back("channel", Value::list(std::move(c)));
    }
    for (long i = 0; i < count; ++i)
        s.rows.push_back({Value::integer(k1 + i), sample(type, stored, buf.data() + i * unit)});
    if (!add_times(o, src, report, name, k1, s)) return 1;
    report.add(s);
    return 0;
}

// Samples k1..k2 of a signal or of one channel of a group, calibrated (with
// rates, counts per second) as float or double, with their unit.
int calibrated_samples(const Options &o, const Source &src, Report &report) {
    const char *name = o.read.signal->c_str();
    const int type = o.read.type, k1 = o.read.range[0];
    int k2 = o.read.range[1];
    const bool rates = o.read.rates;
    int error = 0, kind = 0, dims[4] = {};
    char tname[9];
    if (ddsinfo(&error, src.diaref, name, &kind, tname, dims) != 0)
        return failed_on(report, error, src, name);
    if (k2 == 0) k2 = dims[0];
    const long n = std::max(0L, static_cast<long>(std::min(k2, dims[0])) - k1 + 1);
    int format = 0;
    if (ddobjval(&error, src.diaref, name, "DATAFORMAT", &format) != 0)
        return failed(report, error);
    if (!claimed_in_file(src, report, name, n, dd_len(static_cast<uint32_t>(format)))) return 1;
    // Doubles give room for either calibrated type. For type 2 the same storage is read back below
    // as consecutive floats.
    std::vector<double> buf(static_cast<std::size_t>(std::max(n, 1L)));
    char dim[13];
    // `dim` holds 12 spaces and a terminator, so the unit is defined even if the routine writes
    // none. It is trimmed to empty in that case.
    std::memset(dim, ' ', 12);
    dim[12] = '\0';
    int rlen = 0, ncal = 0;
    const int lbuf = static_cast<int>(n);
    if (o.read.channel) {
        (rates ? ddccxsig : ddcxsig)(&error, src.diaref, name, k1, k2, o.read.channel->data(), type,
                                     lbuf, buf.data(), &rlen, &ncal, dim);
    } else {
        (rates ? ddccsgnl : ddcsgnl)(&error, src.diaref, name, k1, k2, type, lbuf, buf.data(),
                                     &rlen, &ncal, dim);
    }
    // Only a code that `xxsev` flags fails; a warning is told and the calibrated samples are kept.
    if (error != 0 && xxsev(error)) return failed(report, error);
    if (error != 0) report.warn(std::string(name) + ": " + error_text(error));
    std::string unit(dim, 12);
    unit.erase(unit.find_last_not_of(' ') + 1);
    Section s("samples", samples_text);
    s.columnar = true;
    s.fields = {{"name", Value::text(name)},
                {"label", Value::text(channel_label(o))},
                {"calibration_steps", Value::integer(ncal)},
                {"unit", Value::text(unit)}};
    const auto *f = reinterpret_cast<const float *>(buf.data());
    // `rlen`, the count delivered, bounds the rows, not n.
    for (long i = 0; i < rlen; ++i)
        s.rows.push_back(
            {Value::integer(k1 + i),
             type == 2 ? Value::real32(f[i]) : Value::real64(buf[static_cast<std::size_t>(i)])});
    if (!add_times(o, src, report, name, k1, s)) return 1;
    report.add(s);
    return 0;
}

} // namespace

// -C and -r choose the calibrated read; otherwise the raw read uses the user type.
int samples_view(const Options &o, const Source &src, Report &report) {
    return o.read.calibrated ? calibrated_samples(o, src, report) : raw_samples(o, src, report);
}

// Pairs the heading of the help section with the option table and the checker that runs once all
// options are parsed.
const OptionGroup read_group{"Through the read routines (EXP DIAG SHOT only)", read_options,
                             check_read};

} // namespace sfdump
