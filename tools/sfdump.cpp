// sfdump: prints a shotfile's diagnostic header and object table, and on
// request the values of one object or the records of one parameter set. The
// shotfile is a path, or a name (experiment, diagnostic, shot, edition) that
// the library finds in the cache or the archive; a shotfile opened by name
// also shows an object's header and the samples of a signal or of one
// channel of a group as the read routines deliver them.
#include "sfkit/container.h"
#include "sfkit/errors.h"
#include "sfkit/read.h"
#include "sfkit/xfer.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Printed to standard output for -h, and to standard error before every exit with status 2 on a
// malformed or inconsistent command line.
const char *const usage_text =
    "usage: sfdump [-h] [-o NAME] [-p SET] FILE\n"
    "       sfdump [-h] [-o NAME] [-p SET] [-H NAME] [-s NAME [-k K1:K2] [-t TYPE]\n"
    "              [-c I2,I3,I4] [-T] [-C|-r]] [-R A,B,.. [-B TB] [-W T1:T2]]\n"
    "              EXP DIAG SHOT [EDITION]\n"
    "  Prints the diagnostic header and the object table of the shotfile FILE, or of\n"
    "  the shotfile of experiment EXP, diagnostic DIAG, shot SHOT and edition EDITION\n"
    "  (default 0: the newest closed edition), found in the cache or the archive.\n"
    "  -o NAME  also print the values of object NAME, one per line (NAME[i] = value)\n"
    "  -p SET   also print the records of parameter set SET with their values\n"
    "  With a shotfile named by EXP DIAG SHOT, through the read routines:\n"
    "  -H NAME  also print the header of object NAME as ddobjhdr delivers it\n"
    "  -s NAME  also print samples of signal NAME, one per line (NAME(k) = value),\n"
    "           or with -c of one channel of signal group NAME\n"
    "  -k K1:K2 the samples of -s, 1-based and inclusive (default: all)\n"
    "  -t TYPE  the user type of -s: 0 raw, 1 int, 2 float (default), 3 double,\n"
    "           5 logical, 6 characters, 10 int64, 11 int16, 12-14 unsigned 16/32/64\n"
    "  -c I2,I3,I4  the channel of -s in a signal group (1-based indices)\n"
    "  -T       with -s, each sample's time in seconds from its time base (ddtbase)\n"
    "  -C       with -s, the samples calibrated into physical units (type 2 or 3)\n"
    "  -r       with -s, calibrated with counts turned into counts per second\n"
    "  -R A,B,..  also print signals A, B, ... calibrated on one time axis, one row\n"
    "           per time: that of A, or with -B that of another diagnostic\n"
    "  -B TB    with -R, the reference time base: DIAG or DIAG:NAME of the same shot\n"
    "           of experiment KYRD, or CTB for the range common to both\n"
    "  -W T1:T2 with -R, the time window in seconds (default: all)\n"
    "  -h       this help\n";

// The message line of a packed error code, without surrounding blanks.
std::string text_of(int error) {
    char text[256];
    int unit = -1, ctrl = 0;
    // The two trailing ints are the character lengths of the text buffer and of the empty string,
    // passed by value after the pointer arguments as this Fortran-style routine takes them.
    xxerrprt_(&unit, text, &error, &ctrl, "", static_cast<int>(sizeof text), 0);
    // Takes the buffer's fixed width less one byte, then trims blanks and newlines at both ends.
    // An all-blank answer empties the string, because find_last_not_of gives npos and npos + 1
    // wraps to 0.
    std::string s(text, sizeof text - 1);
    s.erase(s.find_last_not_of(" \n") + 1);
    s.erase(0, s.find_first_not_of(" \n"));
    return s;
}

// A whole decimal integer argument.
bool number(const char *s, int *out) {
    // Rejects an empty argument (end == s), trailing characters ("12a"), a range error reported
    // through errno and anything outside int32. errno is cleared first because strtol sets it only
    // on failure.
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (end == s || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int>(v);
    return true;
}

// Stored codes the tool names; the library's own are numbers.
enum : int {
    // Object type codes, equal to their positions in type_name's table (SIGNAL 7 names index 7,
    // "SIGNAL").
    DIAGNOSTIC = 1,
    LIST = 2,
    DEVICE = 3,
    PARAM_SET = 4,
    MAP_FUNC = 5,
    SIG_GROUP = 6,
    SIGNAL = 7,
    TIME_BASE = 8,
    SF_LIST = 9,
    LOC_TIMER = 12,
    AREA_BASE = 13,
    QUALIFIER = 14,
};
// CONDENSED_TB equals format_name's index 12, and CHAR_CLASS is the low byte that marks a
// character format whose length dd_len reports.
enum : int { CONDENSED_TB = 12, CHAR_CLASS = 2, BYTE_CLASS = 1 };

const char *type_name(int t) {
    static const char *const names[] = {
        "?",         "DIAGNOSTIC", "LIST",      "DEVICE",  "PARAM_SET", "MAP_FUNC",
        "SIG_GROUP", "SIGNAL",     "TIME_BASE", "SF_LIST", "ALGORITHM", "UPDATE_SET",
        "LOC_TIMER", "AREA_BASE",  "QUALIFIER", "MODOBJ",  "EXTD_MAP"};
    // The table holds 17 entries, so only codes 1 to 16 are looked up; 0 and anything else print
    // "?".
    return t >= 1 && t <= 16 ? names[t] : "?";
}

std::string format_name(int f) {
    static const char *const names[] = {
        "-",          "BYTE",        "CHAR",         "SHORT_INT", "INTEGER",
        "IEEE_FLOAT", "IEEE_DOUBLE", "LOGICAL",      "CHAR_REAL", "U_SHORT",
        "IBM_REAL",   "IBM_DOUBLE",  "CONDENSED_TB", "LONGLONG",  "U_INTEGER",
        "U_LONGLONG"};
    // Codes 0 to 15 are named directly. A larger code whose low byte is CHAR_CLASS and that dd_len
    // gives a positive length prints as CHAR_<length>, for example CHAR_8 for a length of 8; any
    // other code prints as format_<code>.
    if (f >= 0 && f <= 15) return names[f];
    if ((f & 0xFF) == CHAR_CLASS && dd_len(static_cast<uint32_t>(f)) > 0)
        return "CHAR_" + std::to_string(dd_len(static_cast<uint32_t>(f)));
    return "format_" + std::to_string(f);
}

// How values of a stored format are shown: as 64-bit integers, unsigned
// 64-bit integers, doubles or strings; 0 when the tool does not convert them.
enum class Show { none, i64, u64, f32, f64, text };
// Pairs the display form with the user type that dd_xfer and sfr_par_values convert into; the
// numbers follow the -t list in the help (1 int, 2 float, 3 double, 6 characters, 10 int64, 14
// unsigned 64).
struct Conversion {
    Show show;
    uint32_t usertype;
};

Conversion conversion(int format) {
    switch (format) {
    // Formats 1 and 7 convert to user type 1 but share Show::i64; print_value tells them apart by
    // usertype and reads 4-byte elements for them.
    case 1:
    case 7:
        return {Show::i64, 1}; // BYTE, LOGICAL as 32-bit
    case 3:
    case 4:
    case 9:
    case 13:
        return {Show::i64, 10}; // integers as 64-bit
    case 14:
    case 15:
        return {Show::u64, 14};
    case 5:
        return {Show::f32, 2};
    case 6:
    case 8:
        return {Show::f64, 3};
    default:
        break;
    }
    // Character formats with a known length are shown as strings of that length; every other
    // format gets Show::none, which both callers treat as not shown.
    if ((format & 0xFF) == CHAR_CLASS && dd_len(static_cast<uint32_t>(format)) > 0)
        return {Show::text, 6};
    return {Show::none, 0};
}

// Prints element i of a converted buffer, as LABEL[i] = value or LABEL = value.
void print_value(const char *label, long i, const Conversion &c, const unsigned char *buf,
                 int width, bool index = true) {
    // The element stride depends on the conversion: 4 bytes for user type 1 and for floats, 8 for
    // the other numbers, `width` for strings. With index false the label stands alone, as for a
    // parameter's min and max.
    if (index)
        std::printf("%s[%ld] = ", label, i);
    else
        std::printf("%s = ", label);
    switch (c.show) {
    case Show::i64: {
        if (c.usertype == 1) {
            int32_t v;
            // memcpy into a local avoids a misaligned read; for i = 3 the int32 comes from bytes
            // 12 to 15.
            std::memcpy(&v, buf + 4 * i, 4);
            std::printf("%" PRId32 "\n", v);
        } else {
            int64_t v;
            std::memcpy(&v, buf + 8 * i, 8);
            std::printf("%" PRId64 "\n", v);
        }
        break;
    }
    case Show::u64: {
        uint64_t v;
        std::memcpy(&v, buf + 8 * i, 8);
        std::printf("%" PRIu64 "\n", v);
        break;
    }
    case Show::f32: {
        float v;
        std::memcpy(&v, buf + 4 * i, 4);
        std::printf("%.7g\n", static_cast<double>(v));
        break;
    }
    case Show::f64: {
        double v;
        std::memcpy(&v, buf + 8 * i, 8);
        std::printf("%.9g\n", v);
        break;
    }
    case Show::text: {
        std::string s(reinterpret_cast<const char *>(buf) + static_cast<long>(width) * i,
                      static_cast<std::size_t>(width));
        // A string ends at its first NUL and loses trailing blanks, so "AB  " followed by a NUL
        // prints as "AB".
        s = s.substr(0, s.find('\0'));
        s.erase(s.find_last_not_of(' ') + 1);
        std::printf("\"%s\"\n", s.c_str());
        break;
    }
    // Both callers skip Show::none before calling, so a label is never printed here without a
    // value.
    case Show::none:
        break;
    }
}

// Carries the name used in messages and the container id that every sfr_ and sfrw_ query below
// reads. fail writes one line to standard error and returns 1, so main can OR results into its
// exit status.
struct Dump {
    std::string path;
    int sfid = -1;

    int fail(const std::string &what) const {
        std::fprintf(stderr, "sfdump: %s: %s\n", path.c_str(), what.c_str());
        return 1;
    }

    // Builds the dims column. Signals and groups join their indices with "x" up to their dimension
    // count (2 dimensions of 8 and 3 give "8x3"); area bases print "x,y,z,steps" such as
    // "2x1x0,8"; other types show an item count, or "-" when sfr_items sets a status.
    std::string dims(const char *name, int type) const {
        int st = 0;
        char b[96];
        switch (type) {
        case SIGNAL:
        case SIG_GROUP: {
            int n = sfr_si_numdimension(&st, sfid, name);
            int32_t ix[4] = {sfr_si_index1(&st, sfid, name), sfr_si_index2(&st, sfid, name),
                             sfr_si_index3(&st, sfid, name), sfr_si_index4(&st, sfid, name)};
            std::string s = std::to_string(ix[0]);
            // The k < 4 bound keeps ix in range even if the reported dimension count is larger.
            for (int k = 1; k < n && k < 4; ++k) s += "x" + std::to_string(ix[k]);
            return s;
        }
        case TIME_BASE: {
            if (sfr_dataformat(&st, sfid, name) == CONDENSED_TB)
                return std::to_string(sfr_tb_burstcount(&st, sfid, name)) + " bursts";
            return std::to_string(sfr_tb_nsteps(&st, sfid, name));
        }
        case AREA_BASE:
            std::snprintf(b, sizeof b, "%dx%dx%d,%d", sfr_ab_sizex(&st, sfid, name),
                          sfr_ab_sizey(&st, sfid, name), sfr_ab_sizez(&st, sfid, name),
                          sfr_ab_nsteps(&st, sfid, name));
            return b;
        case QUALIFIER:
            return std::to_string(sfr_qu_maxsections(&st, sfid, name));
        case LOC_TIMER:
            return std::to_string(sfr_lt_size(&st, sfid, name));
        default: {
            int items = sfr_items(&st, sfid, name);
            return st == 0 ? std::to_string(items) + " items" : "-";
        }
        }
    }

    std::string relations(const char *name) const {
        std::string out;
        // Eight relation slots are asked in turn. 65535 marks an empty slot and is skipped; a
        // number whose name cannot be found prints as "#<number>", giving for example "TIME,#17".
        for (int i = 0; i < 8; ++i) {
            int st = 0;
            // Object names are at most eight characters, so nine bytes leave room for the
            // terminator.
            char rel[9] = "";
            uint16_t nr = sfr_rel(&st, sfid, name, i);
            if (nr == 65535) continue;
            if (!out.empty()) out += ",";
            if (sfrw_getobjname(sfid, nr, rel) == 0)
                out += rel;
            else
                out += "#" + std::to_string(nr);
        }
        return out.empty() ? "-" : out;
    }

    void header() const {
        int st = 0;
        char code[4] = "";
        sfr_di_diagcode(&st, sfid, code);
        // The creation time is shown in UTC; `when` stays "?" if gmtime_r cannot convert it.
        const time_t created = sfr_di_ctime(&st, sfid);
        char when[64] = "?";
        struct tm tm {};
        if (gmtime_r(&created, &tm) != nullptr)
            std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &tm);
        std::printf("file        %s\n", path.c_str());
        std::printf("diagnostic  %s\n", code);
        std::printf("shot        %d\n", sfr_di_shotnr(&st, sfid));
        std::printf("edition     %d\n", sfr_errcode(&st, sfid, code));
        std::printf("version     %d\n", sfr_di_version(&st, sfid));
        std::printf("level       %d\n", sfr_di_level(&st, sfid));
        std::printf("experiment  %d\n", sfr_di_experiment(&st, sfid));
        std::printf("created     %s (%d)\n", when, sfr_di_ctime(&st, sfid));
        std::printf("objects     %d\n", sfr_di_numobjs(&st, sfid));
        std::printf("header      %d bytes\n", sfr_di_address(&st, sfid));
        std::printf("data        %d bytes\n", sfr_di_length(&st, sfid));
    }

    void table() const {
        std::printf("\n%4s  %-8s  %-10s  %-12s  %-14s  %6s  %-20s  %s\n", "nr", "name", "type",
                    "format", "dims", "status", "relations", "text");
        const int n = sfrw_numobjs(sfid);
        // Numbering starts at 1, and an object whose name and type cannot be read is left out of
        // the table without a message.
        for (int nr = 1; nr < n; ++nr) {
            int st = 0;
            char name[9] = "";
            uint16_t type = 0;
            if (sfr_name_and_objtype(&st, sfid, nr, name, &type) != 0) continue;
            char text[65] = "";
            sfr_text(&st, sfid, name, text);
            int format = sfr_dataformat(&st, sfid, name);
            // The format column shows "-" when the format query leaves a status.
            std::string fmt = st == 0 ? format_name(format) : "-";
            std::printf("%4d  %-8s  %-10s  %-12s  %-14s  %6d  %-20s  %s\n", nr, name,
                        type_name(type), fmt.c_str(), dims(name, type).c_str(),
                        sfr_status(&st, sfid, name), relations(name).c_str(), text);
        }
    }

    // Prints one object's values. A condensed time base prints each record's begin, count and
    // step; any other shown format is copied from its data area through dd_xfer into the
    // conversion's user type and printed one element per line.
    int object_values(const char *name) const {
        int st = 0;
        if (!sfrw_objexists(sfid, name)) return fail(std::string("no object ") + name);
        int format = sfr_dataformat(&st, sfid, name);
        if (st != 0)
            return fail(std::string(name) +
                        ": object has no data format; try -p for parameter sets");
        if (format == CONDENSED_TB) {
            int count = sfr_tb_burstcount(&st, sfid, name);
            // The vector holds at least one record, so data() stays valid when the burst count is
            // 0 or negative.
            std::vector<condtb> recs(static_cast<std::size_t>(count > 0 ? count : 1));
            int got = sfr_tb_ctbvalues(&st, sfid, name, recs.data(), count);
            if (st != 0)
                return fail(std::string(name) + ": condensed records not readable (status " +
                            std::to_string(st) + ")");
            for (int i = 0; i < got; ++i)
                std::printf("%s[%d] = begin %.9g count %u step %.9g\n", name, i,
                            recs[static_cast<std::size_t>(i)].begin,
                            recs[static_cast<std::size_t>(i)].count,
                            recs[static_cast<std::size_t>(i)].step);
            return 0;
        }
        Conversion c = conversion(format);
        int len = dd_len(static_cast<uint32_t>(format));
        if (c.show == Show::none || len <= 0)
            return fail(std::string(name) + ": values of format " + format_name(format) +
                        " are not shown");
        const int32_t address = sfr_address(&st, sfid, name);
        const int32_t length = sfr_length(&st, sfid, name);
        // Negative values are refused before the unsigned casts, and both the start and the end of
        // the area must be legal addresses of the container.
        if (address < 0 || length < 0 || !is_address_legal(sfid, static_cast<uint32_t>(address)) ||
            !is_address_legal(sfid, static_cast<uint32_t>(address) + static_cast<uint32_t>(length)))
            return fail(std::string(name) + ": data area outside the file");
        // A data area of 32 bytes in a 4-byte format gives 8 values; any remainder of a partial
        // element is dropped.
        const uint32_t count = static_cast<uint32_t>(length / len);
        const int width = c.show == Show::text ? len : 8;
        // Each element gets 8 bytes (or the string length), enough for every numeric user type
        // here, plus 8 bytes of slack.
        std::vector<unsigned char> buf(
            static_cast<std::size_t>(count) * static_cast<std::size_t>(width) + 8);
        if (dd_xfer(static_cast<uint32_t>(format), c.usertype, buf.data(), count,
                    to_abs_addr(sfid, static_cast<uint32_t>(address)), 0) != 0)
            return fail(std::string(name) + ": conversion of " + format_name(format) + " refused");
        for (uint32_t i = 0; i < count; ++i) print_value(name, i, c, buf.data(), width);
        return 0;
    }

    // Accepts parameter sets and devices. For each record it prints name, format, item count,
    // dimension and status, then its min and max when sfr_par_minmax answers 2, then its values.
    // An unreadable record name ends the set with a failure; unreadable values only skip that
    // record.
    int parameter_set(const char *set) const {
        int st = 0;
        if (!sfrw_objexists(sfid, set)) return fail(std::string("no object ") + set);
        int type = sfr_objtype(&st, sfid, set);
        if (type != PARAM_SET && type != DEVICE)
            return fail(std::string(set) + ": not a parameter set");
        const int items = sfr_items(&st, sfid, set);
        for (int k = 0; k < items; ++k) {
            char par[9] = "";
            if (sfr_parname(&st, sfid, set, k, par) != 0)
                return fail(std::string(set) + ": record " + std::to_string(k) +
                            " not readable (status " + std::to_string(st) + ")");
            int format = sfr_par_format(&st, sfid, set, par);
            int n = sfr_par_items(&st, sfid, set, par);
            std::printf("%s.%s  format %s  items %d  dimension %d  status %d\n", set, par,
                        format_name(format).c_str(), n, sfr_par_dimension(&st, sfid, set, par),
                        sfr_par_status(&st, sfid, set, par));
            Conversion c = conversion(format);
            int len = dd_len(static_cast<uint32_t>(format));
            if (c.show == Show::none || len <= 0) continue;
            std::string label = std::string(set) + "." + par;
            const bool text = c.show == Show::text;
            if (!text) {
                unsigned char mm[16];
                if (sfr_par_minmax(&st, sfid, set, par, mm, static_cast<int>(c.usertype)) == 2) {
                    print_value((label + ".min").c_str(), 0, c, mm, 8, false);
                    print_value((label + ".max").c_str(), 1, c, mm, 8, false);
                }
            }
            // Strings are counted in strings of the stored length, a plain CHAR in characters.
            int count = text && len == 1 ? (n > 0 ? 1 : 0) : n;
            int width = text ? (len == 1 ? n : len) : 8;
            // Sized for n 8-byte numbers plus n elements of the stored length, which covers both
            // the numeric and the string reads, plus 8 bytes of slack.
            std::vector<unsigned char> buf(
                static_cast<std::size_t>(n) * 8 +
                static_cast<std::size_t>(n) * static_cast<std::size_t>(len) + 8);
            sfr_par_values(&st, sfid, set, par, buf.data(), static_cast<int>(c.usertype), n, 0);
            if (st != 0) {
                std::printf("%s: values not readable (status %d)\n", label.c_str(), st);
                continue;
            }
            for (int i = 0; i < count; ++i) print_value(label.c_str(), i, c, buf.data(), width);
        }
        return 0;
    }
};

// ---- views through the read routines (a shotfile opened by name) -------------------------

// "A:B" or "A,B,C": whole integers separated by `sep`, exactly `count` of them.
bool numbers(const char *s, char sep, int *out, int count) {
    // Needs exactly `count` fields: a separator must follow every field but the last and none may
    // follow the last. With count 2, "1:5" passes while "1" and "1:2:3" fail, and an empty field
    // fails in number().
    std::string text = s;
    for (int i = 0; i < count; ++i) {
        auto at = text.find(sep);
        if ((at == std::string::npos) != (i == count - 1)) return false;
        if (!number(text.substr(0, at).c_str(), &out[i])) return false;
        text = at == std::string::npos ? std::string() : text.substr(at + 1);
    }
    return true;
}

// Prints sample k of a buffer converted to user type `type`.
void print_sample(const std::string &label, long k, int type, int stored, const unsigned char *p) {
    // `p` points at one sample already converted to user type `type`. The lambda copies it into a
    // local of the wanted type, so the buffer's alignment does not matter.
    std::printf("%s(%ld) = ", label.c_str(), k);
    auto get = [p]<class T>(T v) {
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    switch (type) {
    case 0: // the stored element in host order, as its bytes
        std::printf("0x");
        // Raw samples print their stored bytes from the last to the first, so the stored bytes 34
        // 12 print as 0x1234.
        for (int b = stored - 1; b >= 0; --b) std::printf("%02x", p[b]);
        std::printf("\n");
        break;
    case 1:
    case 5:
        std::printf("%" PRId32 "\n", get(int32_t{}));
        break;
    case 2:
        std::printf("%.7g\n", static_cast<double>(get(float{})));
        break;
    case 3:
        std::printf("%.9g\n", get(double{}));
        break;
    case 6: {
        std::string t(reinterpret_cast<const char *>(p), static_cast<std::size_t>(stored));
        t = t.substr(0, t.find('\0'));
        t.erase(t.find_last_not_of(' ') + 1);
        std::printf("\"%s\"\n", t.c_str());
        break;
    }
    case 10:
        std::printf("%" PRId64 "\n", get(int64_t{}));
        break;
    case 11:
        std::printf("%d\n", get(int16_t{}));
        break;
    case 12:
        std::printf("%u\n", get(uint16_t{}));
        break;
    case 13:
        std::printf("%" PRIu32 "\n", get(uint32_t{}));
        break;
    // Type 14 and any other code not listed are read as unsigned 64-bit values.
    default:
        std::printf("%" PRIu64 "\n", get(uint64_t{}));
        break;
    }
}

// diaref is the ddopen_ handle and is 0 for a shotfile opened by path; main allows -H, -s and -R
// only with a shotfile named by EXP DIAG SHOT, so these methods always get a real handle.
struct ReadView {
    int diaref;
    const Dump &d;

    // The routine's own message names it ("Error by DDsignal ...").
    int fail(int error) const { return d.fail(text_of(error)); }

    int header(const char *name) const {
        int error = 0, image[26];
        char text[65] = {};
        // The text is blanked first, so trailing blanks can be trimmed from whatever ddobjhdr
        // leaves in its 64 characters.
        std::memset(text, ' ', 64);
        if (ddobjhdr(&error, diaref, name, image, text) != 0) return fail(error);
        std::string t(text, 64);
        t.erase(t.find_last_not_of(' ') + 1);
        // Joins image[from] up to image[to - 1]: row(4, 12) covers the eight relation slots.
        auto row = [&image](int from, int to) {
            std::string r;
            for (int i = from; i < to; ++i) r += (i > from ? " " : "") + std::to_string(image[i]);
            return r;
        };
        std::printf("header of %s\n", name);
        std::printf("  type       %d (%s)\n", image[0], type_name(image[0]));
        std::printf("  level      %d\n", image[1]);
        std::printf("  status     %d\n", image[2]);
        std::printf("  error      %d\n", image[3]);
        std::printf("  relations  %s\n", row(4, 12).c_str());
        std::printf("  address    %d\n", image[12]);
        std::printf("  length     %d\n", image[13]);
        std::printf("  fields     %s\n", row(14, 26).c_str());
        std::printf("  text       \"%s\"\n", t.c_str());
        return 0;
    }

    // The times (seconds) of samples k1 .. k1 + n - 1 of `name`. A warning
    // (times not relative to TS06) is told on standard error.
    bool times(const char *name, int k1, long n, std::vector<double> &t) const {
        int error = 0, leng = 0;
        // At least one element, so data() is valid even for n = 0. For k1 = 5 and n = 4 the times
        // of samples 5 to 8 are asked as doubles (type 3).
        t.assign(static_cast<std::size_t>(std::max(n, 1L)), 0.0);
        ddtbase(&error, diaref, name, k1, static_cast<int>(k1 + n - 1), 3, static_cast<int>(n),
                t.data(), &leng);
        // Only an error that xxsev marks as severe fails; any other code is reported as a warning
        // and the times are still used, trimmed to the length the routine returned.
        if (error != 0 && xxsev(error)) {
            fail(error);
            return false;
        }
        if (error != 0) std::fprintf(stderr, "sfdump: %s: %s\n", name, text_of(error).c_str());
        t.resize(static_cast<std::size_t>(std::max(leng, 0)));
        return true;
    }

    // Samples k1..k2 (k2 0: to the end) of a signal, or of one channel of a
    // group when `channel` is given, in user type `type`; with `timed`, each
    // with its time.
    int samples(const char *name, int k1, int k2, int type, const int *channel, bool timed) const {
        int error = 0, kind = 0, dims[4] = {}, format = 0;
        char tname[9];
        if (ddsinfo(&error, diaref, name, &kind, tname, dims) != 0) return fail(error);
        if (ddobjval(&error, diaref, name, "DATAFORMAT", &format) != 0) return fail(error);
        const int stored = dd_len(static_cast<uint32_t>(format));
        // dims[0] is the sample count, so k2 = 0 means up to the last sample. For k1 = 3 and 10
        // samples n is 8, and k2 = 50 still gives n = 8 because of the min.
        if (k2 == 0) k2 = dims[0];
        // Room for what the read delivers: K2 is lowered to the last sample.
        const long n = std::max(0L, static_cast<long>(std::min(k2, dims[0])) - k1 + 1);
        // Raw and character samples keep their stored size; other types take the user type's
        // length from dd_userlen.
        const long unit = type == 6 || type == 0 ? stored : dd_userlen(static_cast<uint32_t>(type));
        std::vector<unsigned char> buf(
            static_cast<std::size_t>(std::max(1L, n * std::max(unit, 1L))));
        // For characters the buffer length is given in characters (n times the stored length); for
        // the other types it is given in samples.
        const int lbuf = static_cast<int>(type == 6 ? n * stored : n);
        int leng = 0;
        std::string label = name;
        if (channel != nullptr) {
            ddxtrsignal(&error, diaref, name, k1, k2, channel, type, lbuf, buf.data(), &leng);
            if (error != 0) return fail(error);
            label += "[" + std::to_string(channel[0]) + "," + std::to_string(channel[1]) + "," +
                     std::to_string(channel[2]) + "]";
        } else {
            ddsignal(&error, diaref, name, k1, k2, type, lbuf, buf.data(), &leng);
            if (error != 0) return fail(error);
        }
        // For characters the returned length is in characters, so dividing by the stored length
        // gives the sample count.
        const long count = type == 6 && stored > 0 ? leng / stored : leng;
        std::vector<double> t;
        if (timed && count > 0 && !times(name, k1, count, t)) return 1;
        for (long i = 0; i < count; ++i) {
            if (timed && static_cast<std::size_t>(i) < t.size()) std::printf("t = %-15.9g ", t[i]);
            // Sample i sits i * unit bytes into the buffer and is labelled with its 1-based sample
            // number k1 + i.
            print_sample(label, k1 + i, type, stored, buf.data() + i * unit);
        }
        return 0;
    }

    // Samples k1..k2 of a signal or of one channel of a group, calibrated
    // (with `rates`, counts per second) as float or double, with their unit.
    int calibrated(const char *name, int k1, int k2, int type, const int *channel, bool timed,
                   bool rates) const {
        int error = 0, kind = 0, dims[4] = {};
        char tname[9];
        if (ddsinfo(&error, diaref, name, &kind, tname, dims) != 0) return fail(error);
        if (k2 == 0) k2 = dims[0];
        const long n = std::max(0L, static_cast<long>(std::min(k2, dims[0])) - k1 + 1);
        // One double per sample holds either user type: with type 2 the routine fills floats,
        // which are read back through `f` below.
        std::vector<double> buf(static_cast<std::size_t>(std::max(n, 1L)));
        char dim[13];
        // The 12-character unit field is blanked and terminated, so whatever the routine writes
        // can be trimmed.
        std::memset(dim, ' ', 12);
        dim[12] = '\0';
        int rlen = 0, ncal = 0;
        const int lbuf = static_cast<int>(n);
        std::string label = name;
        if (channel != nullptr) {
            (rates ? ddccxsig : ddcxsig)(&error, diaref, name, k1, k2, channel, type, lbuf,
                                         buf.data(), &rlen, &ncal, dim);
            label += "[" + std::to_string(channel[0]) + "," + std::to_string(channel[1]) + "," +
                     std::to_string(channel[2]) + "]";
        } else {
            (rates ? ddccsgnl : ddcsgnl)(&error, diaref, name, k1, k2, type, lbuf, buf.data(),
                                         &rlen, &ncal, dim);
        }
        if (error != 0 && xxsev(error)) return fail(error);
        if (error != 0) std::fprintf(stderr, "sfdump: %s: %s\n", name, text_of(error).c_str());
        std::string unit(dim, 12);
        unit.erase(unit.find_last_not_of(' ') + 1);
        std::printf("%s calibrated: %d step%s, unit \"%s\"\n", label.c_str(), ncal,
                    ncal == 1 ? "" : "s", unit.c_str());
        std::vector<double> t;
        if (timed && rlen > 0 && !times(name, k1, rlen, t)) return 1;
        const auto *f = reinterpret_cast<const float *>(buf.data());
        for (long i = 0; i < rlen; ++i) {
            if (timed && static_cast<std::size_t>(i) < t.size()) std::printf("t = %-15.9g ", t[i]);
            const double v =
                type == 2 ? static_cast<double>(f[i]) : buf[static_cast<std::size_t>(i)];
            std::printf("%s(%ld) = %.9g\n", label.c_str(), k1 + i, v);
        }
        return 0;
    }
};

// Signals of one shotfile calibrated on one time axis (dddgetsig): a row per
// reference time, the time first.
int resampled(const Dump &d, const char *exp, const char *diag, int shot, int edition,
              const std::string &list, const char *timebase, const double *window, int room) {
    // Splits the list at commas, keeping empty pieces: "A,,B" gives three names and a trailing
    // comma adds an empty last name. The `<=` bound makes the final piece run to the end of the
    // list.
    std::vector<std::string> names;
    for (std::size_t from = 0; from <= list.size();) {
        const std::size_t comma = std::min(list.find(',', from), list.size());
        names.push_back(list.substr(from, comma - from));
        from = comma + 1;
    }
    // Names are padded to the longest name and joined, so "SIG,FSIG" is passed as "SIG FSIG" with
    // count 2.
    std::size_t width = 1;
    for (const std::string &n : names) width = std::max(width, n.size());
    std::string slots;
    for (std::string n : names) {
        n.resize(width, ' ');
        slots += n;
    }
    const int count = static_cast<int>(names.size());
    constexpr std::size_t unit_width = 12;
    std::string units(unit_width * names.size(), ' ');
    // time holds one reference time per row; data holds one column of `room` values per signal, so
    // signal i's value in row k is at i * room + k.
    std::vector<double> time(static_cast<std::size_t>(room)),
        data(static_cast<std::size_t>(room) * names.size());
    // `length` goes in as the room for rows and comes back as the number of rows delivered.
    int error = 0, length = room;
    // Without -B the diagnostic's own name is the reference time base.
    const std::string reference = timebase != nullptr ? timebase : diag;
    dddgetsig(&error, exp, diag, shot, edition, slots.c_str(), window[0], window[1],
              reference.c_str(), time.data(), data.data(), &length, count, units.data());
    if (error != 0 && xxsev(error)) return d.fail(text_of(error));
    if (error != 0) std::fprintf(stderr, "sfdump: %s\n", text_of(error).c_str());
    std::printf("%-15s", "t [s]");
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string u = units.substr(i * unit_width, unit_width);
        // Each signal's 12-character unit is cut at a NUL and stripped of trailing blanks before
        // it goes into the column heading.
        u.erase(std::min(u.find('\0'), u.size()));
        u.erase(u.find_last_not_of(' ') + 1);
        std::printf(" %15s", (names[i] + " [" + u + "]").c_str());
    }
    std::printf("\n");
    for (int k = 0; k < length; ++k) {
        std::printf("%-15.9g", time[static_cast<std::size_t>(k)]);
        for (std::size_t i = 0; i < names.size(); ++i)
            std::printf(" %15.9g",
                        data[i * static_cast<std::size_t>(room) + static_cast<std::size_t>(k)]);
        std::printf("\n");
    }
    return 0;
}
} // namespace

// Parses the options, opens the shotfile by path (container read) or by name (ddopen_), prints the
// header and object table, then each section asked for. Each section's result is ORed into the
// exit status, so one failure gives 1 while the other sections still print; usage errors exit with
// 2.
int main(int argc, char **argv) {
    const char *object = nullptr, *set = nullptr, *header = nullptr, *signal = nullptr;
    // Defaults: samples 1 to 0, where 0 means to the end; user type 2 (float); channel 1,1,1, used
    // only when -c sets by_channel.
    int range[2] = {1, 0}, type = 2, channel[3] = {1, 1, 1};
    bool by_channel = false, timed = false, calibrated = false, rates = false;
    const char *resample = nullptr, *timebase = nullptr;
    double window[2] = {0, 0};
    int opt;
    while ((opt = getopt(argc, argv, "ho:p:H:s:k:t:c:TCrR:B:W:")) != -1) {
        switch (opt) {
        case 'h':
            std::fputs(usage_text, stdout);
            return 0;
        case 'o':
            object = optarg;
            break;
        case 'p':
            set = optarg;
            break;
        case 'H':
            header = optarg;
            break;
        case 's':
            signal = optarg;
            break;
        case 'k':
            if (!numbers(optarg, ':', range, 2)) {
                std::fputs(usage_text, stderr);
                return 2;
            }
            break;
        case 't':
            if (!number(optarg, &type)) {
                std::fputs(usage_text, stderr);
                return 2;
            }
            break;
        case 'T':
            timed = true;
            break;
        case 'C':
            calibrated = true;
            break;
        case 'r':
            // -r also turns on calibration, so -C need not be given with it.
            calibrated = rates = true;
            break;
        case 'R':
            resample = optarg;
            break;
        case 'B':
            timebase = optarg;
            break;
        case 'W': {
            char *end = nullptr;
            // "0.5:2" gives the window 0.5 to 2 seconds; both numbers must be complete, separated
            // by one colon. Without -W the window stays 0 to 0, passed as given.
            window[0] = std::strtod(optarg, &end);
            if (end == optarg || *end != ':') {
                std::fputs(usage_text, stderr);
                return 2;
            }
            const char *second = end + 1;
            window[1] = std::strtod(second, &end);
            if (end == second || *end != '\0') {
                std::fputs(usage_text, stderr);
                return 2;
            }
            break;
        }
        case 'c':
            if (!numbers(optarg, ',', channel, 3)) {
                std::fputs(usage_text, stderr);
                return 2;
            }
            by_channel = true;
            break;
        default:
            std::fputs(usage_text, stderr);
            return 2;
        }
    }
    const int args = argc - optind;
    // The read routines' views need a handle: a shotfile opened by name.
    if ((args != 1 && args != 3 && args != 4) ||
        (args == 1 && (header != nullptr || signal != nullptr || resample != nullptr)) ||
        (calibrated && type != 2 && type != 3) || (resample != nullptr && *resample == '\0')) {
        std::fputs(usage_text, stderr);
        return 2;
    }
    Dump d;
    int st = 0;
    char msg[SFRW_MSGLEN] = "";
    int diaref = 0, shot_of_name = 0, edition_of_name = 0;
    if (args == 1) {
        d.path = argv[optind];
        int fd = ::open(d.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return d.fail(std::strerror(errno));
        // If the container cannot be opened the descriptor is closed here before the failure is
        // reported.
        d.sfid = bbsfr_open(&st, fd, msg);
        if (d.sfid < 0) {
            ::close(fd);
            std::string why = msg;
            while (!why.empty() && why.back() == '\n') why.pop_back();
            // The container's message names the file itself: keep only its reason.
            auto at = why.find(">: ");
            // A message such as "<path>: reason" keeps only "reason", since fail() already prints
            // the file's name.
            if (!why.empty() && why[0] == '<' && at != std::string::npos) why = why.substr(at + 3);
            return d.fail("not a readable shotfile: " + why);
        }
    } else {
        const char *exp = argv[optind], *diag = argv[optind + 1];
        int shot = 0, edition = 0;
        if (!number(argv[optind + 2], &shot) ||
            (args == 4 && !number(argv[optind + 3], &edition))) {
            std::fputs(usage_text, stderr);
            return 2;
        }
        d.path = std::string(exp) + ":" + diag + " " + argv[optind + 2];
        // As asked: a file found in the cache opens as edition 0 only.
        shot_of_name = shot;
        edition_of_name = edition;
        int error = 0;
        // Eighteen characters, given to ddopen_ as their hidden length, are terminated after the
        // call; the written time is shown with its leading blanks skipped.
        char when[19] = "..................";
        if (ddopen_(&error, exp, diag, &shot, &edition, &diaref, when,
                    static_cast<int>(std::strlen(exp)), static_cast<int>(std::strlen(diag)),
                    static_cast<int>(sizeof when - 1)) != 0) {
            return d.fail(text_of(error));
        }
        when[18] = '\0';
        // The container id behind the read handle lets the Dump methods work the same way for both
        // kinds of opening.
        d.sfid = ww_get_sfid(diaref);
        d.path = std::string(exp) + ":" + diag + " shot " + std::to_string(shot) +
                 (edition > 0 ? " edition " + std::to_string(edition) : std::string()) +
                 ", written " + std::string(when + std::strspn(when, " "));
    }
    int rc = 0;
    d.header();
    d.table();
    if (object != nullptr) {
        std::printf("\n");
        rc |= d.object_values(object);
    }
    if (set != nullptr) {
        std::printf("\n");
        rc |= d.parameter_set(set);
    }
    // Built in every case; with a path its handle is 0, but none of its methods is reached then.
    const ReadView view{diaref, d};
    if (header != nullptr) {
        std::printf("\n");
        rc |= view.header(header);
    }
    if (signal != nullptr) {
        std::printf("\n");
        rc |= calibrated ? view.calibrated(signal, range[0], range[1], type,
                                           by_channel ? channel : nullptr, timed, rates)
                         : view.samples(signal, range[0], range[1], type,
                                        by_channel ? channel : nullptr, timed);
    }
    if (resample != nullptr) {
        std::printf("\n");
        // Room for the reference times: the first signal's samples, at least.
        int error = 0, kind = 0, dims[4] = {};
        char tname[9];
        std::string first(resample);
        first = first.substr(0, first.find(','));
        // Any error from ddsinfo is ignored: dims stays 0 and the room falls back to 65536 rows,
        // while a signal of 200000 samples gives 200000.
        ddsinfo(&error, diaref, first.c_str(), &kind, tname, dims);
        constexpr int least_room = 1 << 16;
        rc |= resampled(d, argv[optind], argv[optind + 1], shot_of_name, edition_of_name, resample,
                        timebase, window, std::max(dims[0], least_room));
    }
    // Closes the way the file was opened: ddclose for a read handle, bbsfr_close for a container
    // opened from a path.
    if (diaref != 0) {
        int error = 0;
        if (ddclose(&error, diaref) != 0) rc |= d.fail(text_of(error));
    } else {
        bbsfr_close(&st, d.sfid, msg);
    }
    return rc;
}
