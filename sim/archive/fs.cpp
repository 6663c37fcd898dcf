// Stand-in of the archive cell's "fs" command, with the subcommands the
// library runs:
//
//   fs ls PATH                  one listing line; its first letter is "w" for
//                               a file still on tape, "-" for one on disk
//   fs getres PATH...           per file one line: "residency:", then where the
//                               file resides ("disk", "tape" or both)
//   fs prefetch [-wait] PATH... stages each file that is still on tape
#include "archive/archive.hpp"

#include <cstdio>
#include <cstring>
#include <string>

using namespace sfkit::sim::archive;

namespace {

int usage() {
    std::fprintf(stderr, "usage: fs ls PATH | fs getres PATH... | fs prefetch [-wait] PATH...\n");
    return 2;
}

int ls(const std::string &path) {
    log("ls", path);
    Residency r = residency(path);
    if (!r.exists && !r.on_tape) {
        std::fprintf(stderr, "fs: %s: No such file or directory\n", path.c_str());
        return 1;
    }
    std::printf("%c %12lld %s\n", r.waiting() ? 'w' : '-', r.size, path.c_str());
    return 0;
}

int getres(int argc, char **argv) {
    int rc = 0;
    for (int i = 0; i < argc; ++i) {
        std::string path = argv[i];
        log("getres", path);
        Residency r = residency(path);
        if (!r.exists && !r.on_tape) {
            std::fprintf(stderr, "fs: %s: No such file or directory\n", path.c_str());
            rc = 1;
            continue;
        }
        std::printf("residency:%s%s\n", r.on_disk ? " disk" : "", r.on_tape ? " tape" : "");
    }
    return rc;
}

int prefetch(int argc, char **argv) {
    int i = 0;
    if (i < argc && std::strcmp(argv[i], "-wait") == 0) ++i;
    int rc = 0;
    for (; i < argc; ++i) {
        std::string path = argv[i];
        log("prefetch", path);
        if (residency(path).waiting() && !stage(path, "fs prefetch")) rc = 1;
    }
    return rc;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage();
    std::string cmd = argv[1];
    if (cmd == "ls" && argc == 3) return ls(argv[2]);
    if (cmd == "getres" && argc >= 3) return getres(argc - 2, argv + 2);
    if (cmd == "prefetch" && argc >= 3) return prefetch(argc - 2, argv + 2);
    return usage();
}
