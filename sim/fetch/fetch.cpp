// Stand-in for the site's archive fetch command: called with the path of a
// file to stage back from the archive. Files here are always on disk, so the
// stand-in only answers: success, or (built as "fetch-fail") failure. When
// SFKIT_FETCH_TRACE names a file, each call appends its arguments to it, one
// line per argument, so that tests can see exactly what the library passed.
#include <cstdio>
#include <cstdlib>

#ifndef SFKIT_FETCH_EXIT
#define SFKIT_FETCH_EXIT 0
#endif

int main(int argc, char **argv) {
    if (const char *trace = std::getenv("SFKIT_FETCH_TRACE"); trace != nullptr && *trace != '\0') {
        if (std::FILE *f = std::fopen(trace, "a")) {
            for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
            std::fclose(f);
        }
    }
    if (SFKIT_FETCH_EXIT != 0)
        std::fprintf(stderr, "fetch: cannot stage %s\n", argc > 1 ? argv[1] : "?");
    return SFKIT_FETCH_EXIT;
}
