// Linked into every test program: the library's per-process log files
// ("/tmp/fort.<pid>", "/tmp/diaglog.<pid>") belong to this process alone. A
// file of that name found at the start is the relic of an earlier process
// that had the same pid (forked children end without cleaning up); it goes,
// and so do the program's own files at its end.
#include <string>
#include <unistd.h>

namespace {

void remove_process_files() {
    const std::string pid = std::to_string(::getpid());
    ::unlink(("/tmp/fort." + pid).c_str());
    ::unlink(("/tmp/diaglog." + pid).c_str());
}

struct ProcessFiles {
    ProcessFiles() { remove_process_files(); }
    ~ProcessFiles() { remove_process_files(); }
} process_files;

} // namespace
