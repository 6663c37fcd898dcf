// sfdump's command line: what was asked for, parsed completely before anything
// is opened. The options come in groups, each declared in the file of the
// views it drives (a table of OptionSpec and a consistency check); the list of
// groups in options.cpp decides the order of --help and of the views' output.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sfdump {

enum class Format { text, csv, json };

struct Options {
    Format format = Format::text;
    bool help = false, version = false;
    // FILE, or EXP DIAG SHOT [EDITION].
    std::vector<std::string> operands;

    // Through the container routines, on a path or a name (container.cpp).
    struct Container {
        bool header = false; // --header: the diagnostic header on its own
        std::optional<std::string> object, set;
    } container;

    // Through the read routines, on a name only (read.cpp).
    struct Read {
        std::optional<std::string> object_header, signal;
        std::array<int, 2> range{1, 0};
        int type = 2;
        std::optional<std::array<int, 3>> channel;
        bool timed = false, calibrated = false, rates = false;
    } read;

    // Signals on one time axis (resample.cpp).
    struct Resample {
        std::optional<std::string> signals, timebase;
        std::array<double, 2> window{0, 0};
    } resample;

    // What the site holds, without opening a shotfile (discover.cpp).
    struct Discover {
        bool editions = false, last = false;
        std::optional<std::array<int, 2>> shots;
        bool wanted() const { return editions || last || shots.has_value(); }
    } discover;

    // One signal from every shot of a range (shots.cpp).
    struct Shots {
        std::optional<std::array<int, 2>> range;
    } shots;

    // A shotfile named by experiment, diagnostic and shot rather than a path.
    bool by_name() const { return operands.size() == 3 || operands.size() == 4; }
};

// One option: `key` is its short letter, or a value above 255 for a long-only
// option; `arg` names its argument in --help (nullptr: none). `apply` stores
// the argument and returns false when it is malformed.
struct OptionSpec {
    int key;
    const char *name;
    const char *arg;
    const char *help;
    bool (*apply)(Options &, const char *arg);
};

// A group of options: its heading in --help, its options, and its check of
// the whole command line (an empty string when consistent, else the reason).
struct OptionGroup {
    const char *title;
    std::span<const OptionSpec> options;
    std::string (*check)(const Options &);
};

struct Parsed {
    Options options;
    std::string error; // empty: the command line is usable
};

Parsed parse(int argc, char **argv);
// The whole help, and the lines of a usage error.
std::string usage();
std::string synopsis_lines();

// Argument parsers shared by the groups: a whole decimal integer; integers
// separated by `sep`, exactly out.size() of them; two reals as "A:B".
bool whole_number(const char *s, int &out);
bool whole_numbers(const char *s, char sep, std::span<int> out);
bool real_pair(const char *s, std::array<double, 2> &out);

// The groups (in their views' files).
extern const OptionGroup general_group, container_group, read_group, resample_group, shots_group,
    discover_group;

} // namespace sfdump
