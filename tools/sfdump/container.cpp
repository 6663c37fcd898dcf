// Views through the container routines, on a shotfile opened by path or by
// name: the diagnostic header, the object table, an object's stored values
// and a parameter set's records.
#include "formats.hpp"
#include "source.hpp"

#include "sfkit/container.h"
#include "sfkit/read.h"
#include "sfkit/xfer.h"

#include <ctime>
#include <vector>

namespace sfdump {
namespace {

// Option id for the long-only --header option, a number outside the range of single characters so
// it stays distinct from the letters 'o' and 'p' that serve as the other two ids.
enum : int { HEADER = 300 };

// Each entry holds an id, a long name, an argument placeholder (nullptr when the option takes
// none), help text and a handler that stores the value into o.container and returns whether it was
// accepted.
const OptionSpec container_options[] = {
    {'o', "object", "NAME",
     "also print the stored values of object NAME, one per line (NAME[i] = value,\n"
     "i from 0)",
     [](Options &o, const char *a) {
         // Stored without any check; values_view looks the name up in the open shotfile and
         // reports it when absent.
         o.container.object = a;
         return true;
     }},
    {'p', "parameters", "SET",
     "also print the records of parameter set SET with their values (from 0)",
     [](Options &o, const char *a) {
         o.container.set = a;
         return true;
     }},
    {HEADER, "header", nullptr, "with --csv, the diagnostic header instead of the object table",
     [](Options &o, const char *) { return o.container.header = true; }},
};

// This group sets no rule between its options, so the empty string, meaning no error, is always
// returned.
std::string check_container(const Options &) {
    return {};
}

// ---- the diagnostic header -------------------------------------------------------------

void header_text(const Section &s, std::FILE *out) {
    // Fields print in stored order, names padded to 12 columns; created prints as the UTC text
    // with the raw seconds in parentheses, header and data get " bytes", and created_utc is
    // skipped because it is already folded into the created line.
    for (const auto &[name, value] : s.fields) {
        // The false flag is passed to shown for every field here; the object table passes it only
        // for format and dims.
        std::string v = shown(value, false);
        if (name == "created")
            v = shown(s.field("created_utc"), false) + " (" + v + ")";
        else if (name == "header" || name == "data")
            v += " bytes";
        else if (name == "created_utc")
            continue;
        std::fprintf(out, "%-12s%s\n", name.c_str(), v.c_str());
    }
}

} // namespace

int header_view(const Options &, const Source &src, Report &report) {
    const int sfid = src.sfid;
    int st = 0;
    char code[4] = "";
    // One status variable is shared by every call below and is neither reset nor checked, so each
    // field holds whatever its routine returned.
    sfr_di_diagcode(&st, sfid, code);
    const time_t created = sfr_di_ctime(&st, sfid);
    // Stays "?" when gmtime_r cannot convert the creation time, so the header still prints.
    char when[64] = "?";
    struct tm tm {};
    if (gmtime_r(&created, &tm) != nullptr)
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &tm);
    Section s("header", header_text);
    // This order is the print order in header_text and the field order in other output forms.
    s.fields = {
        {"file", Value::text(report.subject())},
        {"diagnostic", Value::text(code)},
        {"shot", Value::integer(sfr_di_shotnr(&st, sfid))},
        {"edition", Value::integer(sfr_errcode(&st, sfid, code))},
        {"version", Value::integer(sfr_di_version(&st, sfid))},
        {"level", Value::integer(sfr_di_level(&st, sfid))},
        {"experiment", Value::integer(sfr_di_experiment(&st, sfid))},
        {"created", Value::integer(sfr_di_ctime(&st, sfid))},
        {"created_utc", Value::text(when)},
        {"objects", Value::integer(sfr_di_numobjs(&st, sfid))},
        {"header", Value::integer(sfr_di_address(&st, sfid))},
        {"data", Value::integer(sfr_di_length(&st, sfid))},
    };
    // The view itself never fails once the shotfile is open, so 0 is returned.
    report.add(s);
    return 0;
}

namespace {

// ---- the object table ------------------------------------------------------------------

std::string dims(int sfid, const char *name, int type) {
    // Builds the size column from routines that depend on the object type; objects_view turns the
    // returned "-" into an empty value.
    int st = 0;
    char b[96];
    switch (type) {
    case SFKIT_OBJ_SIGNAL:
    case SFKIT_OBJ_SIG_GROUP: {
        // A signal's extents are joined with "x" up to its dimension count, capped at four:
        // dimension 2 with indices 1000 and 3 gives "1000x3", and dimension 0 or 1 gives the first
        // index alone.
        const int n = sfr_si_numdimension(&st, sfid, name);
        const int32_t ix[4] = {sfr_si_index1(&st, sfid, name), sfr_si_index2(&st, sfid, name),
                               sfr_si_index3(&st, sfid, name), sfr_si_index4(&st, sfid, name)};
        std::string s = std::to_string(ix[0]);
        for (int k = 1; k < n && k < 4; ++k) s += "x" + std::to_string(ix[k]);
        return s;
    }
    case SFKIT_OBJ_TIME_BASE:
        // A condensed time base is described by its number of bursts, for example "12 bursts"; any
        // other time base by its step count.
        if (sfr_dataformat(&st, sfid, name) == CONDENSED_TB)
            return std::to_string(sfr_tb_burstcount(&st, sfid, name)) + " bursts";
        return std::to_string(sfr_tb_nsteps(&st, sfid, name));
    case SFKIT_OBJ_AREA_BASE:
        // Three sizes and the step count, for example 4, 5, 1 and 200 give "4x5x1,200".
        std::snprintf(b, sizeof b, "%dx%dx%d,%d", sfr_ab_sizex(&st, sfid, name),
                      sfr_ab_sizey(&st, sfid, name), sfr_ab_sizez(&st, sfid, name),
                      sfr_ab_nsteps(&st, sfid, name));
        return b;
    case SFKIT_OBJ_QUALIFIER:
        return std::to_string(sfr_qu_maxsections(&st, sfid, name));
    case SFKIT_OBJ_LOC_TIMER:
        return std::to_string(sfr_lt_size(&st, sfid, name));
    // Other types fall back to the item count, for example "7 items", or "-" when that call leaves
    // a nonzero status.
    default: {
        const int items = sfr_items(&st, sfid, name);
        return st == 0 ? std::to_string(items) + " items" : "-";
    }
    }
}

// Tries relation slots 0 to 7; 65535 marks an empty slot and is skipped, and a related number
// whose name cannot be fetched is shown as "#" followed by the number.
Value relations(int sfid, const char *name) {
    std::vector<Value> out;
    for (int i = 0; i < 8; ++i) {
        int st = 0;
        char rel[9] = "";
        const uint16_t nr = sfr_rel(&st, sfid, name, i);
        if (nr == 65535) continue;
        out.push_back(Value::text(sfrw_getobjname(sfid, nr, rel) == 0 ? std::string(rel)
                                                                      : "#" + std::to_string(nr)));
    }
    return Value::list(std::move(out));
}

void table_text(const Section &s, std::FILE *out) {
    // The header and every row share one format string, so a column added to one must also be
    // added to the other.
    std::fprintf(out, "%4s  %-8s  %-10s  %-12s  %-14s  %6s  %-20s  %s\n", "nr", "name", "type",
                 "format", "dims", "status", "relations", "text");
    // Columns are read by position and follow the order of s.columns set in objects_view.
    for (const auto &r : s.rows) {
        std::string rel;
        // The relation names are joined with commas and no leading comma; an empty list prints as
        // "-".
        for (const Value &v : r[6].items) rel += (rel.empty() ? "" : ",") + v.s;
        std::fprintf(out, "%4s  %-8s  %-10s  %-12s  %-14s  %6s  %-20s  %s\n", shown(r[0]).c_str(),
                     r[1].s.c_str(), r[2].s.c_str(), shown(r[3], false).c_str(),
                     shown(r[4], false).c_str(), shown(r[5]).c_str(),
                     rel.empty() ? "-" : rel.c_str(), r[7].s.c_str());
    }
}

} // namespace

int objects_view(const Options &, const Source &src, Report &report) {
    const int sfid = src.sfid;
    Section s("objects", table_text);
    s.columns = {"nr", "name", "type", "format", "dims", "status", "relations", "text"};
    // Object numbers run from 1 to sfrw_numobjs minus one.
    const int n = sfrw_numobjs(sfid);
    for (int nr = 1; nr < n; ++nr) {
        int st = 0;
        char name[9] = "";
        uint16_t type = 0;
        // An object whose name and type cannot be read is left out, not shown as a gap.
        if (sfr_name_and_objtype(&st, sfid, nr, name, &type) != 0) continue;
        char text[65] = "";
        sfr_text(&st, sfid, name, text);
        const int format = sfr_dataformat(&st, sfid, name);
        // The format cell is empty when the status is nonzero after sfr_dataformat.
        const Value fmt = st == 0 ? Value::text(format_name(format)) : Value{};
        const std::string d = dims(sfid, name, type);
        // The eight cells must stay in the order of s.columns, because table_text and the other
        // outputs index them by position.
        s.rows.push_back({Value::integer(nr), Value::text(name), Value::text(type_name(type)), fmt,
                          d == "-" ? Value{} : Value::text(d),
                          Value::integer(sfr_status(&st, sfid, name)), relations(sfid, name),
                          Value::text(text)});
    }
    report.add(s);
    return 0;
}

namespace {

// ---- an object's stored values -----------------------------------------------------------

void values_text(const Section &s, std::FILE *out) {
    const std::string name = s.field("name").s;
    // Condensed time bases are the only rows with four columns (index, begin, count, step); every
    // other object has two (index, value).
    const bool bursts = s.columns.size() == 4;
    for (const auto &r : s.rows) {
        if (bursts)
            std::fprintf(out, "%s[%s] = begin %s count %s step %s\n", name.c_str(),
                         shown(r[0]).c_str(), shown(r[1]).c_str(), shown(r[2]).c_str(),
                         shown(r[3]).c_str());
        else
            std::fprintf(out, "%s[%s] = %s\n", name.c_str(), shown(r[0]).c_str(),
                         shown(r[1]).c_str());
    }
}

} // namespace

int values_view(const Options &o, const Source &src, Report &report) {
    const int sfid = src.sfid;
    // The name given with -o.
    const char *name = o.container.object->c_str();
    int st = 0;
    if (!sfrw_objexists(sfid, name)) return report.fail(std::string("no object ") + name);
    // An object with no data format leaves a nonzero status, and the message points to -p, since
    // parameter sets are read there instead.
    const int format = sfr_dataformat(&st, sfid, name);
    if (st != 0)
        return report.fail(std::string(name) +
                           ": object has no data format; try -p for parameter sets");
    Section s("values", values_text);
    s.columnar = true;
    s.fields = {{"name", Value::text(name)}, {"format", Value::text(format_name(format))}};
    if (format == CONDENSED_TB) {
        const int count = sfr_tb_burstcount(&st, sfid, name);
        // Sized at least one element so data() points to real storage even when the burst count is
        // zero; got is the number of records actually filled.
        std::vector<condtb> recs(static_cast<std::size_t>(count > 0 ? count : 1));
        const int got = sfr_tb_ctbvalues(&st, sfid, name, recs.data(), count);
        if (st != 0)
            return report.fail(std::string(name) + ": condensed records not readable (status " +
                               std::to_string(st) + ")");
        s.columns = {"index", "begin", "count", "step"};
        for (int i = 0; i < got; ++i) {
            const condtb &r = recs[static_cast<std::size_t>(i)];
            s.rows.push_back({Value::integer(i), Value::real64(r.begin), Value::count(r.count),
                              Value::real64(r.step)});
        }
        report.add(s);
        return 0;
    }
    // The conversion gives the display mode and the user type to convert into; len is the stored
    // size of one element.
    const Conversion c = conversion(format);
    const int len = dd_len(static_cast<uint32_t>(format));
    if (c.show == Show::none || len <= 0)
        return report.fail(std::string(name) + ": values of format " + format_name(format) +
                           " are not shown");
    const int32_t address = sfr_address(&st, sfid, name);
    const int32_t length = sfr_length(&st, sfid, name);
    // Both ends of the data area must lie inside the file before anything is transferred; negative
    // values are refused first so the unsigned casts cannot wrap.
    if (address < 0 || length < 0 || !is_address_legal(sfid, static_cast<uint32_t>(address)) ||
        !is_address_legal(sfid, static_cast<uint32_t>(address) + static_cast<uint32_t>(length)))
        return report.fail(std::string(name) + ": data area outside the file");
    // A trailing partial element is dropped: a length of 10 with 4-byte elements gives 2 values.
    const uint32_t count = static_cast<uint32_t>(length / len);
    // Text keeps its stored width; any other shown value takes an 8-byte slot in the buffer.
    const int width = c.show == Show::text ? len : 8;
    // Eight spare bytes beyond the converted elements.
    std::vector<unsigned char> buf(
        static_cast<std::size_t>(count) * static_cast<std::size_t>(width) + 8);
    // Converts count elements from the absolute file address into buf; any nonzero return makes
    // the whole view fail.
    if (dd_xfer(static_cast<uint32_t>(format), c.usertype, buf.data(), count,
                to_abs_addr(sfid, static_cast<uint32_t>(address)), 0) != 0)
        return report.fail(std::string(name) + ": conversion of " + format_name(format) +
                           " refused");
    s.columns = {"index", "value"};
    // Element i is decoded from slot i of the given width.
    for (uint32_t i = 0; i < count; ++i)
        s.rows.push_back({Value::integer(i), element(c, buf.data(), width, i)});
    report.add(s);
    return 0;
}

namespace {

// ---- a parameter set -----------------------------------------------------------------------

void parameters_text(const Section &s, std::FILE *out) {
    // Each record prints as set.parameter with its format, items, dimension and status, then min
    // and max lines only when a minimum was read, then one line per value.
    const std::string set = s.field("set").s;
    for (const auto &r : s.rows) {
        const std::string label = set + "." + r[0].s;
        std::fprintf(out, "%s  format %s  items %s  dimension %s  status %s\n", label.c_str(),
                     r[1].s.c_str(), shown(r[2]).c_str(), shown(r[3]).c_str(), shown(r[4]).c_str());
        if (r[5].kind != Value::Kind::none) {
            std::fprintf(out, "%s.min = %s\n", label.c_str(), shown(r[5]).c_str());
            std::fprintf(out, "%s.max = %s\n", label.c_str(), shown(r[6]).c_str());
        }
        for (std::size_t i = 0; i < r[7].items.size(); ++i)
            std::fprintf(out, "%s[%zu] = %s\n", label.c_str(), i, shown(r[7].items[i]).c_str());
    }
}

} // namespace

// Both parameter sets and devices are accepted as holding parameter records.
int parameters_view(const Options &o, const Source &src, Report &report) {
    const int sfid = src.sfid;
    const char *set = o.container.set->c_str();
    int st = 0;
    if (!sfrw_objexists(sfid, set)) return report.fail(std::string("no object ") + set);
    const int type = sfr_objtype(&st, sfid, set);
    if (type != SFKIT_OBJ_PARAM_SET && type != SFKIT_OBJ_DEVICE)
        return report.fail(std::string(set) + ": not a parameter set");
    Section s("parameters", parameters_text);
    s.fields = {{"set", Value::text(set)}};
    s.columns = {"parameter", "format", "items", "dimension", "status", "min", "max", "values"};
    // Collects the failures of single parameters so the others are still read.
    int rc = 0;
    const int items = sfr_items(&st, sfid, set);
    for (int k = 0; k < items; ++k) {
        char par[9] = "";
        // A record whose name cannot be read stops the walk; the rows already read are added first
        // so they still print.
        if (sfr_parname(&st, sfid, set, k, par) != 0) {
            // What was read is shown; the failure is told after it.
            report.add(s);
            return report.fail(std::string(set) + ": record " + std::to_string(k) +
                               " not readable (status " + std::to_string(st) + ")");
        }
        const int format = sfr_par_format(&st, sfid, set, par);
        const int n = sfr_par_items(&st, sfid, set, par);
        // Min, max and the values stay empty unless the format can be shown and the reads succeed.
        std::vector<Value> row = {Value::text(par),
                                  Value::text(format_name(format)),
                                  Value::integer(n),
                                  Value::integer(sfr_par_dimension(&st, sfid, set, par)),
                                  Value::integer(sfr_par_status(&st, sfid, set, par)),
                                  {},
                                  {},
                                  Value::list({})};
        const Conversion c = conversion(format);
        const int len = dd_len(static_cast<uint32_t>(format));
        if (c.show != Show::none && len > 0) {
            const bool text = c.show == Show::text;
            if (!text) {
                unsigned char mm[16];
                // Min and max come back as two 8-byte slots in the 16-byte buffer; a return of 2
                // is taken to mean both were delivered.
                if (sfr_par_minmax(&st, sfid, set, par, mm, static_cast<int>(c.usertype)) == 2) {
                    row[5] = element(c, mm, 8, 0);
                    row[6] = element(c, mm, 8, 1);
                }
            }
            // Strings are counted in strings of the stored length, a plain CHAR in characters.
            const int count = text && len == 1 ? (n > 0 ? 1 : 0) : n;
            // A plain CHAR of 12 items gives one string 12 wide; a string format with a stored
            // length of 8 and 3 items gives three strings 8 wide each; numbers use 8-byte slots.
            const int width = text ? (len == 1 ? n : len) : 8;
            // n times 8 plus n times the stored length, plus 8 spare bytes, covers both the
            // numeric and the text layout.
            std::vector<unsigned char> buf(
                static_cast<std::size_t>(n) * 8 +
                static_cast<std::size_t>(n) * static_cast<std::size_t>(len) + 8);
            sfr_par_values(&st, sfid, set, par, buf.data(), static_cast<int>(c.usertype), n, 0);
            // A failed read adds a message and an error code but keeps the row, with its values
            // left empty.
            if (st != 0)
                rc |= report.fail(std::string(set) + "." + par + ": values not readable (status " +
                                  std::to_string(st) + ")");
            else
                for (int i = 0; i < count; ++i)
                    row[7].items.push_back(element(c, buf.data(), width, i));
        }
        s.rows.push_back(std::move(row));
    }
    report.add(s);
    // Nonzero when any single parameter's values could not be read.
    return rc;
}

// The help heading, the options and the check that ties them together.
const OptionGroup container_group{"Through the container routines (FILE or a name)",
                                  container_options, check_container};

} // namespace sfdump
