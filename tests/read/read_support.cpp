// The read tests' site: temp cache and cell, stand-ins, fixture placement.
#include "read_support.hpp"

#include "common/bytes.hpp"
#include "common/text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sfkit::test {

std::string fs_program() {
    return SFKIT_SIM_FS;
}
std::string fetch_program() {
    return SFKIT_SIM_VIDUVI;
}

// Creates the cache, cell and tape directories first, then points the site settings at them; the
// ScopedEnv objects live in env_, so they last exactly as long as the site.
ReadSite::ReadSite() {
    for (const char *d : {"cache", "cell", "tape"})
        std::filesystem::create_directories(dir_.file(d));
    env_.push_back(std::make_unique<ScopedEnv>("SFKIT_CACHE_DIR", cache()));
    env_.push_back(std::make_unique<ScopedEnv>("SFKIT_CELL_ROOT", cell()));
    env_.push_back(std::make_unique<ScopedEnv>("SFKIT_FS", fs_program()));
    env_.push_back(std::make_unique<ScopedEnv>("SFKIT_FETCH_PROG", fetch_program()));
    env_.push_back(std::make_unique<ScopedEnv>("SFKIT_TAPE_DIR", tape()));
    env_.push_back(std::make_unique<ScopedEnv>("SFKIT_FS_LOG", fs_log()));
    env_.push_back(std::make_unique<ScopedEnv>("SFKIT_FETCH_DELAY", "0"));
    // Outside the site's domain: no statistics reports. A domain that is no
    // host name keeps the level test of a diagnostic from asking the name
    // service (whose occasional lost answers would stall a test).
    env_.push_back(std::make_unique<ScopedEnv>("SFKIT_DOMAIN", "read tests.invalid"));
    env_.push_back(std::make_unique<ScopedEnv>("SFKIT_NVD_DOMAIN", "read tests nvd.invalid"));
}

// Builds one INTEGER signal "SIG" with index_1 = 3 and the big-endian values 1, 2 and 3; c_time
// goes into the file header.
fixtures::Bytes ReadSite::shotfile(const std::string &diag, int shot, std::int32_t c_time) {
    fixtures::Shotfile sf(diag, shot);
    sf.c_time(c_time);
    sf.add("SIG", fixtures::SIGNAL)
        .format(fixtures::INTEGER)
        .set("index_1", 3)
        .data(fixtures::be_i32({1, 2, 3}));
    return sf.bytes();
}

std::string ReadSite::put(const std::string &path, const fixtures::Bytes &bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    fixtures::write_file(path, bytes);
    return path;
}

std::string ReadSite::put_cache(const std::string &name, const fixtures::Bytes &bytes) {
    return put(cache() + "/" + name, bytes);
}

std::string ReadSite::put_archive(const std::string &rel, const fixtures::Bytes &bytes) {
    // The relative path is appended with no separator, so it must start with "/".
    return put(cell() + rel, bytes);
}

// The bytes go only under tape; in the cell just the parent directory is created, and the returned
// path is where a fetch would stage the file.
std::string ReadSite::put_tape(const std::string &rel, const fixtures::Bytes &bytes) {
    put(tape() + rel, bytes);
    std::filesystem::create_directories(std::filesystem::path(cell() + rel).parent_path());
    return cell() + rel;
}

void ReadSite::put_control(const std::string &dir, const std::string &name, int last_closed,
                           int ed_count, int status) {
    // Header (length, entries, newest entry) and one entry, all big-endian;
    // the name is followed by 1 to 4 zero bytes.
    const std::size_t name_room = name.size() - name.size() % 4 + 4;
    // The entry holds four 32-bit fields at offsets 12 to 24, two 16-bit fields at 24 and 26, and
    // the name from offset 28.
    const std::size_t entry = 16 + name_room;
    fixtures::Bytes b(12 + entry, 0);
    // The first word is the total size: for the name "XYZ", 12 + 16 + 4 = 32.
    bytes::store_i32(&b[0], static_cast<std::int32_t>(b.size()));
    bytes::store_i32(&b[4], 1);
    bytes::store_i32(&b[8], 0);
    bytes::store_i32(&b[12], -1);
    bytes::store_i32(&b[16], last_closed);
    bytes::store_i32(&b[20], ed_count);
    bytes::store_i16(&b[24], static_cast<std::int16_t>(status));
    bytes::store_i16(&b[26], static_cast<std::int16_t>(name.size()));
    std::copy(name.begin(), name.end(), b.begin() + 28);
    put(dir + "/ed_cntl", b);
}

Capture::Capture(int fd) : fd_(fd) {
    char tmpl[] = "/tmp/sfkit-read-capture.XXXXXX";
    int f = mkstemp(tmpl);
    if (f < 0) throw std::runtime_error("mkstemp");
    path_ = tmpl;
    // Stdio output buffered before the capture is flushed now, so it goes to the real descriptor
    // and not into the captured text.
    std::fflush(nullptr);
    saved_ = dup(fd_);
    dup2(f, fd_);
    close(f);
}

Capture::~Capture() {
    text();
}

std::string Capture::text() {
    // Only the first call restores the descriptor and returns the text; later calls, including the
    // destructor's, return an empty string.
    if (done_) return {};
    done_ = true;
    // Output buffered during the capture is flushed into the temporary file before the descriptor
    // is restored.
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    unlink(path_.c_str());
    return ss.str();
}

// The old descriptor 2 is kept in saved_, and /dev/null is copied over 2; the destructor restores
// it.
Quiet::Quiet() : saved_(::dup(2)) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 2);
    ::close(null);
}

Quiet::~Quiet() {
    ::dup2(saved_, 2);
    ::close(saved_);
}

int open_descriptors() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
        --n; // the directory's own descriptor
    }
    // This is 0 when /proc/self/fd cannot be opened.
    return n;
}

OpenedShotfile::OpenedShotfile(const fixtures::Bytes &bytes, const std::string &diag, int shot,
                               const std::string &exp) {
    // The cache file is named like <cache>/KYRD/TST12345; shot 42 gives TST00042.
    site_.put_cache(exp + "/" + text::format("%s%05d", diag.c_str(), shot), bytes);
    int error = 0;
    char time[19] = "..................";
    // site_ is built before this body runs, so ddopen already sees the private site settings.
    if (ddopen(&error, exp.c_str(), diag.c_str(), shot, 0, &diaref_, time) != 0)
        throw std::runtime_error("ddopen of a fixture failed: " + std::to_string(error));
}

OpenedShotfile::~OpenedShotfile() {
    int error = 0;
    // The close error is not checked.
    ddclose(&error, diaref_);
}

ProgramRun run_program(const std::string &command) {
    // rc stays -1 when popen fails.
    ProgramRun r{-1, {}};
    FILE *p = ::popen(command.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = ::pclose(p);
    // A command ended by signal 9 gives 137.
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

} // namespace sfkit::test
