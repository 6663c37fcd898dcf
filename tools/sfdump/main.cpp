// sfdump: prints a shotfile's diagnostic header and object table, and on
// request the values of one object or the records of one parameter set. The
// shotfile is a path, or a name (experiment, diagnostic, shot, edition) that
// the library finds in the cache or the archive; a shotfile opened by name
// also shows an object's header and the samples of a signal or of one
// channel of a group as the read routines deliver them. The command line is
// parsed whole (options.cpp) before anything is opened; each view adds a
// section that the report writes as text, CSV or JSON (output.cpp).
#include "options.hpp"
#include "source.hpp"

#include <cstdio>
#include <exception>
#include <unistd.h>

namespace sfdump {
namespace {

bool always(const Options &) {
    return false;
}

// In the order of their output.
const View all_views[] = {
    {[](const Options &o) { return o.container.header; }, header_view, true},
    {always, objects_view, true},
    {[](const Options &o) { return o.container.object.has_value(); }, values_view, false},
    {[](const Options &o) { return o.container.set.has_value(); }, parameters_view, false},
    {[](const Options &o) { return o.read.object_header.has_value(); }, object_header_view, false},
    {[](const Options &o) { return o.read.signal.has_value(); }, samples_view, false},
    {[](const Options &o) { return o.resample.signals.has_value(); }, resampled_view, false},
};

int usage_error(const std::string &why) {
    std::fprintf(stderr, "sfdump: %s\n%s", why.c_str(), synopsis_lines().c_str());
    return 2;
}

int run(const Options &o) {
    // CSV holds one table: the one view asked for, or the object table.
    std::vector<const View *> chosen;
    for (const View &v : all_views)
        if (v.wanted(o) || (o.format != Format::csv && v.always)) chosen.push_back(&v);
    if (o.format == Format::csv) {
        if (chosen.size() > 1) return usage_error("--csv shows one view at a time");
        if (chosen.empty()) chosen.push_back(&all_views[1]);
    }
    // For scripts, standard output carries the values alone: whatever the
    // library itself prints there goes to standard error.
    std::FILE *out = stdout;
    if (o.format != Format::text) {
        const int values = ::dup(STDOUT_FILENO);
        if (values < 0 || (out = ::fdopen(values, "w")) == nullptr ||
            ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            std::perror("sfdump: standard output");
            return 1;
        }
    }
    Report report(o.format, out);
    if (o.discover.wanted()) return discovery_run(o, report);
    if (o.shots.range) return shots_view(o, report);
    Source source;
    if (open_source(o, report, source) != 0) return 1;
    int rc = 0;
    for (const View *v : chosen) rc |= v->run(o, source, report);
    rc |= report.finish();
    rc |= close_source(source, report);
    return rc;
}

} // namespace
} // namespace sfdump

// The fuzz harness builds these sources with SFDUMP_MAIN set to another name
// so that it can run sfdump in its own process.
#ifndef SFDUMP_MAIN
#define SFDUMP_MAIN main
#endif

// No exception ends the program with an abort: it is told, and the result is 1.
int SFDUMP_MAIN(int argc, char **argv) try {
    const sfdump::Parsed p = sfdump::parse(argc, argv);
    if (!p.error.empty()) return sfdump::usage_error(p.error);
    if (p.options.version) {
        std::printf("sfdump (sfkit) %s\n", SFKIT_VERSION);
        return 0;
    }
    if (p.options.help) {
        std::fputs(sfdump::usage().c_str(), stdout);
        return 0;
    }
    return sfdump::run(p.options);
} catch (const std::exception &e) {
    std::fprintf(stderr, "sfdump: %s\n", e.what());
    return 1;
} catch (...) {
    std::fprintf(stderr, "sfdump: internal error\n");
    return 1;
}
