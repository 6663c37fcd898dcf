// The command-line parser built from the option groups' tables, and --help.
#include "options.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <getopt.h>

namespace sfdump {
namespace {

// Long-only keys start at 256 so that none can equal a short option letter; usage and parse tell
// the two apart by key < 256.
enum : int { CSV = 256, JSON, VERSION };

const OptionSpec general_options[] = {
    {'h', "help", nullptr, "this help", [](Options &o, const char *) { return o.help = true; }},
    {VERSION, "version", nullptr, "the version of sfdump",
     [](Options &o, const char *) { return o.version = true; }},
    {CSV, "csv", nullptr,
     "comma-separated values on standard output, for scripts: one table only,\n"
     "that of the one view asked for (-o, -p, -H, -s, -R or --header), or the\n"
     "object table; a header row names the columns",
     [](Options &o, const char *) {
         o.format = Format::csv;
         return true;
     }},
    {JSON, "json", nullptr,
     "one JSON object on standard output, for scripts: \"header\", \"objects\"\n"
     "and a member for each view asked for",
     [](Options &o, const char *) {
         o.format = Format::json;
         return true;
     }},
};

// -S needs exactly EXP DIAG, a discovery request may also run on EXP DIAG, and otherwise one FILE
// or three or four name operands are needed; SHOT and EDITION are only checked to be whole
// numbers, and the number read here is discarded.
std::string check_general(const Options &o) {
    const std::size_t n = o.operands.size();
    if (o.shots.range) return n == 2 ? std::string() : "-S takes the operands EXP DIAG";
    if (o.discover.wanted() && n == 2) return {}; // EXP DIAG: checked by the discovery group
    if (n != 1 && n != 3 && n != 4) return "a FILE, or EXP DIAG SHOT [EDITION], is needed";
    int number = 0;
    if (n >= 3 && !whole_number(o.operands[2].c_str(), number)) return "SHOT is not a number";
    if (n == 4 && !whole_number(o.operands[3].c_str(), number)) return "EDITION is not a number";
    return {};
}

// The groups in the order of --help and of the output.
const OptionGroup *const groups[] = {&general_group,  &container_group, &read_group,
                                     &resample_group, &shots_group,     &discover_group};

// Everything before "  Prints" is the usage lines that synopsis_lines repeats after an error, so
// that marker must stay at the start of the description.
const char *const synopsis =
    "usage: sfdump [OPTIONS] FILE\n"
    "       sfdump [OPTIONS] EXP DIAG SHOT [EDITION]\n"
    "       sfdump -S FIRST:LAST -s NAME [OPTIONS] EXP DIAG\n"
    "  Prints the diagnostic header and the object table of the shotfile FILE, or of\n"
    "  the shotfile of experiment EXP, diagnostic DIAG, shot SHOT and edition EDITION\n"
    "  (default 0: the newest closed edition), found in the cache or the archive.\n"
    "  Errors and warnings go to standard error, values only to standard output.\n"
    "  Exit status: 0 done, 1 a view failed, 2 a malformed command line.\n"
    "\n"
    "  Indices: -o and -p show stored elements as the container routines count\n"
    "  them, from 0 (NAME[0] is the first); -s, -k and -c use the read routines'\n"
    "  sample and channel numbers, from 1 (NAME(1) is the first sample), as the\n"
    "  library's read interface does in every language.\n";

} // namespace

const OptionGroup general_group{"General", general_options, check_general};

// Rejects an empty string, any trailing character and values outside int; errno is cleared first
// because strtol sets it only on a range error. strtol skips leading blanks and takes a sign, so "
// -7" gives -7 while "7 " fails.
bool whole_number(const char *s, int &out) {
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    if (end == s || *end != '\0' || errno != 0 || v < INT_MIN || v > INT_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

// Splits at sep into exactly out.size() numbers: with ':' and two slots, "3:7" gives {3, 7}, "3"
// fails at the first slot (no separator before the last), "3:7:9" fails at the second (a separator
// after the last), and "3:" fails on its empty second piece.
bool whole_numbers(const char *s, char sep, std::span<int> out) {
    std::string text = s;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto at = text.find(sep);
        if ((at == std::string::npos) != (i + 1 == out.size())) return false;
        if (!whole_number(text.substr(0, at).c_str(), out[i])) return false;
        text = at == std::string::npos ? std::string() : text.substr(at + 1);
    }
    return true;
}

// Both halves go through strtod, so "-0.5:2e-3" gives {-0.5, 0.002}; a missing colon, an empty
// half or text after the second number fails.
bool real_pair(const char *s, std::array<double, 2> &out) {
    char *end = nullptr;
    out[0] = std::strtod(s, &end);
    if (end == s || *end != ':') return false;
    const char *second = end + 1;
    out[1] = std::strtod(second, &end);
    return end != second && *end == '\0';
}

std::string synopsis_lines() {
    const std::string text = synopsis;
    // Cut before the description, with a pointer to -h appended.
    return text.substr(0, text.find("  Prints")) + "  (sfdump -h for help)\n";
}

std::string usage() {
    std::string text = synopsis;
    constexpr std::size_t help_column = 24, right_margin = 79;
    for (const OptionGroup *g : groups) {
        text += std::string("\n") + g->title + ":\n";
        for (const OptionSpec &o : g->options) {
            std::string left = "  ";
            // Only keys below 256 have a short letter to show; long-only options show just
            // "--name".
            if (o.key < 256) left += std::string("-") + static_cast<char>(o.key) + ", ";
            left += std::string("--") + o.name;
            if (o.arg != nullptr) left += std::string(" ") + o.arg;
            // A left part of up to 22 characters is padded to column 24, keeping at least two
            // blanks; a longer one, e.g. 23 characters, puts the help on the next line, indented
            // 24.
            left += left.size() + 1 < help_column ? std::string(help_column - left.size(), ' ')
                                                  : "\n" + std::string(help_column, ' ');
            // The help, filled into lines that end before the right margin.
            std::string help, line;
            std::string words = o.help;
            // Newlines in the tables' help count as blanks, so lines are filled anew rather than
            // broken where the table breaks them.
            std::replace(words.begin(), words.end(), '\n', ' ');
            for (std::size_t from = 0; from < words.size();) {
                const std::size_t end = std::min(words.find(' ', from), words.size());
                const std::string word = words.substr(from, end - from);
                from = end + 1;
                // Doubled blanks yield empty words, which are skipped.
                if (word.empty()) continue;
                // A word moves to a new line when it would pass the margin: with 50 characters on
                // the line, a 6-letter word needs 24 + 50 + 1 + 6 = 81 > 79. A word wider than the
                // space stays whole on a line of its own.
                if (!line.empty() && help_column + line.size() + 1 + word.size() > right_margin) {
                    help += line + "\n" + std::string(help_column, ' ');
                    line.clear();
                }
                line += (line.empty() ? "" : " ") + word;
            }
            help += line;
            text += left + help + "\n";
        }
    }
    return text;
}

Parsed parse(int argc, char **argv) {
    Parsed p;
    std::string shorts = ":"; // a missing argument is told apart from an unknown option
    std::vector<option> longs;
    std::vector<const OptionSpec *> specs;
    // The short-option string and the long table come from the same groups, an argument being
    // marked by ":" in the one and required_argument in the other.
    for (const OptionGroup *g : groups)
        for (const OptionSpec &o : g->options) {
            specs.push_back(&o);
            if (o.key < 256)
                shorts += std::string(1, static_cast<char>(o.key)) + (o.arg ? ":" : "");
            longs.push_back(
                {o.name, o.arg != nullptr ? required_argument : no_argument, nullptr, o.key});
        }
    // getopt_long needs an all-null entry to end the long table.
    longs.push_back({nullptr, 0, nullptr, 0});
    // Scanning restarts at argv[1], and opterr 0 keeps getopt from printing its own messages,
    // since errors are returned in p.error.
    optind = 1;
    opterr = 0;
    int key;
    while ((key = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr)) != -1) {
        if (key == '?' || key == ':') {
            // A short option is named from optopt; otherwise the word as typed is taken from the
            // argument getopt just consumed.
            const std::string which = optopt > 0 && optopt < 256
                                          ? std::string("-") + static_cast<char>(optopt)
                                          : std::string(argv[optind - 1]);
            p.error = (key == ':' ? "option needs an argument: " : "unknown option: ") + which;
            return p;
        }
        // The key found selects the spec; its apply stores the argument, and a false return stops
        // parsing with that argument in the message.
        for (const OptionSpec *o : specs)
            if (o->key == key && !o->apply(p.options, optarg)) {
                p.error = std::string("malformed argument of --") + o->name + ": " + optarg;
                return p;
            }
    }
    // -h and --version stop here, so they need no operands and skip every group's check.
    if (p.options.help || p.options.version) return p;
    for (int i = optind; i < argc; ++i) p.options.operands.emplace_back(argv[i]);
    // Groups are checked in order and the first non-empty reason is the one reported.
    for (const OptionGroup *g : groups) {
        p.error = g->check(p.options);
        if (!p.error.empty()) return p;
    }
    return p;
}

} // namespace sfdump
