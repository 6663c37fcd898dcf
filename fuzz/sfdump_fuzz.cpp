// Runs sfdump on arbitrary bytes written to a file: the header, the object
// table, and the values and parameter records of the objects it announces,
// in each output format. Its output goes to /dev/null.
#include "sfkit/container.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <string>
#include <unistd.h>
#include <vector>

int sfdump_main(int argc, char **argv);

namespace {

constexpr int object_bound = 12; // objects whose values are shown per input

std::string path;   // the input's file, made once per process
int quiet = -1;     // /dev/null
int saved_err = -1; // the fuzzer's own standard error

void remove_file() {
    if (!path.empty()) unlink(path.c_str());
}

void sfdump(std::vector<std::string> args) {
    args.insert(args.begin(), "sfdump");
    args.push_back(path);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    dup2(quiet, STDERR_FILENO);
    sfdump_main(static_cast<int>(args.size()), argv.data());
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_err, STDERR_FILENO);
}

std::vector<std::string> object_names() {
    std::vector<std::string> names;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return names;
    int st = 0;
    char msg[SFRW_MSGLEN];
    const int sfid = bbsfr_open(&st, fd, msg);
    if (sfid < 0) {
        close(fd);
        return names;
    }
    const int n = sfrw_numobjs(sfid);
    for (int nr = 0; nr < n && static_cast<int>(names.size()) < object_bound; ++nr) {
        char name[9] = {};
        uint16_t type = 0;
        if (sfr_name_and_objtype(&st, sfid, nr, name, &type) != 0) continue;
        std::string s(name); // stops at a NUL, which no command line can carry
        s.erase(s.find_last_not_of(' ') + 1);
        if (!s.empty() && s[0] != '-') names.push_back(s);
    }
    bbsfr_close(&st, sfid, msg);
    return names;
}

} // namespace

// Undefined behaviour is a finding like a crash.
extern "C" const char *__ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1";
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char name[] = "/tmp/sfdump_fuzz.XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    path = name;
    std::atexit(remove_file);
    quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    saved_err = dup(STDERR_FILENO);
    if (quiet < 0 || saved_err < 0) std::abort();
    // Findings are reported on the fuzzer's standard error, not on sfdump's.
    __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(saved_err)));
    dup2(quiet, STDOUT_FILENO);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) std::abort();
    const bool written = size == 0 || write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    if (!written) std::abort();

    sfdump({});
    sfdump({"--header"});
    sfdump({"--json"});
    const char *const formats[] = {"", "--json", "--csv"};
    int k = 0;
    for (const std::string &name : object_names()) {
        const char *format = formats[k++ % 3];
        for (const char *view : {"-o", "-p"}) {
            std::vector<std::string> args{view, name};
            if (*format) args.insert(args.begin(), format);
            sfdump(args);
        }
    }
    return 0;
}
