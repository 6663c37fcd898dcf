// Stand-in of the archive fetch program: "viduvi PATH" stages the file PATH
// of the cell back from tape after SFKIT_FETCH_DELAY seconds (default 2) and
// exits 0, or exits 1 when the archive does not hold it.
#include "archive/archive.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

using namespace sfkit::sim::archive;

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: viduvi PATH\n");
        return 2;
    }
    std::string path = argv[1];
    log("fetch", path);
    double delay = 2.0;
    if (const char *d = std::getenv("SFKIT_FETCH_DELAY"); d != nullptr && *d != '\0')
        delay = std::strtod(d, nullptr);
    if (delay > 0) {
        std::timespec ts{static_cast<time_t>(delay),
                         static_cast<long>((delay - static_cast<time_t>(delay)) * 1e9)};
        while (nanosleep(&ts, &ts) != 0) {
        }
    }
    if (residency(path).on_disk) return 0;
    return stage(path, "viduvi") ? 0 : 1;
}
