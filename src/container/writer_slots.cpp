// Slot routines of the writer: a descriptor made a writable slot and mapped
// shared at the file's full size, refreshing the slot's view of the header,
// closing; and the header-template operations the write open uses.
#include "common/fd.hpp"
#include "container/table.hpp"
#include "container/writer.hpp"

#include "sfkit/container.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sfkit::container {
namespace {

int fail(int *ierp, int code, int result) {
    set_status(ierp, code);
    return result;
}

// Writes all of `size` bytes; false on an error or when nothing more goes.
bool write_all(int fd, const unsigned char *buf, std::uint64_t size) {
    std::uint64_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, buf + done, static_cast<std::size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

// The file of a template name: a 3-letter diagnostic name expands to its
// template file in the current directory, anything else is the path.
std::string template_path(std::string_view diagname) {
    const std::string diag(diagname);
    if (diag.size() != 3) return diag;
    std::string path(
        static_cast<std::size_t>(std::snprintf(nullptr, 0, template_name_format, diag.c_str())),
        '\0');
    std::snprintf(path.data(), path.size() + 1, template_name_format, diag.c_str());
    return path;
}

// Mode 0 of bbwwsfh_open: the whole template mapped private and read-only.
int map_template(int *ierp, const std::string &path, char *errbuf, int sfid) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        message(errbuf, "<%s>: open failed: %s\n", path.c_str(), std::strerror(errno));
        return fail(ierp, status::openerr, -1);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        message(errbuf, "<%s>: stat failed: %s\n", path.c_str(), std::strerror(errno));
        return fail(ierp, status::openerr, -1);
    }
    if (!take_readonly_mapping(
            sfid, fd.get(), static_cast<std::uint64_t>(st.st_size), [&path] { return path; },
            errbuf))
        return fail(ierp, status::openerr, -1);
    fd.release(); // the slot's now
    return fail(ierp, status::ok, sfid);
}

} // namespace
} // namespace sfkit::container

using namespace sfkit::container;

extern "C" {

int bbsfw_open(int *status, int fd, int64_t length, char *message) {
    // A negative length would become a mapping of most of the address space.
    if (length < 0) return fail(status, SFRW_OUTRANGE, -1);
    const int sfid = free_slot();
    if (sfid < 0) {
        table_full(message, "bbsfw_open", __LINE__);
        return fail(status, SFRW_MAXOPENERR, -1);
    }
    int taken_sfid = sfid;
    sfrwio *taken = take_slot(taken_sfid);
    if (taken == nullptr) {
        table_full(message, "bbsfw_open", __LINE__);
        return fail(status, SFRW_MAXOPENERR, -1);
    }
    sfrwio &s = *taken;
    s.sfrwfd = fd;
    s.open_mode = OpenMode::readwrite;
    s.address_mode = AddressMode::relative;
    s.initial_length = s.final_length = static_cast<std::uint64_t>(length);
    return fail(status, SFRW_OK, taken_sfid);
}

// The front of a writer's mapping that holds the header area of any usual
// template.
constexpr std::uint64_t header_window = std::uint64_t{1} << 20;

void *bbsfw_voidp(int sfid, void *address_hint) {
    sfrwio *s = open_slot(sfid);
    if (s == nullptr || s->open_mode != OpenMode::readwrite) return nullptr;
    // Mapped already: the same mapping (a second one would orphan the first).
    if (s->mapped && s->oh_voidp != nullptr) return s->oh_voidp;
    // An empty mapping is impossible; refuse before the file is cut to nothing.
    if (s->initial_length == 0 || s->initial_length > static_cast<std::uint64_t>(INT64_MAX))
        return nullptr;
    if (::ftruncate(s->sfrwfd, static_cast<off_t>(s->initial_length)) != 0) return nullptr;
    void *base = ::mmap(address_hint, static_cast<std::size_t>(s->initial_length),
                        PROT_READ | PROT_WRITE, MAP_SHARED, s->sfrwfd, 0);
    if (base == MAP_FAILED) return nullptr;
    // The header at the front is read and written a page at a time: left to
    // the default, the first touch of a freshly sized (sparse) file reads
    // ahead megabytes of zeros, a cost that grows with the declared size.
    ::madvise(base, static_cast<std::size_t>(std::min(s->initial_length, header_window)),
              MADV_RANDOM);
    s->oh_voidp = static_cast<unsigned char *>(base);
    s->mapped = true;
    s->final_length = s->initial_length;
    update_from_header(*s);
    return base;
}

int bbinternal_update(int *status, int sfid, char *message) {
    sfrwio *s = slot_for_update(status, sfid, message);
    if (s == nullptr) return slot_error(sfid);
    update_from_header(*s);
    return fail(status, SFRW_OK, SFRW_OK);
}

int bbsfhinternal_update(int *status, int sfid, int num_objs, void *base, char *message) {
    sfrwio *s = slot_for_update(status, sfid, message);
    if (s == nullptr) return slot_error(sfid);
    auto *b = static_cast<unsigned char *>(base);
    // A mapping of the slot's own is given up for the caller's buffer (its
    // changes are in the file already).
    if ((s->mapped || s->copied) && s->oh_voidp != b) release_base(*s);
    s->oh_voidp = b;
    s->num_objs = static_cast<std::uint16_t>(num_objs);
    // The buffer holds at least the header table it announces: the slot's
    // reach grows to it (and no further than what is known).
    const std::uint64_t table = std::uint64_t{static_cast<std::uint16_t>(num_objs)} * oh::size;
    if (b == nullptr) {
        s->initial_length = s->final_length = 0;
    } else if (table > s->final_length) {
        s->initial_length = s->final_length = table;
    }
    return fail(status, SFRW_OK, SFRW_OK);
}

int bbsfw_close(int *status, int sfid, char *message) {
    sfrwio *s = slot_for_update(status, sfid, message);
    if (s == nullptr) return slot_error(sfid);
    const bool ok = release_base(*s);
    clear_slot(*s);
    return ok ? fail(status, SFRW_OK, SFRW_OK) : fail(status, SFRW_OPENERR, -1);
}

int bbwwsfh_open(int *status, const char *diagname, int mode, char *message) {
    const std::string_view name = name_arg(diagname);
    if (name.size() > max_path) {
        sfkit::container::message(message, "Length of diagname=%lu exceeds internal buffer=%d",
                                  static_cast<unsigned long>(name.size()),
                                  static_cast<int>(max_path));
        return fail(status, SFRW_OPENERR, -1);
    }
    if (mode == BB_READWRITE) return fail(status, SFRW_NOTYETIMPL, -1);
    if (mode != BB_READONLY) {
        sfkit::container::message(message, "%s(%d): SFRW_OPENMODEERR\n", "bbwwsfh_open", __LINE__);
        return fail(status, SFRW_OPENMODEERR, -1);
    }
    const int sfid = free_slot();
    if (sfid < 0) {
        table_full(message, "bbwwsfh_open", __LINE__);
        return fail(status, SFRW_MAXOPENERR, -1);
    }
    return map_template(status, template_path(name), message, sfid);
}

int bbsfh_close(int *status, int sfid, char *message, SFHdescr *sfh) {
    sfrwio *s = slot_for_update(status, sfid, message);
    if (s == nullptr) return slot_error(sfid);
    // First call: the descriptor goes, the slot stays for the write-out.
    if (s->sfrwfd >= 0) {
        const int rc = ::close(s->sfrwfd);
        s->sfrwfd = -1;
        if (rc != 0) {
            sfkit::container::message(message, "%s(%d): SFRW_OPENERR\n", "bbsfh_close", __LINE__);
            return fail(status, SFRW_OPENERR, SFRW_OPENERR);
        }
        return fail(status, SFRW_OK, SFRW_OK);
    }
    if (s->oh_voidp == nullptr) {
        release_base(*s);
        clear_slot(*s);
        return fail(status, SFRW_OK, SFRW_OK);
    }
    // Second call: the caller's template written out to the file it names.
    if (sfh == nullptr || sfh->objp == nullptr || sfh->stbuf.st_size < 0) {
        sfkit::container::message(message, "%s(%d): SFRW_OPENERR\n", "bbsfh_close", __LINE__);
        return fail(status, SFRW_OPENERR, SFRW_OPENERR);
    }
    const std::string path(sfh->name, strnlen(sfh->name, sizeof sfh->name));
    sfkit::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) {
        sfkit::container::message(message, "<%s>: open failed: %s\n", path.c_str(),
                                  std::strerror(errno));
        return fail(status, SFRW_OPENERR, SFRW_OPENERR);
    }
    const bool written = write_all(fd.get(), static_cast<const unsigned char *>(sfh->objp),
                                   static_cast<std::uint64_t>(sfh->stbuf.st_size));
    const int err = errno;
    const bool closed = fd.close() == 0;
    if (!written || !closed) {
        sfkit::container::message(message, "<%s>: write failed: %s\n", path.c_str(),
                                  written ? std::strerror(errno) : std::strerror(err));
        return fail(status, SFRW_OPENERR, SFRW_OPENERR);
    }
    release_base(*s);
    clear_slot(*s);
    return fail(status, SFRW_OK, SFRW_OK);
}

} // extern "C"
