// The stand-in archive's view of a cell path: residency, staging, request log.
#include "archive/archive.hpp"

#include "site/site.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace sfkit::sim::archive {

namespace fs = std::filesystem;

std::string cell_root() {
    return sfkit::site::cell_root();
}

std::string tape_root() {
    const char *t = std::getenv("SFKIT_TAPE_DIR");
    // An unset or empty SFKIT_TAPE_DIR falls back to the cell root with ".tape" appended. For
    // example, cell root "/c" gives "/c.tape", a folder beside the cell rather than inside it.
    return t != nullptr && *t != '\0' ? std::string(t) : cell_root() + ".tape";
}

std::optional<std::string> tape_path(const std::string &cell_path) {
    std::string root = cell_root();
    // The path must be longer than the root, begin with it and have '/' right after it. With root
    // "/c", "/c/a/b" maps to "/c.tape/a/b", while "/c" itself and "/cx/a" have no tape copy.
    if (cell_path.size() <= root.size() || cell_path.compare(0, root.size(), root) != 0 ||
        cell_path[root.size()] != '/')
        return std::nullopt;
    return tape_root() + cell_path.substr(root.size());
}

Residency residency(const std::string &cell_path) {
    Residency r;
    struct stat st {};
    if (::stat(cell_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        r.exists = true;
        // A regular file of size zero is a stub: it exists in the cell, but its contents are not
        // on disk.
        r.on_disk = st.st_size > 0;
        r.size = st.st_size;
    }
    if (auto t = tape_path(cell_path); t && ::stat(t->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        r.on_tape = true;
        // The tape copy's size is used only when the cell holds no contents, so a disk copy's size
        // wins.
        if (!r.on_disk) r.size = st.st_size;
    }
    return r;
}

bool stage(const std::string &cell_path, const char *who) {
    auto t = tape_path(cell_path);
    std::error_code ec;
    if (!t || !fs::is_regular_file(*t, ec)) {
        std::fprintf(stderr, "%s: %s is not in the archive\n", who, cell_path.c_str());
        return false;
    }
    fs::create_directories(fs::path(cell_path).parent_path(), ec);
    // The copy goes to a temporary name carrying the process id and is then renamed over the cell
    // path. Readers never see a half-copied file, and parallel stagers do not share one temporary.
    std::string tmp = cell_path + ".staging." + std::to_string(::getpid());
    fs::copy_file(*t, tmp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(tmp, cell_path, ec);
    if (ec) {
        // Whichever step failed, the temporary name is removed before reporting.
        fs::remove(tmp);
        std::fprintf(stderr, "%s: cannot stage %s: %s\n", who, cell_path.c_str(),
                     ec.message().c_str());
        return false;
    }
    return true;
}

void log(const std::string &command, const std::string &path) {
    const char *p = std::getenv("SFKIT_FS_LOG");
    if (p == nullptr || *p == '\0') return;
    int fd = ::open(p, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // Logging is best effort: if the log file cannot be opened, the request goes unlogged and
    // nothing is reported.
    if (fd < 0) return;
    std::string line = command + " " + path + "\n";
    (void)!::write(fd, line.data(), line.size()); // one write: lines of parallel calls stay whole
    ::close(fd);
}

} // namespace sfkit::sim::archive
