// wwopen and the file level of a write handle: the shotfile's place in the
// archive, the work edition or unversioned file opened and locked (wwfopen),
// sized once to the template's full size, mapped shared and filled from the
// template or the copied edition; wwfclose and ww_internalclose end it.
#include "write/open.hpp"

#include "common/fd.hpp"
#include "common/fileio.hpp"
#include "common/filelock.hpp"
#include "common/folder.hpp"
#include "common/text.hpp"
#include "container/format.hpp"
#include "container/lookup.hpp"
#include "container/table.hpp"
#include "edition/control.hpp"
#include "errors/report.hpp"
#include "net/wait.hpp"
#include "site/names.hpp"
#include "write/entry.hpp"
#include "write/online.hpp"

#include <sfkit/container.h>
#include <sfkit/diagsync.h>
#include <sfkit/edition.h>
#include <sfkit/shotnr.h>
#include <sfkit/write.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace sfkit::write {

namespace fmt = sfkit::container;
using paths::Archive;

int experiment_class(std::string_view exp) {
    if (exp == "KYRD") return 1;
    if (exp == "NVD") return 2;
    return 3;
}

std::optional<std::uint32_t> declared_size(const unsigned char *first) {
    const std::int64_t address = fmt::oh::address.load(first);
    const std::int64_t length = fmt::oh::length.load(first);
    const std::int64_t objects = std::max<std::int64_t>(1, fmt::diag::num_objs.load(first));
    if (address < objects * static_cast<std::int64_t>(fmt::oh::size) || length < 0 ||
        address + length > INT32_MAX)
        return std::nullopt;
    return static_cast<std::uint32_t>(address + length);
}

void release_slot(descr::diag_descr &slot) {
    std::free(slot.IO.a_f_list);
    descr::clear_slot(slot);
}

namespace {

// Results of wwfopen besides a descriptor.
namespace fopen_code {
inline constexpr int refused = -1, open = -2, has_editions = -4, mkdir = -5, missing = -6,
                     not_writable = -7, locked = -9, lock = -10, container = -11, no_template = -12,
                     bad_template = -13;
}

constexpr std::size_t diag_len = names::diag_len, mode_max = 13;
constexpr int shot_min = 1;
constexpr const char *eye_open = "wwopen_-";
constexpr const char *eye_fopen = "wwfopen-";
constexpr const char *eye_fclose = "wwfclose-";
constexpr const char *signals_list = "SIGNALS";
constexpr mode_t dir_mode = 0777, file_mode = 0600, closed_mode = 0400;

std::uint8_t open_error(int code) {
    switch (code) {
    case fopen_code::open:
        return err::ww::open::open_failed;
    case fopen_code::has_editions:
        return err::ww::open::has_editions;
    case fopen_code::mkdir:
        return err::ww::open::mkdir;
    case fopen_code::missing:
        return err::ww::open::missing;
    case fopen_code::not_writable:
        return err::ww::open::not_modifiable;
    case fopen_code::locked:
        return err::ww::open::locked;
    case fopen_code::lock:
        return err::ww::open::lock_failed;
    case fopen_code::no_template:
        return err::ww::open::no_template;
    case fopen_code::bad_template:
        return err::ww::open::first_record;
    default:
        return err::ww::open::container;
    }
}

// The mode word, matched without regard to case; -1 when it is none of them.
int parse_mode(std::string_view word) {
    const std::string w = paths::upper(word);
    if (w == "NOED") return mode_noed;
    if (w == "NEW") return mode_new;
    if (w == "WORK") return mode_work;
    return -1;
}

std::string template_file(std::string_view diag) {
    return text::format(fmt::template_name_format, std::string(diag).c_str());
}

// Creates `dir` and the directories above it that are missing: 0, or the
// system error of the first that could not be made.
int make_dirs(const std::string &dir) {
    std::string sofar;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        sofar = dir.substr(0, pos);
        if (sofar.empty()) continue;
        if (::mkdir(sofar.c_str(), dir_mode) != 0 && errno != EEXIST) return errno;
    }
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// The line of a failed step on an unversioned file of the slot.
void note_step(const char *eye, const char *step, const diag_descr &s, int sys) {
    err::log(text::format("%s%s failed for exper=%s diag=%s shot=%d: %s\n", eye, step, s.exp,
                          s.diag, s.shotnr, std::strerror(sys)));
}

// Whether another write handle of this process holds the same file: its lock
// would not keep this one out, and truncating the file under a live mapping
// would take that handle's pages away.
bool held_elsewhere(const diag_descr &slot) {
    bool held = false;
    descr::each_in_use([&](const diag_descr &d) {
        if (&d != &slot && d.package == descr::write_package && d.shotnr == slot.shotnr &&
            d.noed == slot.noed && std::strcmp(d.exp, slot.exp) == 0 &&
            std::strcmp(d.diag, slot.diag) == 0)
            held = true;
    });
    return held;
}

// An unversioned file is written whole again by every write handle, while
// readers may have its earlier copy open and mapped: cutting it short or
// rewriting it in place would change their file under them (or end their
// reads). So a handle writes a new copy under a temporary name in the same
// folder, with the file's mode, and the close renames it onto the file;
// until then the file itself stays as it was, held open and locked to keep
// other writers out.

// The new copy's path.
std::string new_copy_path(const Archive &a, const diag_descr &slot) {
    return a.dir + "/" + slot.IO.new_copy;
}

// Gives back what an unversioned file's open took when the handle does not
// become a file: the new copy removed (the file is left as it was), the file
// released, and removed too when this open created it (empty).
void drop_new_copy(const Archive &a, diag_descr &slot, int fd, bool created) {
    if (fd >= 0) ::close(fd);
    if (slot.IO.new_copy[0] == '\0') return;
    ::unlink(new_copy_path(a, slot).c_str());
    if (created) ::unlink(a.file().c_str());
    ::close(slot.IO.held_fd);
    slot.IO.held_fd = -1;
    slot.IO.new_copy[0] = '\0';
}

// Creates the new copy beside the file: a unique name, exclusively, with the
// file's mode. Its descriptor, or -1 with errno set.
int create_new_copy(const Archive &a, diag_descr &slot, mode_t mode) {
    std::string name = "." + a.name + ".new.XXXXXX";
    if (name.size() >= sizeof slot.IO.new_copy) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::string path = a.dir + "/" + name;
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    // The creation mode is subject to the process's mask; the file's is not.
    if (::fchmod(fd, mode) != 0) {
        const int e = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = e;
        return -1;
    }
    text::copy_cstr(slot.IO.new_copy, sizeof slot.IO.new_copy, path.substr(a.dir.size() + 1));
    return fd;
}

// Removes the new copies that writers of the file left behind when they
// ended without closing (killed, crashed): the caller holds the lock on the
// file the name leads to, and a writer keeps that lock until its copy is
// renamed onto the name, so no copy of this name is still being written.
// Only regular files named exactly as create_new_copy names them are
// touched, without following links.
void remove_left_copies(const Archive &a) {
    const std::string prefix = "." + a.name + ".new.";
    constexpr std::size_t suffix = 6; // mkostemp's XXXXXX
    Fd dir(::open(a.dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return;
    each_regular_file(
        dir.get(),
        [&](std::string_view name) {
            return name.size() == prefix.size() + suffix && name.substr(0, prefix.size()) == prefix;
        },
        [&](std::string_view name, const struct stat &) {
            ::unlinkat(dir.get(), std::string(name).c_str(), 0);
            return true;
        });
}

// The unversioned file "%s/%s": opened (or created), locked, and a new copy
// made to write into (empty; edition 0 reads the file's contents into it
// later). The new copy's descriptor, with the file's length in `length`, or
// a wwfopen code with nothing left behind (a file this call created is
// removed again).
int open_unversioned(const Archive &a, diag_descr &slot, int edition, bool *created,
                     std::int64_t *length) {
    const std::string path = a.file();
    slot.IO.new_copy[0] = '\0';
    Fd fd;
    mode_t mode = file_mode;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if ((st.st_mode & S_IWUSR) == 0) return fopen_code::not_writable;
        edition::fetch(path);
        fd = Fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        mode = st.st_mode & 07777;
    } else {
        int last_closed = 0, work = 0;
        if (ed_info(a.dir.c_str(), a.name.c_str(), &last_closed, &work) == 0)
            return fopen_code::has_editions;
        if (edition == 0) return fopen_code::missing;
        // Created empty: it holds the name and the lock until the new copy
        // replaces it.
        constexpr int create = O_RDWR | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC;
        fd = Fd(::open(path.c_str(), create, file_mode));
        if (!fd && errno == ENOENT) {
            if (int e = make_dirs(a.dir); e != 0) {
                note_step(eye_fopen, "MKDIR", slot, e);
                return fopen_code::mkdir;
            }
            fd = Fd(::open(path.c_str(), create, file_mode));
        }
        *created = static_cast<bool>(fd);
    }
    if (!fd) {
        note_step(eye_fopen, "OPEN", slot, errno);
        return fopen_code::open;
    }
    Fd copy;
    auto give_up = [&](const char *step, int sys, int code) {
        note_step(eye_fopen, step, slot, sys);
        if (copy) {
            copy.close();
            ::unlink(new_copy_path(a, slot).c_str());
            slot.IO.new_copy[0] = '\0';
        }
        if (int e = fd.close(); e != 0)
            err::log(text::format("%sCLOSE failed for exper=%s diag=%s shot=%d: %s\n", eye_fopen,
                                  slot.exp, slot.diag, slot.shotnr, std::strerror(e)));
        if (*created) ::unlink(path.c_str());
        *created = false;
        return code;
    };
    if (int e = filelock::try_write_lock(fd.get()); e != 0)
        return give_up("FCNTL", e,
                       e == EACCES || e == EAGAIN ? fopen_code::locked : fopen_code::lock);
    // The lock holds the file the name led to at the open: a writer that
    // renamed its new copy onto the name meanwhile still had it in use.
    struct stat held {
    }, named{};
    if (::fstat(fd.get(), &held) != 0) return give_up("FSTAT", errno, fopen_code::open);
    if (::stat(path.c_str(), &named) != 0 || named.st_ino != held.st_ino ||
        named.st_dev != held.st_dev)
        return give_up("FCNTL", EAGAIN, fopen_code::locked);
    remove_left_copies(a);
    copy = Fd(create_new_copy(a, slot, mode));
    if (!copy) return give_up("OPEN", errno, fopen_code::open);
    slot.IO.held_fd = fd.release();
    *length = edition == -1 ? 0 : static_cast<std::int64_t>(held.st_size);
    return copy.release();
}

// The full size of a new, empty file from the template read through the
// container: 0 or a wwfopen code.
int template_size(const char *diag, std::uint32_t *size) {
    int ier = 0;
    char msg[fmt::message_room] = {};
    const int tsfid = bbwwsfh_open(&ier, diag, BB_READONLY, msg);
    if (tsfid < 0) {
        err::log(msg);
        if (ier == SFRW_MAXOPENERR) return fopen_code::container;
        return ::access(template_file(diag).c_str(), F_OK) == 0 ? fopen_code::bad_template
                                                                : fopen_code::no_template;
    }
    std::optional<std::uint32_t> declared;
    if (const fmt::sfrwio *s = fmt::open_slot(tsfid);
        s != nullptr && s->final_length >= fmt::oh::size)
        declared = declared_size(s->oh_voidp);
    bbsfr_close(&ier, tsfid, msg);
    if (!declared) return fopen_code::bad_template;
    *size = *declared;
    return 0;
}

// ed_closework on a work edition: 0, or its error code in `e`. The edition
// control closes the descriptor unless it refused before it reached it; such
// a descriptor, and with it the work edition's lock, goes here.
int close_work(const Archive &a, Fd fd, int dispose, int *e) {
    const int rc = ed_closework(a.dir.c_str(), a.name.c_str(), fd.get(), dispose, e);
    if (rc >= 0 || ::fcntl(fd.get(), F_GETFD) == -1) fd.release();
    return rc;
}

// Gives back what the file part of an open took when a later step fails:
// the work edition is closed as it stands (a relic), an unversioned file's
// new copy removed (see drop_new_copy).
void abandon_file(const Archive &a, diag_descr &slot, bool noed, Fd fd, bool created) {
    if (noed) return drop_new_copy(a, slot, fd.release(), created);
    int e = 0;
    close_work(a, std::move(fd), disp_purge, &e);
}

int open_file(std::int32_t *error, diag_descr &slot, int mode, int *edition, std::int64_t *size,
              bool *created) {
    *created = false;
    const Archive a = archive_of(slot.exp, slot.diag, slot.shotnr);
    if (held_elsewhere(slot)) return fopen_code::locked;
    Fd fd;
    std::int64_t length = 0;
    const bool noed = mode == mode_noed;
    if (noed) {
        const int got = open_unversioned(a, slot, *edition, created, &length);
        if (got < 0) return got;
        fd = Fd(got);
    } else {
        int e = 0;
        fd = Fd(ed_openwork(a.dir.c_str(), a.name.c_str(), edition, mode, &length, &e));
        if (!fd &&
            e == err::make(err::Pack::Edition, err::ed::Openwork,
                           err::ed::openwork::control_access) &&
            make_dirs(a.dir) == 0) {
            e = 0;
            fd = Fd(ed_openwork(a.dir.c_str(), a.name.c_str(), edition, mode, &length, &e));
        }
        if (!fd) {
            *error = e;
            return fopen_code::refused;
        }
        // A relic reused is a note of the edition control, not a failure.
        *error = 0;
    }
    auto give_up = [&](int code) {
        abandon_file(a, slot, noed, std::move(fd), *created);
        *created = false;
        return code;
    };
    if (length == 0) {
        std::uint32_t declared = 0;
        if (int rc = template_size(slot.diag, &declared); rc != 0) return give_up(rc);
        length = declared;
    }
    int ier = 0;
    char msg[fmt::message_room] = {};
    const int sfid = bbsfw_open(&ier, fd.get(), length, msg);
    if (sfid < 0) {
        err::log(msg);
        return give_up(fopen_code::container);
    }
    slot.sfid = sfid;
    *size = length;
    return fd.release();
}

// The creation time in local time, "05Mar2012;14:07:09", into a caller's
// string of `room` characters (blank-filled, cut to fit, a NUL behind the
// 18 characters when there is room for it).
void put_time(char *out, std::size_t room, std::int32_t c_time) {
    if (out == nullptr || room == 0) return;
    char text[descr::time_text_len];
    descr::time_text(c_time, text);
    // The write family shows the day with two digits.
    if (text[0] == ' ') text[0] = '0';
    std::memset(out, ' ', room);
    std::memcpy(out, text, std::min(room, sizeof text));
    if (room > sizeof text) out[sizeof text] = '\0';
}

// A write handle being opened: until it is kept, every failure gives back
// the file, the container slot and the descriptor slot.
class Opening {
  public:
    explicit Opening(diag_descr &slot) : slot_(slot) {}
    Opening(const Opening &) = delete;
    Opening &operator=(const Opening &) = delete;
    ~Opening() {
        if (kept_) return;
        if (slot_.IO.mmap_fd >= 0) {
            std::int32_t e = 0;
            if (slot_.noed) {
                // The file stays as it was (or, created by this open, goes).
                const Archive a = archive_of(slot_.exp, slot_.diag, slot_.shotnr);
                drop_new_copy(a, slot_, slot_.IO.mmap_fd, created_);
                slot_.IO.mmap_fd = -1;
            } else if (wwfclose(&e, &slot_, disp_purge) != 0) {
                // The close has its own lines in the log.
            }
        }
        if (slot_.sfid >= 0 && fmt::open_slot(slot_.sfid) != nullptr) {
            char msg[fmt::message_room] = {};
            ww_internalclose(&slot_.sfid, msg);
        }
        release_slot(slot_);
    }
    void created(bool c) { created_ = c; }
    void keep() { kept_ = true; }

  private:
    diag_descr &slot_;
    bool created_ = false;
    bool kept_ = false;
};

// The checks of the arguments, in their order; 0 or the error number.
std::uint8_t check_arguments(std::string_view exp, std::string_view diag, std::string_view mode,
                             int parsed, const int *edition, const int *shot) {
    // Names become folders and files below the archive cell.
    if (!names::exp_ok(exp)) return err::ww::open::exp_length;
    if (!names::diag_ok(diag)) return err::ww::open::diag_length;
    if (mode.size() > mode_max) return err::ww::open::mode_length;
    if (parsed < 0) return err::ww::open::mode_value;
    if (edition == nullptr || *edition < -1 || (*edition > 0 && parsed != mode_new))
        return err::ww::open::edition;
    if (shot == nullptr || *shot < shot_min || !names::shot_ok(*shot)) return err::ww::open::shot;
    return 0;
}

// Tells the synchronisation service that a write handle for the current shot
// was opened; its outcome changes nothing.
void announce_open(const diag_descr &slot, std::int32_t c_time) {
    send_sync(slot.diag, experiment_class(slot.exp), sync_code::opened, slot.shotnr, c_time);
}

// The file: the work edition or unversioned file opened and locked, in the
// slot; false once the failure is set.
bool open_the_file(Call &c, diag_descr &slot, Opening &opening, int mode, int input_edition,
                   std::int64_t *size) {
    int assigned = input_edition;
    bool created = false;
    std::int32_t ed_code = 0;
    const int fd = open_file(&ed_code, slot, mode, &assigned, size, &created);
    if (fd == fopen_code::refused) {
        c.take(ed_code);
        return false;
    }
    if (fd < 0) return c.fail(open_error(fd)), false;
    slot.IO.mmap_fd = fd;
    opening.created(created);
    if (mode != mode_noed) {
        slot.SF_level = 1;
        slot.ed = assigned;
        if (assigned > max_edition) return c.fail(err::ww::open::overflow), false;
    }
    return true;
}

// The template a new, empty file starts from: its first object header, named
// after the diagnostic, and the descriptor the rest is read through.
struct TemplateStart {
    std::string name;
    Fd fd;
    unsigned char first[fmt::oh::size] = {};
};

// Its full size: the template's for a new, empty file, else what the file
// holds; false once the failure is set.
bool full_size(Call &c, const diag_descr &slot, int input_edition, TemplateStart &t,
               std::int64_t *size) {
    if (input_edition != -1) {
        if (*size == 0) return c.fail(err::ww::open::empty), false;
        return true;
    }
    t.fd = Fd(::open(t.name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!t.fd) return c.fail(err::ww::open::no_template), false;
    if (fileio::pread_all(t.fd.get(), t.first, sizeof t.first, 0) != 0)
        return c.fail(err::ww::open::first_record), false;
    auto declared = declared_size(t.first);
    if (!declared) return c.fail(err::ww::open::first_record), false;
    std::memcpy(t.first + fmt::oh::name, slot.diag, diag_len);
    std::memcpy(t.first + fmt::diag::diag_code, slot.diag, diag_len);
    *size = *declared;
    return true;
}

// The mapping, at the full size: the file is sized once, here. The image, or
// nullptr once the failure is set.
unsigned char *map_image(Call &c, diag_descr &slot, std::int64_t size) {
    fmt::sfrwio *s = fmt::open_slot(slot.sfid);
    s->initial_length = s->final_length = static_cast<std::uint64_t>(size);
    auto *image =
        static_cast<unsigned char *>(bbsfw_voidp(slot.sfid, reinterpret_cast<void *>(map_hint)));
    if (image == nullptr) return c.fail(err::ww::open::no_memory), nullptr;
    slot.a_sfseg = image;
    slot.l_sfseg = size;
    return image;
}

// Its contents: the template's headers, or the whole file read back; false
// once the failure is set.
bool read_contents(Call &c, const diag_descr &slot, int mode, int input_edition,
                   const TemplateStart &t, unsigned char *image, std::int64_t size) {
    if (input_edition == -1) {
        std::memcpy(image, t.first, sizeof t.first);
        const auto address = static_cast<std::uint64_t>(fmt::oh::address.load(t.first));
        if (int e = fileio::pread_all(t.fd.get(), image + sizeof t.first, address - sizeof t.first,
                                      static_cast<off_t>(sizeof t.first));
            e != 0) {
            err::log(text::format("%sREAD failed for %s: %s\n", eye_open, t.name.c_str(),
                                  std::strerror(e)));
            return c.fail(err::ww::open::read_template), false;
        }
        return true;
    }
    const int fd = slot.IO.mmap_fd;
    const std::string what =
        mode == mode_noed
            ? text::format("exper=%s diag=%s shot=%d", slot.exp, slot.diag, slot.shotnr)
            : text::format("exper=%s diag=%s shot=%d ed=%d", slot.exp, slot.diag, slot.shotnr,
                           slot.ed);
    // An unversioned file's contents come from the file into its new copy.
    const int from = mode == mode_noed ? slot.IO.held_fd : fd;
    if (int e = fileio::pread_all(from, image, static_cast<std::uint64_t>(size), 0); e != 0) {
        err::log(
            text::format("%sREAD of %s failed: %s\n", eye_open, what.c_str(), std::strerror(e)));
        return c.fail(err::ww::open::read_file), false;
    }
    if (::lseek(fd, 0, SEEK_SET) == static_cast<off_t>(-1)) {
        err::log(text::format("%sLSEEK of %s failed: %s\n", eye_open, what.c_str(),
                              std::strerror(errno)));
        return c.fail(err::ww::open::read_file), false;
    }
    return true;
}

// What the image must be: the current version, a "SIGNALS" list, objects
// that end inside the file. The end of the used part, or nothing once the
// failure is set.
std::optional<std::uint32_t> check_image(Call &c, const diag_descr &slot,
                                         const unsigned char *image, std::int64_t size) {
    if (fmt::diag::version.load(image) != fmt::diag::current_version)
        return c.fail(err::ww::open::version), std::nullopt;
    if (!container::header_by_name(slot.sfid, signals_list))
        return c.fail(err::ww::open::no_signals), std::nullopt;
    const auto full = declared_size(image);
    if (!full || *full > static_cast<std::uint64_t>(size))
        return c.fail(err::ww::open::first_record), std::nullopt;
    return full;
}

// The new file's own fields: creation time, shot, edition, and the handle's
// view of where the used part ends.
void stamp_own_fields(diag_descr &slot, unsigned char *image, std::int64_t size, std::uint32_t used,
                      char *time, std::size_t time_len) {
    const auto now = static_cast<std::int32_t>(std::time(nullptr));
    fmt::diag::c_time.store(image, now);
    if (slot.shotnr == net::current_shot()) {
        slot.ww_online = 1;
        announce_open(slot, now);
    }
    fmt::diag::shot_nr.store(image, slot.shotnr);
    fmt::oh::errcode.store(image, static_cast<std::int16_t>(slot.ed));
    slot.a_sfseg_end = image + size;
    slot.IO.fl_index = 0;
    slot.ra_next = used;
    put_time(time, time_len, now);
}

// wwopen_ proper; the result of the Fortran form.
int open_shotfile(Call &c, std::string_view exp_arg, std::string_view diag_arg, const int *shot,
                  std::string_view mode_arg, int *edition, int *diaref, char *time,
                  std::size_t time_len) {
    *diaref = 0;
    const std::string_view mode_word = text::until_nul(text::trim_right(mode_arg));
    const int mode = parse_mode(mode_word);
    if (std::uint8_t e = check_arguments(exp_arg, diag_arg, mode_arg, mode, edition, shot); e != 0)
        return c.fail(e), 1;

    diag_descr filled{};
    filled.noed = mode == mode_noed ? 1 : 0;
    filled.shotnr = *shot;
    text::copy_cstr(filled.exp, sizeof filled.exp, paths::upper(names::name_of(exp_arg)));
    text::copy_cstr(filled.diag, sizeof filled.diag, paths::upper(names::name_of(diag_arg)));
    filled.IO.mmap_fd = -1;
    filled.IO.held_fd = -1;
    filled.sfid = -1;
    // Pinned until this routine returns: a read or a close of the new handle
    // by another thread waits until the slot is complete (or freed again).
    diag_descr *slot = descr::take(filled, descr::Family::write, true);
    if (slot == nullptr) return c.fail(err::ww::open::table_full), 1;
    const int input_edition = *edition;
    Opening opening(*slot);

    std::int64_t size = 0;
    if (!open_the_file(c, *slot, opening, mode, input_edition, &size)) return 1;
    TemplateStart t;
    t.name = template_file(slot->diag);
    if (!full_size(c, *slot, input_edition, t, &size)) return 1;
    unsigned char *image = map_image(c, *slot, size);
    if (image == nullptr) return 1;
    if (!read_contents(c, *slot, mode, input_edition, t, image, size)) return 1;
    int ier = 0;
    char msg[fmt::message_room] = {};
    bbinternal_update(&ier, slot->sfid, msg);
    const auto used = check_image(c, *slot, image, size);
    if (!used) return 1;
    stamp_own_fields(*slot, image, size, *used, time, time_len);

    *diaref = slot->diaref;
    *edition = mode == mode_noed ? -1 : slot->ed;
    bbinternal_update(&ier, slot->sfid, msg);
    std::memcpy(image + fmt::oh::name, slot->diag, diag_len);
    std::memcpy(image + fmt::diag::diag_code, slot->diag, diag_len);
    fmt::diag::experiment.store(image, static_cast<std::uint16_t>(experiment_class(slot->exp)));
    opening.keep();
    return 0;
}

// ---- wwfclose --------------------------------------------------------------------

// An unversioned file's close: its new copy, cut where its used part ends and
// on disk, is renamed onto the file (whose readers keep the copy they had);
// a discarded one is removed and leaves the file as it was.
int close_unversioned(diag_descr &slot, int fd, int dispose) {
    int result = 0;
    auto line = [&](const char *step) {
        err::log(text::format("%s%s failed for exper=%s diag=%s shot=%d: %s\n", eye_fclose, step,
                              slot.exp, slot.diag, slot.shotnr, std::strerror(errno)));
    };
    const Archive a = archive_of(slot.exp, slot.diag, slot.shotnr);
    if (slot.IO.new_copy[0] == '\0') {
        // A slot whose file wwfopen did not open has no new copy: nothing
        // replaces the file.
        if (::close(fd) != 0) line("CLOSE");
        return 2;
    }
    const std::string copy = new_copy_path(a, slot);
    bool replace = dispose != disp_discard;
    if (replace && slot.ra_next > 0 && ::ftruncate(fd, slot.ra_next) != 0) line("FTRUNC_C");
    if (dispose == disp_lock || dispose == disp_noddb) {
        if (::fchmod(fd, closed_mode) != 0) {
            err::log(text::format("%sFCHMOD for exper=%s diag=%s shot=%d failed: %s\n", eye_fclose,
                                  slot.exp, slot.diag, slot.shotnr, std::strerror(errno)));
            result = 3;
        }
    }
    // On disk before it replaces the file: a crash leaves one of the two whole.
    if (replace && ::fsync(fd) != 0) {
        line("FSYNC");
        replace = false;
        if (result != 3) result = 2;
    }
    if (replace && ::rename(copy.c_str(), a.file().c_str()) != 0) {
        line("RENAME");
        replace = false;
        if (result != 3) result = 2;
    }
    if (!replace) ::unlink(copy.c_str());
    if (::close(fd) != 0) {
        line(dispose == disp_discard ? "CLOSE_C" : "CLOSE");
        if (result != 3 && dispose != disp_discard) result = 2;
    }
    // The lock on the file goes with it.
    ::close(slot.IO.held_fd);
    slot.IO.held_fd = -1;
    slot.IO.new_copy[0] = '\0';
    return result;
}

int close_file(std::int32_t *error, diag_descr &slot, int dispose) {
    *error = 0;
    Fd fd(std::exchange(slot.IO.mmap_fd, -1));
    if (slot.noed) return close_unversioned(slot, fd.release(), dispose);
    const Archive a = archive_of(slot.exp, slot.diag, slot.shotnr);
    if (::ftruncate(fd.get(), slot.ra_next) != 0)
        err::log(text::format("%sFTRUNC_C failed for exper=%s diag=%s shot=%d: %s\n", eye_fclose,
                              slot.exp, slot.diag, slot.shotnr, std::strerror(errno)));
    int e = 0;
    if (close_work(a, std::move(fd), dispose, &e) < 0) {
        *error = e;
        return 1;
    }
    return 0;
}

} // namespace

} // namespace sfkit::write

using namespace sfkit;
using namespace sfkit::write;

extern "C" {

SFKIT_API int wwopen_(int *error, const char *exp, const char *diag, int *shot, const char *mode,
                      int *edition, int *diaref, char *time, int exp_l, int diag_l, int mode_l,
                      int time_l) {
    int local_ref = 0;
    int *ref = diaref != nullptr ? diaref : &local_ref;
    int result = 0;
    const std::int32_t code = run(error, err::ww::Open, err::ww::open::container, [&](Call &c) {
        std::lock_guard turn(open_close_turns());
        result = open_shotfile(c, text::fortran(exp, exp_l), text::fortran(diag, diag_l), shot,
                               text::fortran(mode, mode_l), edition, ref, time,
                               time_l > 0 ? static_cast<std::size_t>(time_l) : 0);
    });
    (void)result;
    if (code == 0) return 0;
    // An edition control code is the caller's to print; the result says so.
    return err::pack_of(code) == static_cast<unsigned>(err::Pack::Edition) ? 1 : code;
}

SFKIT_API int wwopen(int *error, const char *exp, const char *diag, int shot, const char *mode,
                     int *edition, int *diaref, char *time) {
    std::int32_t local = 0;
    std::int32_t *e = error != nullptr ? error : &local;
    const auto len = [](const char *s) { return static_cast<int>(text::cstr(s).size()); };
    wwopen_(e, exp, diag, &shot, mode, edition, diaref, time, len(exp), len(diag), len(mode),
            len(time));
    return *e;
}

SFKIT_API int wwfopen(int *error, diag_descr *slot, int mode, int *edition, int64_t *size) {
    std::int32_t local = 0;
    std::int32_t *e = error != nullptr ? error : &local;
    *e = 0;
    if (slot == nullptr || edition == nullptr || mode < mode_noed || mode > mode_work)
        return fopen_code::open;
    std::int64_t local_size = 0;
    bool created = false;
    slot->noed = mode == mode_noed ? 1 : 0; // the close goes by it
    try {
        const int fd =
            open_file(e, *slot, mode, edition, size != nullptr ? size : &local_size, &created);
        if (fd >= 0) slot->IO.mmap_fd = fd;
        return fd;
    } catch (...) {
        return fopen_code::container;
    }
}

SFKIT_API int wwfclose(int *error, diag_descr *slot, int dispose) {
    std::int32_t local = 0;
    std::int32_t *e = error != nullptr ? error : &local;
    *e = 0;
    if (slot == nullptr || slot->IO.mmap_fd < 0) return 2;
    try {
        return close_file(e, *slot, dispose);
    } catch (...) {
        return 2;
    }
}

SFKIT_API int ww_internalclose(int *sfid, char *message) {
    if (sfid == nullptr) return SFRW_ILLSFID;
    char local[fmt::message_room] = {};
    char *msg = message != nullptr ? message : local;
    int status = 0;
    bbsfw_close(&status, *sfid, msg);
    if (status != 0) err::log(msg);
    *sfid = -1;
    return status;
}

} // extern "C"
