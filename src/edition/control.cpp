// The control file "ed_cntl": reading and locking it, checking and converting
// its image, finding and adding entries, writing it back and releasing it.
#include "edition/control.hpp"

#include "common/bytes.hpp"
#include "common/filelock.hpp"
#include "errors/report.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace sfkit::edition {

namespace {

// Name of the control file inside the directory given to ed_blk_cntl and ed_unblk_cntl.
constexpr const char *cntl_name = "ed_cntl";
// Subject for the lines written where the path is not at hand: CLOSE2, FCHMOD2 and the write
// steps.
constexpr const char *cntl_subject = "file 'ed_cntl'";
// Room kept behind an image read for update: one entry with a name of up to
// 20 bytes.
constexpr std::int32_t update_room = 40;
// Added to a new name's length when ed_new_cntl_e grows the image; for names longer than 20 bytes
// it gives more than update_room does.
constexpr std::int32_t long_name = 20;

unsigned char *bytes_of(ed_file *image) {
    return reinterpret_cast<unsigned char *>(image);
}

// In-place conversions of one field: the _to_host pair reads the disk form through bytes::load_*
// and stores the host value back; the _to_disk pair does the reverse. memcpy keeps both valid at
// unaligned offsets.
void i32_to_host(unsigned char *p) {
    std::int32_t v = bytes::load_i32(p);
    std::memcpy(p, &v, sizeof v);
}
void i16_to_host(unsigned char *p) {
    std::int16_t v = bytes::load_i16(p);
    std::memcpy(p, &v, sizeof v);
}
void i32_to_disk(unsigned char *p) {
    std::int32_t v;
    std::memcpy(&v, p, sizeof v);
    bytes::store_i32(p, v);
}
void i16_to_disk(unsigned char *p) {
    std::int16_t v;
    std::memcpy(&v, p, sizeof v);
    bytes::store_i16(p, v);
}

// Walks the entries in file order and converts each one; the walk reads the
// name length in host order on both ways, so it visits the same entries.
template <bool ToDisk> void convert(ed_file *image) {
    unsigned char *b = bytes_of(image);
    std::int32_t l_total;
    std::memcpy(&l_total, b, sizeof l_total);
    // On the way to disk the header is still in host order, so only the to-host direction reads
    // l_total through load_i32.
    if constexpr (!ToDisk) l_total = bytes::load_i32(b);
    std::int64_t pos = head_size;
    while (pos + entry_fixed <= l_total) {
        unsigned char *e = b + pos;
        std::int16_t l_name;
        // The length is read in the image's current order before the entry is converted; the step
        // below uses this local copy, not the converted bytes.
        if constexpr (ToDisk)
            std::memcpy(&l_name, e + 14, sizeof l_name);
        else
            l_name = bytes::load_i16(e + 14);
        // A negative or overrunning length ends the walk and leaves the bytes behind it
        // unconverted; read_image converts only images that well_formed has accepted.
        if (l_name < 0 || pos + entry_length(l_name) > l_total) break;
        // Offsets 0, 4 and 8 hold 32-bit fields (0 is the back link that well_formed checks); 12
        // and 14 hold 16-bit fields (14 is l_name).
        for (int off : {0, 4, 8}) ToDisk ? i32_to_disk(e + off) : i32_to_host(e + off);
        for (int off : {12, 14}) ToDisk ? i16_to_disk(e + off) : i16_to_host(e + off);
        pos += entry_length(l_name);
    }
    // The header's three fields l_total, n and last, at the offsets well_formed reads them from.
    for (int off : {0, 4, 8}) ToDisk ? i32_to_disk(b + off) : i32_to_host(b + off);
}

bool report_bad(std::string_view eye, const std::string &path) {
    note(eye, "BAD EDCNTL", path, 0);
    return false;
}

// Reads up to `size` bytes, retrying on interruption; the count or -1.
ssize_t read_all(int fd, unsigned char *buf, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // End of file: a short count goes back to the caller, and read_image compares it with the
        // header.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Opens "ed_cntl" for update and takes the whole-file lock: the descriptor,
// or a negative code with the step's line written.
int open_locked(const std::string &path, int flag, int *sys, std::string_view eye) {
    // Result of the last try_lock, reported in the FCNTL1 line when every attempt finds the lock
    // held.
    int denied = 0;
    for (int attempt = 1; attempt <= lock_attempts; ++attempt) {
        int oflags = O_RDWR;
        // Each attempt sets mode_update before opening. A missing file is created exclusively
        // unless flag is 2, which requires it to exist; write-only is enough because a new file is
        // empty and read_image reads nothing from it.
        if (::chmod(path.c_str(), mode_update) != 0) {
            if (errno == ENOENT && flag != 2) {
                oflags = O_WRONLY | O_CREAT | O_EXCL;
            } else {
                *sys = errno;
                note(eye, "CHMOD1.1", path, errno);
                return -2;
            }
        }
        int fd = ::open(path.c_str(), oflags | O_CLOEXEC, mode_update);
        // EEXIST: another process created the file between the chmod and the open, so it is opened
        // read-write like an existing one.
        if (fd < 0 && errno == EEXIST) {
            if (::chmod(path.c_str(), mode_update) != 0) {
                *sys = errno;
                note(eye, "CHMOD1.2", path, errno);
                return -2;
            }
            oflags = O_RDWR;
            fd = ::open(path.c_str(), oflags | O_CLOEXEC);
        }
        if (fd < 0 && errno == EACCES) {
            // Another process set the file to rest between our chmod and open.
            ::sleep(denied_sleep);
            if (::chmod(path.c_str(), mode_update) != 0) {
                *sys = errno;
                note(eye, "CHMOD1.1", path, errno);
                return -2;
            }
            fd = ::open(path.c_str(), oflags | O_CLOEXEC, mode_update);
        }
        if (fd < 0) {
            *sys = errno;
            note(eye, "OPEN1.2", path, errno);
            return -2;
        }
        denied = try_lock(fd);
        if (denied == 0) return fd;
        // A held lock closes the descriptor (step CLOSE1.1, or CLOSE1.2 on the last attempt), and
        // the whole sequence, chmod included, runs again after lock_retry_sleep.
        Fd holder(fd);
        if (!close_noted(holder, eye, attempt < lock_attempts ? "CLOSE1.1" : "CLOSE1.2",
                         path.c_str())) {
            *sys = errno;
            return -2;
        }
        if (attempt < lock_attempts) ::sleep(lock_retry_sleep);
    }
    *sys = denied;
    note(eye, "FCNTL1", path, denied);
    // -3 when busy() treats the last lock error as contention, -2 otherwise.
    return busy(denied) ? -3 : -2;
}

// Reads, checks and converts the image from an open "ed_cntl": 0 and the
// image in *out, or a negative code.
int read_image(int fd, const std::string &path, int flag, ed_file **out, int *sys,
               std::string_view eye) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *sys = errno;
        note(eye, "FSTAT1", path, errno);
        return -5;
    }
    // Read-only, an empty file counts as missing (-1); the update flags build a fresh header for
    // it instead.
    if (flag == 0 && st.st_size == 0) return -1;
    // Caps the size so that size + update_room still fits in an int32.
    if (st.st_size > INT32_MAX - update_room) {
        note(eye, "BAD EDCNTL", path, 0);
        return -8;
    }
    const auto size = static_cast<std::int32_t>(st.st_size);
    // Read-only images get exactly the file size; update images get update_room spare bytes behind
    // the data, or behind a bare header for an empty file. Example: a 100-byte file read with flag
    // 1 gets a 140-byte buffer.
    const std::int32_t room = flag == 0 ? size : (size == 0 ? head_size : size) + update_room;
    auto *buf = static_cast<unsigned char *>(std::calloc(1, static_cast<std::size_t>(room)));
    if (buf == nullptr) {
        *sys = errno;
        note(eye, "MALLOC1.2", path, errno);
        return -10;
    }
    auto *image = reinterpret_cast<ed_file *>(buf);
    if (size == 0) {
        // A fresh image holds only the header: no entries and last -1. It is already in host
        // order, so it skips the conversion.
        image->head = {head_size, 0, -1};
        *out = image;
        return 0;
    }
    ssize_t got = read_all(fd, buf, static_cast<std::size_t>(size));
    if (got < 0) {
        *sys = errno;
        note(eye, "READ1", path, errno);
        std::free(buf);
        return -5;
    }
    // The file must describe itself: a header that claims exactly what was
    // read (or, for flag 3, no more), and entries that fill it.
    bool ok = got >= head_size;
    std::int32_t l_total = ok ? bytes::load_i32(buf) : 0;
    if (ok) ok = flag == 3 ? (l_total >= head_size && l_total <= got) : l_total == got;
    // With flag 3 only the first l_total bytes are checked and converted; any bytes read beyond
    // them are ignored.
    if (ok) ok = well_formed({buf, static_cast<std::size_t>(l_total)});
    if (!ok) {
        report_bad(eye, path);
        std::free(buf);
        return -8;
    }
    image_to_host(image);
    *out = image;
    return 0;
}

} // namespace

bool well_formed(std::span<const unsigned char> image) {
    if (image.size() < static_cast<std::size_t>(head_size)) return false;
    const unsigned char *b = image.data();
    const std::int64_t l_total = bytes::load_i32(b);
    if (l_total != static_cast<std::int64_t>(image.size())) return false;
    const std::int32_t n = bytes::load_i32(b + 4);
    const std::int32_t last = bytes::load_i32(b + 8);
    std::int64_t pos = 0; // from offset 12
    std::int32_t prev = -1, count = 0;
    while (head_size + pos < l_total) {
        if (l_total - head_size - pos < entry_fixed) return false;
        const unsigned char *e = b + head_size + pos;
        // Each entry's first field must equal the offset of the entry before it (-1 for the
        // first). Example: entries of lengths L0 and L1 sit at 0 and L0 with links -1 and 0, and
        // the header must say n 2 and last L0.
        if (bytes::load_i32(e) != prev) return false;
        const std::int16_t l_name = bytes::load_i16(e + 14);
        if (l_name < 0 || entry_length(l_name) > l_total - head_size - pos) return false;
        prev = static_cast<std::int32_t>(pos);
        pos += entry_length(l_name);
        ++count;
    }
    // An image with no entries passes only with n 0 and last -1.
    return n == count && last == prev;
}

void image_to_host(ed_file *image) {
    convert<false>(image);
}
void image_to_disk(ed_file *image) {
    convert<true>(image);
}

ed_entry *entry_at(ed_file *image, std::int32_t pos) {
    return reinterpret_cast<ed_entry *>(bytes_of(image) + head_size + pos);
}

std::string_view entry_name(const ed_entry *e) {
    const char *name = reinterpret_cast<const char *>(e) + entry_fixed;
    // A negative length yields an empty name rather than a huge view.
    return {name, static_cast<std::size_t>(std::max<std::int16_t>(e->l_name, 0))};
}

void note(std::string_view eye, std::string_view step, const char *subject, int sys) {
    // Callers still look at errno after the line is written.
    const int saved = errno;
    try {
        // Lines read "eye: step", or "eye-step[ subject]: text", where text is strerror(sys) or
        // else the subject; the subject is repeated only when both are given.
        std::string line(eye);
        if (sys == 0 && subject == nullptr) {
            line.append(": ").append(step);
        } else {
            line.append("-").append(step);
            if (sys != 0 && subject != nullptr) line.append(" ").append(subject);
            line.append(": ").append(sys != 0 ? std::strerror(sys) : subject);
        }
        line.append("\n");
        err::log(line);
    } catch (const std::bad_alloc &) {
        // A diagnostic line that cannot be built is dropped, as a failed log write is.
    }
    errno = saved;
}

int try_lock(int fd) {
    return filelock::try_write_lock(fd);
}

// Returns 0 when everything is written, errno on a failed write, and -1 when write makes no
// progress.
int write_all(int fd, const void *data, std::size_t size) {
    const auto *b = static_cast<const unsigned char *>(data);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, b + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return -1;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

std::string join(std::string_view dir, std::string_view name) {
    std::string p;
    p.reserve(dir.size() + 1 + name.size());
    p.append(dir).append("/").append(name);
    return p;
}

// Example: dir "d", file "f" and edition 3 give "d/f.3".
std::string edition_path(std::string_view dir, std::string_view file, std::int32_t edition) {
    return join(dir, file).append(".").append(std::to_string(edition));
}

// 0 when the path exists, otherwise the errno from stat.
int probe(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? 0 : errno;
}

bool close_noted(Fd &fd, std::string_view eye, std::string_view step, const char *subject) {
    if (int e = fd.close(); e != 0) {
        note(eye, step, subject, e);
        return false;
    }
    return true;
}

// The release result is dropped, because a destructor cannot report it.
HeldControl::~HeldControl() {
    int sys = 0;
    release(&sys);
}

// Flag 1 takes the file for update; on success rc is the locked descriptor, kept in fd_ until
// release.
int HeldControl::lock(int *sys) {
    int rc = ed_blk_cntl(dir_, &image, 1, sys, eye_);
    if (rc >= 0) fd_ = rc;
    return rc;
}

int HeldControl::release(int *sys) {
    *sys = 0;
    if (fd_ < 0) return 0;
    // Both members are cleared before the call, so a second release or the destructor returns 0
    // without touching the image that ed_unblk_cntl frees.
    int fd = fd_;
    fd_ = -1;
    ed_file *img = image;
    image = nullptr;
    return ed_unblk_cntl(dir_, img, fd, sys, eye_);
}

} // namespace sfkit::edition

using namespace sfkit;
using namespace sfkit::edition;

namespace {
// Null labels become empty, so every C entry point can pass the label straight to note.
const char *label(const char *eye_c) {
    return eye_c != nullptr ? eye_c : "";
}
} // namespace

extern "C" {

SFKIT_API void ed_print_error(const char *eye_c, const char *msg, const char *a_msg, int error) {
    note(label(eye_c), msg != nullptr ? msg : "", a_msg, error);
}

// Always returns -1, so a caller can fill *error and fail in a single return.
SFKIT_API int ed_err(int *error, int fct, int sev, int errnum) {
    if (error != nullptr)
        *error = err::make(static_cast<std::uint32_t>(err::Pack::Edition),
                           static_cast<std::uint32_t>(fct), static_cast<std::uint32_t>(sev),
                           static_cast<std::uint32_t>(errnum));
    return -1;
}

SFKIT_API int ed_blk_cntl(const char *dirpath, ed_file **p_cntl, int flag, int *err,
                          const char *eye_c) {
    int local_err = 0;
    if (err == nullptr) err = &local_err;
    *err = 0;
    // *p_cntl is cleared only after the arguments pass, so a rejected call leaves it as it was.
    if (p_cntl == nullptr || dirpath == nullptr || flag < 0 || flag > 3) {
        *err = EINVAL;
        return -2;
    }
    *p_cntl = nullptr;
    const std::string_view eye = label(eye_c);
    std::string path;
    try {
        path = join(dirpath, cntl_name);
    } catch (const std::bad_alloc &) {
        note(eye, "MALLOC1.1", "local memory", ENOMEM);
        return -9;
    }

    int fd;
    // Flag 0 opens read-only, with no chmod and no lock; a missing file returns -1 with *err set
    // to ENOENT and writes no line.
    if (flag == 0) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            *err = errno;
            if (errno == ENOENT) return -1;
            note(eye, "OPEN1.1", path, errno);
            return -2;
        }
    } else {
        fd = open_locked(path, flag, err, eye);
        if (fd < 0) return fd;
    }

    ed_file *image = nullptr;
    int rc = read_image(fd, path, flag, &image, err, eye);
    // Read-only calls and failed update calls close the descriptor here. A successful read-only
    // call returns 0, so a descriptor is returned only by a successful update call.
    if (flag == 0 || rc != 0) {
        Fd holder(fd);
        if (!close_noted(holder, eye, "CLOSE1.3", path.c_str()) && rc == 0) {
            *err = errno;
            rc = -5;
        }
        if (rc != 0) {
            // A file that could not be taken over goes back to rest as it is.
            if (flag != 0) ::chmod(path.c_str(), mode_rest);
            std::free(image);
            return rc;
        }
        *p_cntl = image;
        return 0;
    }
    *p_cntl = image;
    // The file stays open, locked and in mode_update; the caller owns the image and the descriptor
    // and hands both back through ed_unblk_cntl.
    return fd;
}

SFKIT_API int ed_unblk_cntl(const char *dirpath, ed_file *p_cntl, int fd, int *err,
                            const char *eye_c) {
    int local_err = 0;
    if (err == nullptr) err = &local_err;
    *err = 0;
    const std::string_view eye = label(eye_c);
    int rc = 0;
    // A child forked meanwhile may hold a copy of the descriptor.
    (void)filelock::unlock(fd);
    // A failed close is recorded, but the chmod below still runs, and *err keeps the first error.
    if (::close(fd) != 0) {
        *err = errno;
        note(eye, "CLOSE2", cntl_subject, errno);
        rc = -7;
    }
    std::string path;
    try {
        path = join(dirpath != nullptr ? dirpath : "", cntl_name);
    } catch (const std::bad_alloc &) {
        note(eye, "MALLOC1.1", "local memory", ENOMEM);
        std::free(p_cntl);
        return -9;
    }
    if (::chmod(path.c_str(), mode_rest) != 0) {
        if (rc == 0) *err = errno;
        note(eye, "FCHMOD2", cntl_subject, errno);
        rc = -7;
    }
    // The image is freed on every path, so the caller must not use p_cntl after this call.
    std::free(p_cntl);
    return rc;
}

SFKIT_API int ed_write_cntl(ed_file *p_cntl, int fd, int *err, const char *eye_c) {
    int local_err = 0;
    if (err == nullptr) err = &local_err;
    *err = 0;
    if (p_cntl == nullptr) {
        *err = EINVAL;
        return -6;
    }
    const std::string_view eye = label(eye_c);
    // l_total is read before the conversion, while the header is still in host order.
    const std::int32_t l_total = p_cntl->head.l_total;
    // The image stays in host order for the caller whatever happens below.
    image_to_disk(p_cntl);
    struct BackToHost {
        ed_file *image;
        ~BackToHost() { image_to_host(image); }
    } back{p_cntl};

    int rc = 0;
    if (::lseek(fd, 0, SEEK_SET) == static_cast<off_t>(-1)) {
        *err = errno;
        note(eye, "LSEEK3", cntl_subject, errno);
        rc = -6;
    } else {
        const auto want = static_cast<std::size_t>(std::max<std::int32_t>(l_total, 0));
        // Only l_total bytes are written and the file is not truncated, so bytes past l_total
        // remain on disk; a read with flag 3 accepts such a file.
        if (int e = write_all(fd, p_cntl, want); e > 0) {
            *err = e;
            note(eye, "WRITE3", cntl_subject, e);
            rc = -6;
        } else if (e < 0) {
            note(eye, "INCOMPLETE3", cntl_subject, 0);
            rc = -6;
        }
    }
    // fsync runs even after a failed write; its error sets *err only if nothing failed before it.
    if (::fsync(fd) != 0) {
        note(eye, "FSYNC3", cntl_subject, errno);
        if (rc == 0) {
            *err = errno;
            rc = -6;
        }
    }
    return rc;
}

SFKIT_API ed_entry *ed_get_cntl_e(const char *file, ed_file *p_cntl) {
    if (file == nullptr || p_cntl == nullptr) return nullptr;
    const std::string_view name(file);
    const std::int64_t l_total = p_cntl->head.l_total;
    // The walk starts at the newest entry and follows the back links, so the most recently added
    // entry of a name is found first.
    std::int64_t pos = p_cntl->head.last;
    for (std::int32_t i = 0; i < p_cntl->head.n && pos >= 0; ++i) {
        // Never step outside the image, whatever its chain says.
        if (head_size + pos + entry_fixed > l_total) return nullptr;
        ed_entry *e = entry_at(p_cntl, static_cast<std::int32_t>(pos));
        if (e->l_name < 0 || head_size + pos + entry_length(e->l_name) > l_total) return nullptr;
        if (entry_name(e) == name) return e;
        // Links must point strictly backwards; together with the bound of n steps, this ends the
        // walk on any looping chain.
        if (e->last >= pos) return nullptr;
        pos = e->last;
    }
    return nullptr;
}

SFKIT_API int ed_new_cntl_e(const char *file, ed_file **p_cntl, ed_entry **p_ed, int *err,
                            const char *eye_c) {
    int local_err = 0;
    if (err == nullptr) err = &local_err;
    *err = 0;
    const std::string_view eye = label(eye_c);
    if (file == nullptr || p_cntl == nullptr || *p_cntl == nullptr || p_ed == nullptr) {
        *err = EINVAL;
        return -10;
    }
    const std::size_t len = std::strlen(file);
    const std::int32_t l_total = (*p_cntl)->head.l_total;
    // l_total must leave room for the largest possible entry, so the sums below stay within int32;
    // each of the three failures reports ENAMETOOLONG.
    if (len > static_cast<std::size_t>(SHRT_MAX) || l_total < head_size ||
        l_total > INT32_MAX - entry_length(SHRT_MAX)) {
        *err = ENAMETOOLONG;
        note(eye, "REALLOC4", nullptr, ENAMETOOLONG);
        return -10;
    }
    const auto l_name = static_cast<std::int16_t>(len);
    const std::int32_t length = entry_length(l_name);
    // Room for exactly this entry, whatever the buffer had behind the image.
    const std::int32_t room =
        l_total + std::max<std::int32_t>(update_room, static_cast<std::int32_t>(len) + long_name);
    // Example: a 30-byte name grows the buffer to l_total + 50, and a 5-byte name to l_total + 40.
    // On failure *p_cntl is unchanged and still owned by the caller.
    void *grown = std::realloc(*p_cntl, static_cast<std::size_t>(room));
    if (grown == nullptr) {
        *err = errno;
        note(eye, "REALLOC4", nullptr, errno);
        return -10;
    }
    auto *image = static_cast<ed_file *>(grown);
    *p_cntl = image;

    // The first entry goes right after the header; every later one is appended at the current end
    // of the image.
    const std::int32_t pos = image->head.n == 0 ? 0 : l_total - head_size;
    unsigned char *at = bytes_of(image) + head_size + pos;
    // Zeroing clears every byte of the entry that the fields and the name do not set.
    std::memset(at, 0, static_cast<std::size_t>(length));
    auto *e = reinterpret_cast<ed_entry *>(at);
    // The new entry links to the previous newest entry, which keeps the chain that well_formed and
    // ed_get_cntl_e rely on.
    e->last = image->head.n == 0 ? -1 : image->head.last;
    e->last_closed = -1;
    e->ed_count = 1;
    e->status = 0;
    e->l_name = l_name;
    std::memcpy(at + entry_fixed, file, len);
    image->head.last = pos;
    image->head.l_total = head_size + pos + length;
    // *p_ed points into the image, so the next call that reallocates the image invalidates it.
    image->head.n += 1;
    *p_ed = e;
    return 0;
}

SFKIT_API int ed_make_closed(ed_file *p_cntl, ed_entry *ed, int fd, int fd_work, int *err,
                             const char *eye_c) {
    int local_err = 0;
    if (err == nullptr) err = &local_err;
    *err = 0;
    if (p_cntl == nullptr || ed == nullptr) {
        *err = EINVAL;
        return -11;
    }
    // The work file goes to rest first, so a failed fchmod leaves the entry untouched.
    if (::fchmod(fd_work, mode_rest) != 0) {
        *err = errno;
        try {
            std::string subject = "make closed edition " + std::string(entry_name(ed));
            note(label(eye_c), "FCHMOD5", subject, errno);
        } catch (const std::bad_alloc &) {
        }
        return -11;
    }
    // Example: with ed_count 3, last_closed becomes 3 and ed_count 4. These counters change in
    // memory before the write, so if ed_write_cntl fails, the image holds them and the file does
    // not.
    ed->last_closed = ed->ed_count;
    ed->status = 0;
    ed->ed_count += 1;
    return ed_write_cntl(p_cntl, fd, err, eye_c);
}

SFKIT_API int ed_rd_cntl_e(const char *dirpath, const char *file, ed_entry **ed, int *err,
                           const char *eye_c) {
    ed_file *image = nullptr;
    // Read-only read: no lock is taken, and a missing or empty file returns -1.
    int rc = ed_blk_cntl(dirpath, &image, 0, err, eye_c);
    if (rc != 0) {
        if (ed != nullptr) *ed = nullptr;
        return rc;
    }
    const ed_entry *e = ed_get_cntl_e(file, image);
    // A null *ed asks for no copy; the call then returns 0 whether or not the name exists, and
    // only a non-null buffer tells the two cases apart.
    if (ed != nullptr) {
        if (e == nullptr) {
            *ed = nullptr;
        } else if (*ed != nullptr) {
            // A short name's entry is 20 bytes: copy what it has, zero the rest.
            const auto n = static_cast<std::size_t>(std::min(entry_length(e->l_name), entry_copy));
            auto *dst = reinterpret_cast<unsigned char *>(*ed);
            std::memcpy(dst, e, n);
            std::memset(dst + n, 0, static_cast<std::size_t>(entry_copy) - n);
        }
    }
    // The caller keeps only the copy, because the image is freed here.
    std::free(image);
    return 0;
}

} // extern "C"
