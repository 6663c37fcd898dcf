// Test support for edition control: private directories, control files built
// and decoded byte by byte (independent of the library), child processes that
// hold locks or fail system calls on purpose, and the per-process log file.
#pragma once

#include "sfkit/edition.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <optional>
#include <signal.h>
#include <sstream>
#include <stddef.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace edtest {

using Bytes = std::vector<unsigned char>;

// A fresh directory of this test alone, removed with everything in it.
class TempDir {
  public:
    explicit TempDir(const char *prefix = "sfkit-ed-") {
        const char *tmp = std::getenv("TMPDIR");
        std::string tpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
        std::vector<char> buf(tpl.begin(), tpl.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = buf.data();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    const char *c_str() const { return path_.c_str(); }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline Bytes read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_bytes(const std::string &path, const Bytes &b, mode_t mode = 0400) {
    ::unlink(path.c_str());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    ::fchmod(fd, mode);
    ::close(fd);
}

inline void write_text(const std::string &path, const std::string &s, mode_t mode = 0600) {
    write_bytes(path, Bytes(s.begin(), s.end()), mode);
}

inline bool exists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

inline mode_t mode_of(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

inline std::int64_t size_of(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return st.st_size;
}

// Big-endian fields, written out by hand.
inline void put32(Bytes &b, std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(u >> s));
}
inline void put16(Bytes &b, std::int16_t v) {
    auto u = static_cast<std::uint16_t>(v);
    b.push_back(static_cast<unsigned char>(u >> 8));
    b.push_back(static_cast<unsigned char>(u));
}
inline std::int32_t get32(const Bytes &b, std::size_t at) {
    return static_cast<std::int32_t>(
        (std::uint32_t(b.at(at)) << 24) | (std::uint32_t(b.at(at + 1)) << 16) |
        (std::uint32_t(b.at(at + 2)) << 8) | std::uint32_t(b.at(at + 3)));
}
inline std::int16_t get16(const Bytes &b, std::size_t at) {
    return static_cast<std::int16_t>((std::uint16_t(b.at(at)) << 8) | std::uint16_t(b.at(at + 1)));
}

struct Entry {
    std::string name;
    std::int32_t last_closed = -1;
    std::int32_t ed_count = 1;
    std::int16_t status = 0;
    std::int32_t pos = -1;  // filled in by decode
    std::int32_t last = -1; // filled in by decode
    bool operator==(const Entry &o) const {
        return name == o.name && last_closed == o.last_closed && ed_count == o.ed_count &&
               status == o.status;
    }
};

inline std::ostream &operator<<(std::ostream &os, const Entry &e) {
    return os << "{" << e.name << " l=" << e.last_closed << " c=" << e.ed_count << " s=" << e.status
              << "}";
}

inline std::int32_t entry_len(std::size_t l_name) {
    return 16 + static_cast<std::int32_t>(l_name - l_name % 4) + 4;
}

// A well-formed control file holding `entries` in this order.
inline Bytes build_cntl(const std::vector<Entry> &entries) {
    Bytes body;
    std::int32_t pos = 0, prev = -1;
    for (const Entry &e : entries) {
        put32(body, prev);
        put32(body, e.last_closed);
        put32(body, e.ed_count);
        put16(body, e.status);
        put16(body, static_cast<std::int16_t>(e.name.size()));
        body.insert(body.end(), e.name.begin(), e.name.end());
        std::size_t pad = static_cast<std::size_t>(entry_len(e.name.size())) - 16 - e.name.size();
        body.insert(body.end(), pad, 0);
        prev = pos;
        pos += entry_len(e.name.size());
    }
    Bytes out;
    put32(out, 12 + pos);
    put32(out, static_cast<std::int32_t>(entries.size()));
    put32(out, prev);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

struct Decoded {
    std::int32_t l_total = 0, n = 0, last = 0;
    std::vector<Entry> entries;
};

// Decodes a control file as it is on disk; fails the test if it is not
// well-formed (back-to-back entries, the chain naming each predecessor,
// zero padding, `l_total` the file size).
inline Decoded decode(const Bytes &b) {
    Decoded d;
    EXPECT_GE(b.size(), 12u);
    if (b.size() < 12) return d;
    d.l_total = get32(b, 0);
    d.n = get32(b, 4);
    d.last = get32(b, 8);
    EXPECT_EQ(static_cast<std::size_t>(d.l_total), b.size());
    std::int32_t pos = 0, prev = -1;
    while (12 + static_cast<std::size_t>(pos) + 16 <= b.size()) {
        Entry e;
        std::size_t at = 12 + static_cast<std::size_t>(pos);
        e.pos = pos;
        e.last = get32(b, at);
        e.last_closed = get32(b, at + 4);
        e.ed_count = get32(b, at + 8);
        e.status = get16(b, at + 12);
        std::int16_t l = get16(b, at + 14);
        EXPECT_GE(l, 0);
        if (l < 0 || at + static_cast<std::size_t>(entry_len(l)) > b.size()) {
            ADD_FAILURE() << "entry at " << pos << " runs past the file";
            break;
        }
        e.name.assign(reinterpret_cast<const char *>(&b[at + 16]), static_cast<std::size_t>(l));
        for (std::size_t i = at + 16 + l; i < at + static_cast<std::size_t>(entry_len(l)); ++i)
            EXPECT_EQ(b[i], 0) << "padding of " << e.name;
        EXPECT_EQ(e.last, prev) << "chain at " << e.name;
        d.entries.push_back(e);
        prev = pos;
        pos += entry_len(l);
    }
    EXPECT_EQ(12 + static_cast<std::size_t>(pos), b.size());
    EXPECT_EQ(d.n, static_cast<std::int32_t>(d.entries.size()));
    EXPECT_EQ(d.last, prev);
    return d;
}

inline std::optional<Entry> find(const Decoded &d, const std::string &name) {
    for (const Entry &e : d.entries)
        if (e.name == name) return e;
    return std::nullopt;
}

// The entry of `name` in the control file of `dir`, read by hand.
inline std::optional<Entry> entry_on_disk(const TempDir &dir, const std::string &name) {
    return find(decode(read_bytes(dir / "ed_cntl")), name);
}

inline std::int32_t code(int routine, int number) {
    return (35 << 24) | (routine << 16) | number;
}

// Runs `body` in a child process; returns its exit status (or 128 + signal).
inline int in_child(const std::function<int()> &body) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int rc = 99;
        try {
            rc = body();
        } catch (...) {
        }
        std::fflush(nullptr);
        ::_exit(rc);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// A child process that holds the whole-file write lock of `path` until this
// object goes away.
class LockHolder {
  public:
    explicit LockHolder(const std::string &path) {
        int ready[2], stop[2];
        if (::pipe(ready) != 0 || ::pipe(stop) != 0) throw std::runtime_error("pipe");
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(stop[1]);
            int fd = ::open(path.c_str(), O_RDWR);
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            char ok = (fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0) ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            char c;
            while (::read(stop[0], &c, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(stop[0]);
        stop_ = stop[1];
        char ok = 'n';
        (void)!::read(ready[0], &ok, 1);
        ::close(ready[0]);
        locked_ = ok == 'y';
    }
    ~LockHolder() {
        ::close(stop_);
        int st;
        ::waitpid(pid_, &st, 0);
    }
    bool locked() const { return locked_; }

  private:
    pid_t pid_ = -1;
    int stop_ = -1;
    bool locked_ = false;
};

// Sets (or clears) an environment variable for the lifetime of the object.
class Env {
  public:
    Env(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~Env() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// The library log of this process ("/tmp/fort.<pid>"), emptied on creation
// and removed afterwards.
class Log {
  public:
    Log() : path_("/tmp/fort." + std::to_string(::getpid())) { ::unlink(path_.c_str()); }
    ~Log() { ::unlink(path_.c_str()); }
    std::string text() const { return read_text(path_); }
    void clear() const { ::unlink(path_.c_str()); }

  private:
    std::string path_;
};

// This process's library log as it is now, removed afterwards (for children,
// which cannot use Log).
inline std::string take_own_log() {
    const std::string path = "/tmp/fort." + std::to_string(::getpid());
    std::string text = read_text(path);
    ::unlink(path.c_str());
    return text;
}

// In a child process only: make every call of system call `nr` (with first
// argument `arg0`, when given) fail with `err`. False when the kernel refuses.
inline bool fail_syscall(long nr, std::optional<long> arg0, int err) {
#if defined(__x86_64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    const auto ret_err = static_cast<std::uint32_t>(SECCOMP_RET_ERRNO | (err & SECCOMP_RET_DATA));
    std::vector<sock_filter> f = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    if (arg0) {
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 3));
        f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(*arg0), 0, 1));
        f.push_back(BPF_STMT(BPF_RET | BPF_K, ret_err));
    } else {
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1));
        f.push_back(BPF_STMT(BPF_RET | BPF_K, ret_err));
    }
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog prog{static_cast<unsigned short>(f.size()), f.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// Whether this kernel lets a process install a filter (probed in a child).
inline bool seccomp_available() {
    static const bool ok =
        in_child([] { return fail_syscall(__NR_getppid, std::nullopt, EPERM) ? 0 : 1; }) == 0;
    return ok;
}

// The fetch stand-ins, used through SFKIT_FETCH_CMD.
inline const char *fetch_ok() {
    return SFKIT_TEST_FETCH_OK;
}
inline const char *fetch_fail() {
    return SFKIT_TEST_FETCH_FAIL;
}

} // namespace edtest
