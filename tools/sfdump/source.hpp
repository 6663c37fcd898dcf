// The shotfile sfdump shows: opened by path through the container routines,
// or by name through the read routines (which the read views need).
#pragma once

#include "options.hpp"
#include "output.hpp"

#include <string>

namespace sfdump {

struct Source {
    int sfid = -1;
    int diaref = 0; // 0: opened by path
    std::string experiment, diagnostic;
    int shot = 0, edition = 0; // as named (edition 0: the newest closed one)
};

// Opens what the operands name and makes it the report's subject; 0 when
// open, else 1 with the reason told.
int open_source(const Options &o, Report &report, Source &source);
// 0, or 1 when closing failed (told).
int close_source(Source &source, const Report &report);

// Whether the data area of `name` lies in the file and holds the `n` samples
// of `bytes` bytes each that its header claims (told when not): room is made
// for claimed samples only once the file is known to hold them.
bool claimed_in_file(const Source &src, const Report &report, const char *name, long n, long bytes);

// A view: whether the command line asks for it, and its run, which adds its
// section to the report and returns 0, or 1 when it failed (told).
struct View {
    bool (*wanted)(const Options &);
    int (*run)(const Options &, const Source &, Report &);
    bool always; // shown in text and JSON even when not asked for
};

// The views (each in the file of its option group).
int header_view(const Options &, const Source &, Report &);
int objects_view(const Options &, const Source &, Report &);
int values_view(const Options &, const Source &, Report &);
int parameters_view(const Options &, const Source &, Report &);
int object_header_view(const Options &, const Source &, Report &);
int samples_view(const Options &, const Source &, Report &);
int resampled_view(const Options &, const Source &, Report &);
// A signal from a range of shots: the whole run of -S, opening each itself.
int shots_view(const Options &, Report &);

// --editions, --present, --last: run instead of the views, without a shotfile.
int discovery_run(const Options &, Report &);
// For a name that is no object of the file: the objects' names that come
// close, as a hint to add to the message ("" when there are none).
std::string near_names(int sfid, const std::string &name);

} // namespace sfdump
