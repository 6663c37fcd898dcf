// The work edition: reserving it for a writer (ed_openwork) and completing or
// abandoning it (ed_closework). The control file is held only while the entry
// changes; the work edition's own lock stays with the writer.
#include "edition/control.hpp"

#include "common/text.hpp"
#include "site/site.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sfkit::edition {

// Whether it could is found out by opening the file afterwards, so the
// command's outcome is not looked at.
void fetch(const std::string &path) {
    const std::string cmd =
        site::fetch_cmd() + " " + text::shell_word(path) + " > /dev/null 2>&1\n";
    int ignored = std::system(cmd.c_str());
    (void)ignored;
}

namespace {

constexpr const char *eye_open = "ed_open";
constexpr const char *eye_close = "ed_close";
using err::ed::Closework;
using err::ed::Install;
using err::ed::Openwork;
namespace closework_no = err::ed::closework;
namespace install_no = err::ed::install;
namespace openwork_no = err::ed::openwork;

// Copies the closed edition `source` into the work edition: 0, or the error
// number of ed_openwork with the step's line written.
int copy_edition(const std::string &source, int work, std::int64_t *length) {
    fetch(source);
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) {
        note(eye_open, "OPEN_I", source, errno);
        return openwork_no::init_failed;
    }
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) {
        note(eye_open, "FSTAT_I", source, errno);
        return openwork_no::init_failed;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    int rc = 0;
    if (size > 0) { // an empty edition has nothing to map
        void *map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, in.get(), 0);
        if (map == MAP_FAILED) {
            note(eye_open, "MMAP", source, errno);
            return openwork_no::init_failed;
        }
        if (int e = write_all(work, map, size); e != 0) {
            note(eye_open, "WRITE", source, e > 0 ? e : EIO);
            rc = openwork_no::init_failed;
        }
        if (::munmap(map, size) != 0) note(eye_open, "MUNMAP", source, errno);
    }
    close_noted(in, eye_open, "CLOSE_I", source.c_str());
    if (rc != 0) return rc;
    if (::lseek(work, 0, SEEK_SET) == static_cast<off_t>(-1)) {
        note(eye_open, "LSEEK", source, errno);
        return openwork_no::seek_failed;
    }
    *length = static_cast<std::int64_t>(st.st_size);
    return 0;
}

// A work edition whose writer died while making it closed (between the
// permission change and the control file's update) is read-only although
// nothing records it as closed: it gets back the permission of a work edition
// before it is opened for writing. A failure is noted; the open then says why.
void writable_again(const std::string &work, const struct stat &st) {
    if ((st.st_mode & S_IWUSR) != 0) return;
    if (::chmod(work.c_str(), mode_update) != 0) note(eye_open, "CHMOD", work, errno);
}

// The work edition being reserved: its path, what stood there, and what the
// open found out about it on the way.
struct WorkState {
    std::string path;
    struct stat st {};
    bool relic = false;       // an abandoned work edition, reused
    bool close_first = false; // a complete one, closed before the new one starts
    std::int64_t length = 0;
};

// A failure after the work edition was opened: the step its close is logged
// under, and the error number.
struct Abandon {
    std::string_view step;
    std::uint8_t number;
};

// The entry of `file` in the control file, made for its first edition when
// no unversioned file stands in the way. 0, or the failure.
int find_entry(HeldControl &ctl, const char *dir, const char *file, int flag, int edition,
               ed_entry **entry, int *error) {
    ed_entry *e = ed_get_cntl_e(file, ctl.image);
    if (e == nullptr) {
        const std::string plain = join(dir, file);
        const int p = probe(plain);
        if (p == 0) return fail(error, Install, install_no::name_conflict);
        if (p != ENOENT) {
            note(eye_open, "STAT_I", plain, p);
            return fail(error, Install, install_no::install_failed);
        }
        if (flag == 2 || edition != -1) return fail(error, Openwork, openwork_no::not_installed);
        int sys = 0;
        if (ed_new_cntl_e(file, &ctl.image, &e, &sys, eye_open) != 0)
            return fail(error, Install, install_no::no_memory);
    }
    *entry = e;
    return 0;
}

// What is at the work edition's number now. 0, or the failure.
int inspect_work(const ed_entry *e, int flag, WorkState &w, int *error) {
    if (::stat(w.path.c_str(), &w.st) == 0) {
        if (e->status == 0) return fail(error, Openwork, openwork_no::name_conflict);
        if (e->status == 1) {
            if (flag == 0) return fail(error, Openwork, openwork_no::work_exists);
            w.close_first = flag == 1;
        } else {
            w.relic = true;
        }
        w.length = w.st.st_size;
    } else if (errno == ENOENT) {
        if (e->status != 0) {
            note(eye_open, "inconsistency afs/ed_cntl", nullptr, 0);
            return fail(error, Openwork, openwork_no::fatal);
        }
        if (flag == 2) return fail(error, Openwork, openwork_no::no_work);
    } else {
        note(eye_open, "STAT_W", w.path, errno);
        return fail(error, Openwork, openwork_no::conflict_check_failed);
    }
    return 0;
}

// The complete work edition becomes the newest closed one; nobody may still
// be writing it. The next number is then the work edition's. 0, or the
// failure.
int close_complete(HeldControl &ctl, ed_entry *e, const char *dir, const char *file, WorkState &w,
                   int *error) {
    writable_again(w.path, w.st);
    Fd done(::open(w.path.c_str(), O_RDWR | O_CLOEXEC));
    if (!done) {
        note(eye_open, "OPEN_C", w.path, errno);
        return fail(error, Openwork, openwork_no::promote_failed);
    }
    if (int l = try_lock(done.get()); l != 0) {
        if (busy(l)) return fail(error, Openwork, openwork_no::work_busy);
        note(eye_open, "FCNTL_C", w.path, l);
        return fail(error, Openwork, openwork_no::promote_failed);
    }
    const EntryValues before = EntryValues::of(e);
    int sys = 0;
    if (ed_make_closed(ctl.image, e, ctl.fd(), done.get(), &sys, eye_open) != 0) {
        before.put(e);
        ::fchmod(done.get(), mode_update);
        return fail(error, Openwork, openwork_no::promote_failed);
    }
    if (!close_noted(done, eye_open, "CLOSE_C", w.path.c_str()))
        return fail(error, Openwork, openwork_no::promote_failed);
    w.path = edition_path(dir, file, e->ed_count);
    w.length = 0;
    return 0;
}

// The closed edition the work edition starts as a copy of, in `source`; none
// for an empty one. 0, or the failure.
int source_edition(const char *dir, const char *file, const ed_entry *e, int flag, int edition,
                   std::string *source, int *error) {
    if (flag == 2 || edition == -1) return 0;
    const std::int32_t number = edition > 0 ? edition : e->last_closed;
    if ((edition > 0 && edition > e->last_closed) || number == -1)
        return fail(error, Openwork, openwork_no::no_edition);
    *source = edition_path(dir, file, number);
    if (int p = probe(*source); p != 0) {
        note(eye_open, "STAT_C", *source, p);
        return fail(error, Openwork, openwork_no::no_edition);
    }
    return 0;
}

// The work edition opened for writing, created when the entry has none.
Fd open_work(const WorkState &w, bool create) {
    if (create)
        return Fd(
            ::open(w.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, mode_update));
    fetch(w.path);
    writable_again(w.path, w.st);
    return Fd(::open(w.path.c_str(), O_RDWR | O_CLOEXEC));
}

// The opened work edition made ready: marked in the control file when new,
// locked, emptied or filled from `source`, on disk. The failed step, or
// nothing.
std::optional<Abandon> prepare_work(HeldControl &ctl, ed_entry *e, int fd, bool create, int flag,
                                    int edition, const std::string &source, WorkState &w) {
    int sys = 0;
    if (create) {
        e->status = 2;
        if (ctl.write(&sys) != 0) return Abandon{"CLOSE", openwork_no::control_write};
    }

    if (int l = try_lock(fd); l != 0) {
        if (busy(l)) return Abandon{"CLOSE_L", openwork_no::work_busy};
        note(eye_open, "FCNTL", w.path, l);
        return Abandon{"CLOSE_L", openwork_no::open_failed};
    }
    if (w.relic && flag == 2) return Abandon{"CLOSE_L", openwork_no::no_work};

    bool written = false;
    // Emptied in place, not replaced: this file is the work edition that the
    // control file and the lock just taken name by its inode, and a reader
    // that opened the work edition reads it as it is being written (the read
    // family ends such a read with its error where its pages are gone).
    if ((flag == 2 && edition == -1) || w.relic) {
        if (::ftruncate(fd, 0) != 0) {
            note(eye_open, "FTRUNCATE", w.path, errno);
            return Abandon{"CLOSE_F", openwork_no::open_failed};
        }
        w.length = 0;
        written = true;
    }
    if (!source.empty()) {
        if (int rc = copy_edition(source, fd, &w.length); rc != 0)
            return Abandon{"CLOSE_L", static_cast<std::uint8_t>(rc)};
        written = true;
    }
    if (written && ::fsync(fd) != 0) {
        const int f = errno;
        note(eye_open, "FSYNC", w.path, f);
        if (f == EDQUOT) {
            // Nothing half-copied stays behind: an empty relic, reused next time.
            if (::ftruncate(fd, 0) != 0) note(eye_open, "FTRUNCATE", w.path, errno);
            if (e->status != 2) {
                e->status = 2;
                ctl.write(&sys);
            }
            return Abandon{"CLOSE_L", openwork_no::no_space};
        }
        return Abandon{"CLOSE_L",
                       w.length != 0 ? openwork_no::init_failed : openwork_no::open_failed};
    }
    return std::nullopt;
}

int openwork(const char *dir, const char *file, int *edition, int flag, std::int64_t *l_file,
             int *error) {
    if (flag < 0 || flag > 2) return fail(error, Openwork, openwork_no::bad_flag);
    if (edition == nullptr || *edition < -1 || (flag == 2 && *edition > 0))
        return fail(error, Openwork, openwork_no::bad_edition);

    HeldControl ctl(dir, eye_open);
    int sys = 0;
    if (int rc = ctl.lock(&sys); rc < 0)
        return fail(error, Openwork,
                    rc == -3 ? openwork_no::control_lock : openwork_no::control_access);

    ed_entry *e = nullptr;
    if (int rc = find_entry(ctl, dir, file, flag, *edition, &e, error); rc != 0) return rc;
    WorkState w{.path = edition_path(dir, file, e->ed_count)};
    if (int rc = inspect_work(e, flag, w, error); rc != 0) return rc;
    if (w.close_first) {
        if (int rc = close_complete(ctl, e, dir, file, w, error); rc != 0) return rc;
    }
    std::string source;
    if (int rc = source_edition(dir, file, e, flag, *edition, &source, error); rc != 0) return rc;

    const bool create = e->status == 0;
    Fd wfd = open_work(w, create);
    if (!wfd) {
        note(eye_open, "OPEN", w.path, errno);
        return fail(error, Openwork, openwork_no::open_failed);
    }
    // Every failure from here closes the work edition, naming the step.
    auto abandon = [&](Abandon a) {
        close_noted(wfd, eye_open, a.step, w.path.c_str());
        return fail(error, Openwork, a.number);
    };
    if (auto a = prepare_work(ctl, e, wfd.get(), create, flag, *edition, source, w))
        return abandon(*a);

    const std::int32_t number = e->ed_count;
    if (int rc = ctl.release(&sys); rc != 0)
        return abandon({"CLOSE", static_cast<std::uint8_t>(rc == -6 ? 20 : 18)});
    *error = w.relic ? -1 : 0;
    if (l_file != nullptr) *l_file = w.length;
    *edition = number;
    return wfd.release();
}

// The work edition's data, final length and folder entry on disk before the
// control file calls it closed: after a power loss a closed edition is whole,
// or the edition is still a work edition. `folder` is the edition's folder,
// open for as long as the caller needs it.
bool on_disk(int fd, const Fd &folder, const char *dir, const std::string &work) {
    if (::fsync(fd) != 0) {
        note(eye_close, "FSYNC", work, errno);
        return false;
    }
    if (!folder || ::fsync(folder.get()) != 0) {
        note(eye_close, "FSYNC_D", dir, errno);
        return false;
    }
    return true;
}

int closework(const char *dir, const char *file, int fd, int dispose, int *error) {
    if (dispose < 0 || dispose > 4) return fail(error, Closework, closework_no::bad_flag);

    HeldControl ctl(dir, eye_close);
    int sys = 0;
    if (int rc = ctl.lock(&sys); rc < 0)
        return fail(error, Closework,
                    rc == -3 ? closework_no::control_lock : closework_no::control_access);
    ed_entry *e = ed_get_cntl_e(file, ctl.image);
    if (e == nullptr) return fail(error, Closework, closework_no::no_editions);
    if (e->status == 0) return fail(error, Closework, closework_no::no_work);

    const std::string work = edition_path(dir, file, e->ed_count);
    const EntryValues before = EntryValues::of(e);
    std::uint8_t failed = 0;
    auto failure = [&](std::uint8_t number) {
        if (failed == 0) failed = number;
    };

    struct stat ws {
    }, fs{};
    if (::stat(work.c_str(), &ws) != 0) {
        note(eye_close, "STAT", work, errno);
        failure(closework_no::no_work_file);
    } else if (::fstat(fd, &fs) != 0) {
        note(eye_close, "FSTAT", "fd illegal ?", errno);
        failure(closework_no::not_open);
    } else if (fs.st_ino != ws.st_ino || fs.st_dev != ws.st_dev) {
        failure(closework_no::wrong_fd);
    }

    // Once the descriptor is known to be the work edition it is closed here,
    // whatever else fails.
    Fd folder;            // the edition's folder, synced before the edition is closed
    bool rewrite = false; // the control file may hold values that a failure must undo
    int result = 0;
    if (failed == 0) {
        if (dispose == 1 || dispose == 4) {
            rewrite = true;
            // Closed after the edition itself (it goes with this scope).
            folder = Fd(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!on_disk(fd, folder, dir, work)) {
                failure(closework_no::promote_failed);
            } else if (ed_make_closed(ctl.image, e, ctl.fd(), fd, &sys, eye_close) != 0) {
                failure(closework_no::promote_failed);
                if (::fchmod(fd, mode_update) != 0) note(eye_close, "FCHMOD", work, errno);
            }
        }
        if (dispose == 3) {
            if (::ftruncate(fd, 0) != 0) note(eye_close, "FTRUNCATE", work, errno);
            if (::close(fd) != 0) note(eye_close, "CLOSE_T", work, errno);
        } else if (::close(fd) != 0) {
            note(eye_close, "CLOSE", work, errno);
            failure(closework_no::close_failed);
            if (::fchmod(fd, mode_update) != 0) note(eye_close, "FCHMOD", work, errno);
        }
    }

    if (failed == 0) {
        switch (dispose) {
        case 0:
            e->status = 1;
            rewrite = true;
            if (ctl.write(&sys) != 0) {
                note(eye_close, "ed_write_cntl", work, sys);
                failure(closework_no::control_write);
            }
            result = e->ed_count;
            break;
        case 1:
        case 4:
            result = e->last_closed;
            break;
        default:
            result = 0;
            break;
        }
    }

    if (failed != 0 || dispose == 3) {
        // A relic under the number whose file holds the data: undo a
        // completion that could not be finished before marking it.
        if (failed != 0) before.put(e);
        if (e->status != 2 || (failed != 0 && rewrite)) {
            e->status = 2;
            if (ctl.write(&sys) != 0) note(eye_close, "ed_write_cntl_R", work, sys);
        }
    }

    if (int rc = ctl.release(&sys); rc != 0)
        failure(rc == -6 ? closework_no::control_write : closework_no::control_release);
    if (failed != 0) return fail(error, Closework, failed);
    *error = 0;
    return result;
}

} // namespace

} // namespace sfkit::edition

using namespace sfkit::edition;

extern "C" {

SFKIT_API int ed_openwork(const char *dirpath, const char *file, int *edition, int flag,
                          int64_t *l_file, int *error) {
    int local = 0;
    if (error == nullptr) error = &local;
    if (dirpath == nullptr || !file_name_ok(file))
        return fail(error, sfkit::err::ed::Openwork, sfkit::err::ed::openwork::control_access);
    return guarded(error, sfkit::err::ed::Openwork, 21, eye_open, "local memory",
                   [&] { return openwork(dirpath, file, edition, flag, l_file, error); });
}

SFKIT_API int ed_closework(const char *dirpath, const char *file, int fd, int dispose, int *error) {
    int local = 0;
    if (error == nullptr) error = &local;
    if (dirpath == nullptr || !file_name_ok(file))
        return fail(error, sfkit::err::ed::Closework, sfkit::err::ed::closework::control_access);
    return guarded(error, sfkit::err::ed::Closework, 14, eye_close, "local variable",
                   [&] { return closework(dirpath, file, fd, dispose, error); });
}

} // extern "C"
