// Opening the per-process error file and diagnostic log. Both live in the
// shared /tmp under a predictable name, so they are opened without following
// symbolic links and accepted only as regular files owned by the caller.
#include "errors/logfiles.hpp"

#include "common/fd.hpp"

#include <cstdio>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sfkit::err::logfiles {

namespace {

constexpr mode_t error_file_mode = 0664;
constexpr mode_t diaglog_mode = 0554;

struct OpenRule {
    const char *format; // printf pattern taking the pid
    int flags;
    mode_t mode;
};

OpenRule rule_of(File file) {
    constexpr int common = O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
    if (file == File::Diaglog) return {"/tmp/diaglog.%d", common | O_EXCL, diaglog_mode};
    return {"/tmp/fort.%d", common, error_file_mode};
}

// An opened descriptor is usable only if it is a regular file of our own
// with no other name: anything else at that path was planted by someone
// else (a hard link would have us append to the file it names).
bool is_own_regular_file(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
}

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

} // namespace

std::string path(File file) {
    char buf[64];
    std::snprintf(buf, sizeof buf, rule_of(file).format, static_cast<int>(getpid()));
    return buf;
}

bool append(File file, std::string_view data, OnFailure on_failure) {
    const OpenRule rule = rule_of(file);
    const std::string name = path(file);
    const bool report = on_failure == OnFailure::Report;

    Fd fd(::open(name.c_str(), rule.flags, rule.mode));
    if (fd && !is_own_regular_file(fd.get())) fd.reset();
    if (!fd) {
        if (report) std::fprintf(stderr, "xxerr: cannot open error file <%s>", name.c_str());
        return false;
    }
    std::FILE *raw = ::fdopen(fd.get(), "a");
    if (raw == nullptr) {
        fd.reset();
        if (report)
            std::fprintf(stderr, "xxerr: cannot open (fdopen error file <%s>", name.c_str());
        return false;
    }
    fd.release(); // the stream closes it
    std::unique_ptr<std::FILE, FileCloser> stream(raw);
    return data.empty() || std::fwrite(data.data(), 1, data.size(), stream.get()) == data.size();
}

} // namespace sfkit::err::logfiles
