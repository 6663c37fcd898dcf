// Slot routines of the reader: mapping a shotfile read-only, reading a header
// template into a caller's buffer, closing, and the legality queries.
#include "container/lookup.hpp"
#include "container/table.hpp"
#include "common/fd.hpp"
#include "common/text.hpp"

#include "sfkit/container.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sfkit::container {
namespace {

// What the messages call a file known only by its descriptor.
std::string fd_name(int fd) {
    // Linux shows each open descriptor as a symbolic link under /proc/self/fd whose target is the
    // file's path. readlink adds no NUL, so the string is built from its count n, with one byte
    // kept spare. A failure or an empty target falls back to a name such as "fd 7".
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[256];
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n > 0) return std::string(target, static_cast<std::size_t>(n));
    return "fd " + std::to_string(fd);
}

// Stores code where ierp points, if it points anywhere, and hands back result, so each exit below
// reports its status and its return value in one statement.
int fail(int *ierp, int code, int result) {
    set_status(ierp, code);
    return result;
}

// Reads up to `size` bytes; false on an error or end of file before `size`.
bool read_all(int fd, unsigned char *buf, std::uint64_t size) {
    // Loops because read may return fewer bytes than asked. An interrupted read is retried, while
    // an error or a zero count (end of file) before size bytes makes the whole read fail.
    std::uint64_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, buf + done, static_cast<std::size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Reads the whole template file into the caller's buffer, which must hold st_size bytes, then
// checks its version and header table, and only then takes a slot. Until then the Fd closes the
// descriptor on every early return. The result is -2 when fstat fails, -3 on a wrong version, -1
// on any other failure, else the sfid.
int sfh_open_readonly(int *ierp, const char *path, char *errbuf, unsigned char *buffer, int sfid) {
    Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        message(errbuf, "<%s>: open failed: %s\n", path, std::strerror(errno));
        return fail(ierp, status::openerr, -1);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        message(errbuf, "<%s>: stat failed: %s\n", path, std::strerror(errno));
        return fail(ierp, status::openerr, -2);
    }
    auto size = static_cast<std::uint64_t>(st.st_size);
    // A file smaller than one header cannot hold the version that is loaded below.
    if (size < oh::size) {
        short_file(errbuf, path, size, oh::size);
        return fail(ierp, status::openerr, -1);
    }
    if (buffer == nullptr || !read_all(fd.get(), buffer, size)) {
        message(errbuf, "<%s>: read failed: %s\n", path,
                buffer == nullptr ? "no buffer"
                : errno           ? std::strerror(errno)
                                  : "short read");
        return fail(ierp, status::openerr, -1);
    }
    unsigned version = diag::version.load(buffer);
    if (version != static_cast<unsigned>(diag::current_version)) {
        message(errbuf, "<%s>: version of cuckoos egg <%ud> shows not a SFH, has to be <4>\n", path,
                version);
        return fail(ierp, status::openerr, -3);
    }
    std::uint64_t needed = 0;
    // needed receives the byte count the announced header table takes, for the message.
    if (!header_table_fits(buffer, size, needed)) {
        short_file(errbuf, path, size, needed);
        return fail(ierp, status::openerr, -1);
    }
    // sfid came from free_slot without the lock held, so take_slot may settle on another free
    // slot; the sfid returned below is the one it wrote back.
    sfrwio *taken = take_slot(sfid);
    if (taken == nullptr) {
        return fail(ierp, status::maxopenerr, -1);
    }
    sfrwio &s = *taken;
    // release hands the descriptor to the slot, so the Fd no longer closes it; bbsfh_closero
    // closes it at the end.
    s.sfrwfd = fd.release();
    s.oh_voidp = buffer;
    s.initial_length = s.final_length = size;
    s.open_mode = OpenMode::readonly;
    update_from_header(s);
    // This is set after update_from_header, so a read-only template reports an alignment of 8
    // whatever its version would give.
    s.align = 8;
    return fail(ierp, status::ok, sfid);
}

int sfh_open_create(int *ierp, const char *path, char *errbuf, unsigned char *buffer, int sfid) {
    // O_EXCL makes the open fail when the path exists, so this routine only creates files; the new
    // file's size is then normally 0 and nothing is read.
    Fd fd(::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) {
        message(errbuf, "<%s>: open failed: %s\n", path, std::strerror(errno));
        return fail(ierp, status::openerr, -1);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        message(errbuf, "<%s>: stat failed: %s\n", path, std::strerror(errno));
        return fail(ierp, status::openerr, -2);
    }
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > 0 && (buffer == nullptr || !read_all(fd.get(), buffer, size))) {
        message(errbuf, "<%s>: read failed: %s\n", path, "short read");
        return fail(ierp, status::openerr, -1);
    }
    sfrwio *taken = take_slot(sfid);
    if (taken == nullptr) {
        return fail(ierp, status::maxopenerr, -1);
    }
    sfrwio &s = *taken;
    s.sfrwfd = fd.release();
    s.oh_voidp = buffer;
    // Only what the file supplied is known to be in the buffer; a new file
    // gives an empty header until the template is filled in.
    s.initial_length = s.final_length = size;
    s.open_mode = OpenMode::readwrite;
    // With an empty file, update_from_header finds less than one header and leaves num_objs and
    // version at 0.
    update_from_header(s);
    return fail(ierp, status::ok, sfid);
}

} // namespace
} // namespace sfkit::container

using namespace sfkit::container;
namespace bytes = sfkit::bytes;

// A size of 0 means unknown, and the size is then asked of the descriptor with fstat. The file is
// first offered to the copy path; when that declines, without a message, it is mapped, and the
// mapping path writes the message on failure. On success the slot owns fd and bbsfr_close closes
// it; on failure the caller keeps it.
int sfkit::container::open_readonly(int *ierp, int fd, std::uint64_t size, char *errbuf) {
    // This is only an early test for a full table; the copy or mapping routine takes the slot
    // later under the table lock.
    int sfid = free_slot();
    if (sfid < 0) {
        table_full(errbuf, "bbsfr_open", __LINE__);
        return fail(ierp, status::maxopenerr, -1);
    }
    if (size == 0) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            message(errbuf, "<%s>: stat failed: %s\n", fd_name(fd).c_str(), std::strerror(errno));
            return fail(ierp, status::openerr, -1);
        }
        size = static_cast<std::uint64_t>(st.st_size);
    }
    if (size < oh::size) {
        short_file(errbuf, fd_name(fd), size, oh::size);
        return fail(ierp, status::openerr, -1);
    }
    // The file's name is looked up for a message only.
    if (!take_readonly_copy(sfid, fd, size) &&
        !take_readonly_mapping(
            sfid, fd, size, [fd] { return fd_name(fd); }, errbuf))
        return fail(ierp, status::openerr, -1);
    // sfid may differ from the index found above when another thread took that slot in between.
    return fail(ierp, status::ok, sfid);
}

extern "C" {

int bbsfr_open(int *ierp, int fd, char *errbuf) {
    return sfkit::container::open_readonly(ierp, fd, 0, errbuf);
}

// A mapping or copy the slot made is released before its descriptor is closed. Either failure
// gives status openerr and -1, yet the slot is still cleared, so a second close of the same sfid
// finds it free.
int bbsfr_close(int *ierp, int sfid, char *errbuf) {
    sfrwio *s = slot_for_update(ierp, sfid, errbuf);
    // An illegal sfid returns -4 or -6, the same code that slot_for_update stored in ierp.
    if (s == nullptr) return slot_error(sfid);
    int result = 0;
    set_status(ierp, status::ok);
    if (!release_base(*s)) {
        set_status(ierp, status::openerr);
        result = -1;
    }
    if (s->sfrwfd >= 0 && ::close(s->sfrwfd) != 0) {
        message(errbuf, "%s(%d): SFRW_OPENERR\n", "bbsfr_close", __LINE__);
        set_status(ierp, status::openerr);
        result = -1;
    }
    clear_slot(*s);
    return result;
}

// The path is copied into a bounded local buffer before dispatching on open_mode. With max_path
// 128, a path of 128 characters fits with its NUL at name[128], and one of 129 is refused. A null
// path becomes the empty string, which open then rejects.
int bbsfh_open(int *ierp, const char *path, int open_mode, char *errbuf, void *buffer) {
    std::size_t len = path != nullptr ? std::strlen(path) : 0;
    if (len > max_path) {
        message(errbuf, "Length of diagname=%lu exceeds internal buffer=%d",
                static_cast<unsigned long>(len), static_cast<int>(max_path));
        return fail(ierp, status::openerr, -1);
    }
    // This only checks that a slot is free; the open routines take it under the lock once the file
    // has been read.
    int sfid = free_slot();
    if (sfid < 0) {
        table_full(errbuf, "bbsfh_open", __LINE__);
        return fail(ierp, status::maxopenerr, -1);
    }
    char name[max_path + 1];
    std::memcpy(name, path != nullptr ? path : "", len);
    name[len] = '\0';
    auto *buf = static_cast<unsigned char *>(buffer);
    switch (open_mode) {
    case BB_READONLY:
        return sfh_open_readonly(ierp, name, errbuf, buf, sfid);
    case BB_READWRITE:
        return sfh_open_create(ierp, name, errbuf, buf, sfid);
    default:
        message(errbuf, "%s(%d): SFRW_OPENMODEERR\n", "bbsfh_open", __LINE__);
        return fail(ierp, status::openmodeerr, -1);
    }
}

// Unlike bbsfr_close, no base is released here: in slots opened by bbsfh_open, oh_voidp is the
// caller's buffer and stays the caller's.
int bbsfh_closero(int *ierp, int sfid, char *errbuf) {
    sfrwio *s = slot_for_update(ierp, sfid, errbuf);
    if (s == nullptr) return slot_error(sfid);
    int result = 0;
    set_status(ierp, status::ok);
    if (s->sfrwfd >= 0 && ::close(s->sfrwfd) != 0) {
        message(errbuf, "%s(%d): SFRW_OPENERR\n", "bbsfh_closero", __LINE__);
        set_status(ierp, status::openerr);
        result = -1;
    }
    clear_slot(*s);
    return result;
}

// Each of these queries answers 0 for an illegal or closed sfid, because open_slot gives null
// then.
int sfh_align(int sfid) {
    const sfrwio *s = open_slot(sfid);
    return s ? s->align : 0;
}

int sfh_version(int sfid) {
    const sfrwio *s = open_slot(sfid);
    return s ? s->version : 0;
}

// Returns a freshly allocated copy of the code's name, which the caller must free. Its 13 bytes
// hold the longest name, NOTWRITEABLE, and its NUL. The result is null when malloc fails, and an
// unlisted code gives "unknown".
char *bberrprint(int code) {
    const char *name = "unknown";
    switch (code) {
    case SFRW_OK:
        name = "OK";
        break;
    case SFRW_NOTFOUND:
        name = "NOTFOUND";
        break;
    case SFRW_OUTRANGE:
        name = "OUTRANGE";
        break;
    case SFRW_WRONGTYPE:
        name = "WRONGTYPE";
        break;
    case SFRW_MAXOPENERR:
        name = "MAXOPENERR";
        break;
    case SFRW_OPENMODEERR:
        name = "OPENMODEERR";
        break;
    case SFRW_OPENERR:
        name = "OPENERR";
        break;
    case SFRW_ACCESSERR:
        name = "ACCESSERR";
        break;
    case SFRW_ILLSFID:
        name = "ILLSFID";
        break;
    case SFRW_NOTWRITEABLE:
        name = "NOTWRITEABLE";
        break;
    case SFRW_ILLADDR:
        name = "ILLADDR";
        break;
    case SFRW_UNDEFINED:
        name = "UNDEFINED";
        break;
    case SFRW_NOTYETIMPL:
        name = "NOTYETIMPL";
        break;
    default:
        break;
    }
    constexpr std::size_t room = 13;
    char *out = static_cast<char *>(std::malloc(room));
    if (out != nullptr) sfkit::text::copy_cstr(out, room, name);
    return out;
}

int is_sfid_legal(int sfid) {
    return open_slot(sfid) != nullptr;
}

// address may equal final_length: for a 4096-byte slot, 4096 passes and 4097 does not.
int is_address_legal(int sfid, uint32_t address) {
    const sfrwio *s = open_slot(sfid);
    return s != nullptr && address <= s->final_length;
}

int is_writable(int sfid) {
    const sfrwio *s = open_slot(sfid);
    return s != nullptr && s->open_mode == OpenMode::readwrite;
}

// This uses the same range rule as is_address_legal, so the pointer may lie one past the last
// byte. It is also null when the slot has no base.
void *to_abs_addr(int sfid, uint32_t address) {
    const sfrwio *s = open_slot(sfid);
    if (s == nullptr || s->oh_voidp == nullptr || address > s->final_length) return nullptr;
    return s->oh_voidp + address;
}

int sfrw_numobjs(int sfid) {
    const sfrwio *s = open_slot(sfid);
    return s ? s->num_objs : 0;
}

// nr is narrowed to 16 bits before the lookup.
void *sfrw_getobjbynr(int sfid, int nr) {
    auto h = header_by_nr(sfid, static_cast<std::uint16_t>(nr));
    return h ? h->bytes() : nullptr;
}

void *sfrw_getobjbyname(int sfid, const char *name) {
    auto h = header_by_name(sfid, name_arg(name));
    return h ? h->bytes() : nullptr;
}

// An absent object gives oh::no_relation rather than a status.
uint16_t sfrw_getobjnr(int sfid, const char *name) {
    auto h = header_by_name(sfid, name_arg(name));
    return h ? h->nr() : oh::no_relation;
}

// Returns a status rather than a pointer. illsfid is told apart from outrange by testing the slot
// first, and a negative objnr counts as out of range before any narrowing. With a null objname,
// the call only tests that the object exists.
int sfrw_getobjname(int sfid, int objnr, char *objname) {
    if (open_slot(sfid) == nullptr) return status::illsfid;
    auto h = objnr < 0 ? std::nullopt : header_by_nr(sfid, static_cast<unsigned>(objnr));
    if (!h) return status::outrange;
    if (objname != nullptr) copy_trimmed(objname, h->name());
    return status::ok;
}

int sfrw_objexists(int sfid, const char *name) {
    return header_by_name(sfid, name_arg(name)).has_value() ? 1 : 0;
}

} // extern "C"
