/* Test-only interposer, preloaded into a writer: counts the system calls the
 * writer makes once armed, and kills it at a chosen one or makes calls of one
 * kind fail with a chosen error. The writer arms it (found through dlsym)
 * right before the call under test. Built for the tests only. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

/* Default visibility keeps the interposed functions and both arm entry points exported from the
   preloaded object even when the build hides symbols by default, so the writer's calls bind here
   before libc. */
#define SHIM_API __attribute__((visibility("default")))

/* While zero, step returns at once, so calls pass through uncounted; sfkit_shim_arm sets it and
   sfkit_shim_disarm clears it. */
static int armed;
/* One running count over every intercepted kind since the last arm; kill_at is compared with it,
   each trace line starts with it, and disarm returns it. */
static long calls;
static long kill_at; /* the call that kills the writer (1-based); 0: none */
/* The label to fail, matched against the label step receives; open, open64 and openat all report
   "open", and fcntl and fcntl64 both report "fcntl", so one name covers each family. Empty means
   nothing fails. */
static char fail_name[32];
static long fail_nth; /* which call of that kind fails (1-based); 0: every one */
/* Calls matching fail_name since the last arm, compared with fail_nth. */
static long fail_seen;
static int fail_errno;
static int trace_fd = -1;

/* The trace line of a call: its number and name, straight to the kernel. */
static void trace(const char *name) {
    /* A negative descriptor turns tracing off. */
    if (trace_fd < 0) return;
    char line[64];
    int n = 0;
    /* Digits come out least significant first and are copied back reversed, e.g. calls = 107 gives
       "701" in digits and "107 " in line; the do-while still yields "0" for a count of zero. */
    long v = calls;
    char digits[24];
    int d = 0;
    do {
        digits[d++] = (char)('0' + v % 10);
        v /= 10;
    } while (v > 0 && d < (int)sizeof digits);
    while (d > 0 && n < (int)sizeof line - 1) line[n++] = digits[--d];
    line[n++] = ' ';
    /* The name loop stops at 63 bytes, so the newline still lands inside the 64-byte buffer; the
       digits of a long take at most 20. */
    for (const char *p = name; *p != '\0' && n < (int)sizeof line - 1; ++p) line[n++] = *p;
    line[n++] = '\n';
    /* Raw syscall instead of write(): write is interposed below, so calling it would re-enter step
       and count the trace's own output. */
    syscall(SYS_write, trace_fd, line, (size_t)n);
}

/* Counts one call: kills the writer at its number, or tells the caller to
 * fail it (1, errno set). */
static int step(const char *name) {
    if (!armed) return 0;
    ++calls;
    /* The trace is written before a possible kill, so the fatal call's line is already in the
       file. */
    trace(name);
    /* SIGKILL cannot be caught, so the writer stops inside the close with no handlers or exit code
       running; calls after kill_at never happen. */
    if (kill_at != 0 && calls == kill_at) syscall(SYS_kill, getpid(), SIGKILL);
    if (fail_name[0] != '\0' && strcmp(name, fail_name) == 0) {
        ++fail_seen;
        /* fail_nth 0 fails every matching call; otherwise only that one, e.g. with 2 the first
           "close" passes, the second fails and the third passes. */
        if (fail_nth == 0 || fail_seen == fail_nth) {
            /* errno is set here so the wrapper's bare -1 reads like a real failure of that call. */
            errno = fail_errno;
            return 1;
        }
    }
    return 0;
}

/* Declares a function-static pointer in each wrapper and resolves it once through
   dlsym(RTLD_NEXT), i.e. the next definition after this object; resolution happens on the first
   call, armed or not. */
#define REAL(ret, name, ...)                                                                       \
    static ret (*real_##name)(__VA_ARGS__);                                                        \
    if (real_##name == NULL) real_##name = (ret(*)(__VA_ARGS__))dlsym(RTLD_NEXT, #name)

SHIM_API void sfkit_shim_arm(long kill_call, const char *fail_call, long fail_which, int error,
                             int trace_to) {
    /* Counters and the configuration are reset before armed is set, so step never sees the state
       of a previous run. */
    calls = 0;
    fail_seen = 0;
    kill_at = kill_call;
    fail_name[0] = '\0';
    /* Copies at most 31 bytes; the last byte is never written and stays zero, so a longer name is
       cut and still terminated. NULL leaves the name empty and disables failing. */
    if (fail_call != NULL) strncpy(fail_name, fail_call, sizeof fail_name - 1);
    fail_nth = fail_which;
    fail_errno = error;
    /* The shim neither opens nor closes this descriptor; -1 disables tracing. */
    trace_fd = trace_to;
    armed = 1;
}

SHIM_API long sfkit_shim_disarm(void) {
    armed = 0;
    /* Includes the failed calls and the one being processed when a failure was injected. */
    return calls;
}

/* Each wrapper below follows one pattern: resolve the real function, let step count, kill or fail,
   return -1 without calling the real one on failure, and forward otherwise. */
SHIM_API int msync(void *addr, size_t len, int flags) {
    REAL(int, msync, void *, size_t, int);
    if (step("msync")) return -1;
    return real_msync(addr, len, flags);
}

SHIM_API int munmap(void *addr, size_t len) {
    REAL(int, munmap, void *, size_t);
    if (step("munmap")) return -1;
    return real_munmap(addr, len);
}

SHIM_API int ftruncate(int fd, off_t len) {
    REAL(int, ftruncate, int, off_t);
    if (step("ftruncate")) return -1;
    return real_ftruncate(fd, len);
}

SHIM_API int fchmod(int fd, mode_t mode) {
    REAL(int, fchmod, int, mode_t);
    if (step("fchmod")) return -1;
    return real_fchmod(fd, mode);
}

SHIM_API int chmod(const char *path, mode_t mode) {
    REAL(int, chmod, const char *, mode_t);
    if (step("chmod")) return -1;
    return real_chmod(path, mode);
}

/* The mode is read only when O_CREAT or O_TMPFILE asks for one; it is read as int because a mode_t
   passed through "..." is promoted, and 0 is forwarded otherwise. */
static mode_t mode_arg(int flags, va_list ap) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(ap, int) : 0;
}

SHIM_API int open(const char *path, int flags, ...) {
    REAL(int, open, const char *, int, ...);
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    if (step("open")) return -1;
    return real_open(path, flags, mode);
}

SHIM_API int open64(const char *path, int flags, ...) {
    REAL(int, open64, const char *, int, ...);
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    /* Counted under "open" like open, so one FAIL_CALL reaches either entry point. */
    if (step("open")) return -1;
    return real_open64(path, flags, mode);
}

SHIM_API int openat(int dir, const char *path, int flags, ...) {
    REAL(int, openat, int, const char *, int, ...);
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    if (step("open")) return -1;
    return real_openat(dir, path, flags, mode);
}

SHIM_API int close(int fd) {
    REAL(int, close, int);
    if (step("close")) return -1;
    return real_close(fd);
}

SHIM_API ssize_t read(int fd, void *buf, size_t n) {
    REAL(ssize_t, read, int, void *, size_t);
    if (step("read")) return -1;
    return real_read(fd, buf, n);
}

SHIM_API ssize_t write(int fd, const void *buf, size_t n) {
    REAL(ssize_t, write, int, const void *, size_t);
    if (step("write")) return -1;
    return real_write(fd, buf, n);
}

SHIM_API ssize_t pread(int fd, void *buf, size_t n, off_t at) {
    REAL(ssize_t, pread, int, void *, size_t, off_t);
    if (step("pread")) return -1;
    return real_pread(fd, buf, n, at);
}

SHIM_API ssize_t pwrite(int fd, const void *buf, size_t n, off_t at) {
    REAL(ssize_t, pwrite, int, const void *, size_t, off_t);
    if (step("pwrite")) return -1;
    return real_pwrite(fd, buf, n, at);
}

SHIM_API off_t lseek(int fd, off_t at, int whence) {
    REAL(off_t, lseek, int, off_t, int);
    if (step("lseek")) return -1;
    return real_lseek(fd, at, whence);
}

SHIM_API int fsync(int fd) {
    REAL(int, fsync, int);
    if (step("fsync")) return -1;
    return real_fsync(fd);
}

/* Shared by fcntl and fcntl64: each symbol keeps its own resolved pointer, chosen by name, while
   both are counted as "fcntl"; the optional third argument travels as one pointer-sized value. */
static int do_fcntl(const char *sym, int fd, int cmd, void *arg) {
    static int (*real_fcntl)(int, int, ...);
    static int (*real_fcntl64)(int, int, ...);
    int (**real)(int, int, ...) = strcmp(sym, "fcntl") == 0 ? &real_fcntl : &real_fcntl64;
    if (*real == NULL) *real = (int (*)(int, int, ...))dlsym(RTLD_NEXT, sym);
    if (step("fcntl")) return -1;
    return (*real)(fd, cmd, arg);
}

SHIM_API int fcntl(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    /* The third argument is fetched as a pointer whatever the command is. */
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return do_fcntl("fcntl", fd, cmd, arg);
}

SHIM_API int fcntl64(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return do_fcntl("fcntl64", fd, cmd, arg);
}

SHIM_API int stat(const char *path, struct stat *st) {
    REAL(int, stat, const char *, struct stat *);
    if (step("stat")) return -1;
    return real_stat(path, st);
}

SHIM_API int fstat(int fd, struct stat *st) {
    REAL(int, fstat, int, struct stat *);
    if (step("fstat")) return -1;
    return real_fstat(fd, st);
}

SHIM_API int unlink(const char *path) {
    REAL(int, unlink, const char *);
    if (step("unlink")) return -1;
    return real_unlink(path);
}

/* Socket calls are counted as well, so any traffic the close makes shows in the count and the
   trace. */
SHIM_API int socket(int domain, int type, int protocol) {
    REAL(int, socket, int, int, int);
    if (step("socket")) return -1;
    return real_socket(domain, type, protocol);
}

SHIM_API int connect(int fd, const struct sockaddr *to, socklen_t len) {
    REAL(int, connect, int, const struct sockaddr *, socklen_t);
    if (step("connect")) return -1;
    return real_connect(fd, to, len);
}

SHIM_API ssize_t send(int fd, const void *buf, size_t n, int flags) {
    REAL(ssize_t, send, int, const void *, size_t, int);
    if (step("send")) return -1;
    return real_send(fd, buf, n, flags);
}

SHIM_API ssize_t recv(int fd, void *buf, size_t n, int flags) {
    REAL(ssize_t, recv, int, void *, size_t, int);
    if (step("recv")) return -1;
    return real_recv(fd, buf, n, flags);
}

SHIM_API ssize_t sendto(int fd, const void *buf, size_t n, int flags, const struct sockaddr *to,
                        socklen_t len) {
    REAL(ssize_t, sendto, int, const void *, size_t, int, const struct sockaddr *, socklen_t);
    if (step("sendto")) return -1;
    return real_sendto(fd, buf, n, flags, to, len);
}

SHIM_API ssize_t recvfrom(int fd, void *buf, size_t n, int flags, struct sockaddr *from,
                          socklen_t *len) {
    REAL(ssize_t, recvfrom, int, void *, size_t, int, struct sockaddr *, socklen_t *);
    if (step("recvfrom")) return -1;
    return real_recvfrom(fd, buf, n, flags, from, len);
}

SHIM_API int poll(struct pollfd *fds, nfds_t n, int timeout) {
    REAL(int, poll, struct pollfd *, nfds_t, int);
    if (step("poll")) return -1;
    return real_poll(fds, n, timeout);
}

/* ppoll has its own label, separate from poll. */
SHIM_API int ppoll(struct pollfd *fds, nfds_t n, const struct timespec *timeout,
                   const sigset_t *mask) {
    REAL(int, ppoll, struct pollfd *, nfds_t, const struct timespec *, const sigset_t *);
    if (step("ppoll")) return -1;
    return real_ppoll(fds, n, timeout, mask);
}
