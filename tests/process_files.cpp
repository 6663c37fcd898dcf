// Linked into every test program: the library's per-process log files
// ("/tmp/fort.<pid>", "/tmp/diaglog.<pid>") belong to one process alone. A
// file of that name found when a process starts - the test program, or a
// child it forks - is the relic of an earlier process that had the same pid
// (forked children end without cleaning up); it goes, and so do the
// program's own files at its end.
#include <pthread.h>
#include <unistd.h>

namespace {

// "<prefix><pid>" into `out`, without allocating (it runs in forked children).
void path_of(char (&out)[64], const char *prefix, pid_t pid) {
    char digits[24];
    int n = 0;
    for (unsigned long v = static_cast<unsigned long>(pid); n == 0 || v != 0; v /= 10)
        digits[n++] = static_cast<char>('0' + v % 10);
    int k = 0;
    for (const char *p = prefix; *p != '\0' && k < 40; ++p) out[k++] = *p;
    while (n > 0) out[k++] = digits[--n];
    out[k] = '\0';
}

void remove_process_files() {
    char path[64];
    const pid_t pid = ::getpid();
    path_of(path, "/tmp/fort.", pid);
    ::unlink(path);
    path_of(path, "/tmp/diaglog.", pid);
    ::unlink(path);
}

struct ProcessFiles {
    ProcessFiles() {
        remove_process_files();
        ::pthread_atfork(nullptr, nullptr, remove_process_files);
    }
    ~ProcessFiles() { remove_process_files(); }
} process_files;

} // namespace
