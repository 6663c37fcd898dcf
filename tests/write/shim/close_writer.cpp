// A writer for the tests of the close under faults, run with the shim
// preloaded: opens a new edition of EXP DIAG SHOT from the template in
// WORKDIR, writes ten float values into signal SIG1, arms the shim and closes
// with DISP and SPACE. It prints what wwclose returned; killed by the shim it
// prints nothing.
//
//   sfkit_close_writer WORKDIR EXP DIAG SHOT DISP SPACE KILL_AT FAIL_CALL FAIL_NTH ERRNO TRACE
//
// KILL_AT: the call of the close at which the writer dies (0: none); FAIL_CALL
// ("-" for none) fails its FAIL_NTH-th call (0: every one) with ERRNO; TRACE:
// a file that receives one line per call ("-" for none).
#include <sfkit/write.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Arm = void (*)(long, const char *, long, int, int);
using Disarm = long (*)();

constexpr int values = 10;

int usage() {
    std::fprintf(stderr, "usage: sfkit_close_writer WORKDIR EXP DIAG SHOT DISP SPACE KILL_AT "
                         "FAIL_CALL FAIL_NTH ERRNO TRACE\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 12) return usage();
    const std::string fail = argv[8], trace = argv[11];
    if (::chdir(argv[1]) != 0) return usage();
    auto arm = reinterpret_cast<Arm>(dlsym(RTLD_DEFAULT, "sfkit_shim_arm"));
    auto disarm = reinterpret_cast<Disarm>(dlsym(RTLD_DEFAULT, "sfkit_shim_disarm"));
    if (arm == nullptr || disarm == nullptr) {
        std::fprintf(stderr, "sfkit_close_writer: the shim is not preloaded\n");
        return 2;
    }

    int error = 0, edition = -1, diaref = 0;
    char time[19] = {};
    if (wwopen(&error, argv[2], argv[3], std::atoi(argv[4]), "NEW", &edition, &diaref, time) != 0) {
        std::fprintf(stderr, "sfkit_close_writer: wwopen: %d\n", error);
        return 2;
    }
    float v[values];
    for (int i = 0; i < values; ++i) v[i] = 0.5f * static_cast<float>(i);
    if (wwsignal(&error, diaref, "SIG1", 2, values, v, 1) != 0) {
        std::fprintf(stderr, "sfkit_close_writer: wwsignal: %d\n", error);
        return 2;
    }
    const int trace_fd =
        trace == "-" ? -1 : ::open(trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    arm(std::atol(argv[7]), fail == "-" ? nullptr : fail.c_str(), std::atol(argv[9]),
        std::atoi(argv[10]), trace_fd);
    const int result =
        wwclose_(&error, &diaref, argv[5], argv[6], static_cast<int>(std::strlen(argv[5])),
                 static_cast<int>(std::strlen(argv[6])));
    const long calls = disarm();
    std::printf("result=%d error=%d edition=%d calls=%ld\n", result, error, edition, calls);
    return 0;
}
