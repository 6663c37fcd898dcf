// Installing names, removing editions, asking which editions exist, setting
// an entry by hand and listing the control file.
#include "edition/control.hpp"

#include "errors/report.hpp"
#include "site/site.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace sfkit::edition {

namespace {

// The routine name passed as `eye` to note and to HeldControl, so each diagnostic line tells which
// entry point took the failed step.
constexpr const char *eye_install = "ed_install";
constexpr const char *eye_remove = "ed_remove";
constexpr const char *eye_maint = "ed_maint";
constexpr const char *eye_info = "ed_info";
constexpr const char *eye_display = "ed_display";
using err::ed::Install;
using err::ed::Remove;
namespace install_no = err::ed::install;
namespace remove_no = err::ed::remove;

// Whether some process holds the write lock of the work edition `path`. A
// failed step is named with its line and its system error left in *sys.
enum class Use { Free, Busy, OpenFailed, Failed };
// Opens the file write-only and tries the whole-file write lock without waiting. Closing the
// descriptor drops this probe's own lock, so a Free answer leaves nothing held. A Busy answer is
// not noted and leaves *sys as it was.
Use in_use(const std::string &path, std::string_view eye, std::string_view lock_step, int *sys) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd) {
        *sys = errno;
        note(eye, "OPEN", path, errno);
        return Use::OpenFailed;
    }
    if (int l = try_lock(fd.get()); l != 0) {
        if (busy(l)) return Use::Busy;
        *sys = l;
        note(eye, lock_step, path, l);
        return Use::Failed;
    }
    if (!close_noted(fd, eye, "CLOSE", path.c_str())) {
        *sys = errno;
        return Use::Failed;
    }
    return Use::Free;
}

int install(const char *dir, const char *file, int *error) {
    HeldControl ctl(dir, eye_install);
    int sys = 0;
    // A -3 from lock is the lock step itself and becomes control_lock; any other negative code is
    // reported as control_access.
    if (int rc = ctl.lock(&sys); rc < 0)
        return fail(error, Install,
                    rc == -3 ? install_no::control_lock : install_no::control_access);
    if (ed_get_cntl_e(file, ctl.image) != nullptr) return fail(error, Install, install_no::exists);
    const std::string plain = join(dir, file);
    // A plain file dir/file already holding the name is refused. Only ENOENT lets the install go
    // on; any other stat failure is noted as STAT4.
    if (int p = probe(plain); p == 0) {
        return fail(error, Install, install_no::name_conflict);
    } else if (p != ENOENT) {
        note(eye_install, "STAT4", plain, p);
        return fail(error, Install, install_no::install_failed);
    }
    ed_entry *e = nullptr;
    // The image is passed by address because adding an entry can move it, and write and release
    // must use the new pointer.
    if (ed_new_cntl_e(file, &ctl.image, &e, &sys, eye_install) != 0)
        return fail(error, Install, install_no::no_memory);
    if (ctl.write(&sys) != 0) return fail(error, Install, install_no::control_write);
    // A -6 from release is mapped like a failed write; other codes become control_release. Every
    // earlier return leaves the unlock to the HeldControl destructor.
    if (int rc = ctl.release(&sys); rc != 0)
        return fail(error, Install,
                    rc == -6 ? install_no::control_write : install_no::control_release);
    *error = 0;
    return 0;
}

int remove(const char *dir, const char *file, int edition, int *error) {
    // Edition numbers start at 1, and a smaller one is refused before the control file is locked.
    if (edition < 1) return fail(error, Remove, remove_no::bad_edition);
    HeldControl ctl(dir, eye_remove);
    int sys = 0;
    if (int rc = ctl.lock(&sys); rc < 0)
        return fail(error, Remove, rc == -3 ? remove_no::control_lock : remove_no::control_access);
    ed_entry *e = ed_get_cntl_e(file, ctl.image);
    if (e == nullptr) return fail(error, Remove, remove_no::no_editions);

    const std::string path = edition_path(dir, file, edition);
    // plan starts as the entry's values and is stored only after the unlink succeeds, so a failed
    // removal leaves the control file unchanged.
    EntryValues plan = EntryValues::of(e);
    if (edition == e->ed_count) {
        // Status 0 means there is no work edition, so ed_count names no file.
        if (e->status == 0) return fail(error, Remove, remove_no::bad_edition);
        switch (in_use(path, eye_remove, "FCNTL", &sys)) {
        case Use::OpenFailed:
            // The entry says a work edition exists but its file cannot be opened, so the control
            // file and the files disagree.
            return fail(error, Remove, remove_no::inconsistent);
        case Use::Busy:
            return fail(error, Remove, remove_no::work_busy);
        case Use::Failed:
            return fail(error, Remove, remove_no::remove_failed);
        case Use::Free:
            break;
        }
        // A complete work edition's number is not given out again; a relic's is.
        if (e->status == 1) plan.ed_count = e->ed_count + 1;
        plan.status = 0;
    } else {
        // Any number above last_closed other than ed_count names no closed edition; with
        // last_closed -1, that is every number but ed_count.
        if (edition > e->last_closed) return fail(error, Remove, remove_no::bad_edition);
        if (int p = probe(path); p == ENOENT) {
            // A missing file is inconsistent only when it is last_closed; older closed editions
            // may already have been removed.
            return fail(error, Remove,
                        edition == e->last_closed ? remove_no::inconsistent
                                                  : remove_no::no_edition_file);
        } else if (p != 0) {
            note(eye_remove, "STAT", path, p);
            return fail(error, Remove, remove_no::remove_failed);
        }
        // Moves last_closed down to the highest older file still present, or to -1 when none is
        // left. With last_closed 5 and files 2 and 4, it becomes 4.
        if (edition == e->last_closed) {
            plan.last_closed = -1;
            for (std::int32_t k = edition - 1; k >= 1; --k) {
                if (probe(edition_path(dir, file, k)) == 0) {
                    plan.last_closed = k;
                    break;
                }
            }
        }
    }

    // The file goes before the entry changes. EACCES gets its own code; other errors are noted as
    // REMOVE.
    if (::unlink(path.c_str()) != 0) {
        if (errno == EACCES) return fail(error, Remove, remove_no::no_permission);
        note(eye_remove, "REMOVE", path, errno);
        return fail(error, Remove, remove_no::remove_failed);
    }
    plan.put(e);
    if (ctl.write(&sys) != 0) return fail(error, Remove, remove_no::control_write);
    if (int rc = ctl.release(&sys); rc != 0)
        return fail(error, Remove,
                    rc == -6 ? remove_no::control_write : remove_no::control_release);
    *error = 0;
    return 0;
}

// Files of edition numbers first..last (inclusive): 0 when none exists, else
// the maintenance code `code` after naming `step` for a failed test.
int none_between(const char *dir, const char *file, std::int32_t first, std::int32_t last,
                 std::string_view step, int code, int *error) {
    // A range starting below 1 or with first > last tests nothing and returns 0. An existing file
    // returns `code` with *error untouched; any other stat error also stores that error.
    for (std::int32_t k = first; k <= last && k >= 1; ++k) {
        const std::string p = edition_path(dir, file, k);
        const int r = probe(p);
        if (r == 0) return code;
        if (r != ENOENT) {
            *error = r;
            note(eye_maint, step, p, r);
            return code;
        }
    }
    return 0;
}

// Checks the requested values against the files, then sets the modes they imply. It returns a
// maint code, with *error holding the system error of the failed step where there is one.
int maint_checked(const char *dir, const char *file, ed_entry *e, std::int32_t ed_count,
                  std::int32_t last_closed, std::int32_t status, int *error) {
    const std::string closed = edition_path(dir, file, last_closed);
    const std::string fresh = edition_path(dir, file, ed_count);
    const std::string current = edition_path(dir, file, e->ed_count);
    // last_closed -1 means no closed edition, so only a real number needs its file.
    if (last_closed != -1) {
        if (int p = probe(closed); p != 0) {
            *error = p;
            note(eye_maint, "STAT_C", closed, p);
            return -26;
        }
    }
    // A nonzero status needs a file for the new ed_count, the work edition or relic the entry will
    // name.
    if (status != 0) {
        if (int p = probe(fresh); p != 0) {
            *error = p;
            note(eye_maint, "STAT_W", fresh, p);
            return -27;
        }
    }
    bool checked_current = false;
    struct stat st {};
    // The old work edition is lock-tested only when the entry names one and its file still has the
    // owner write bit, as mode_update leaves it. checked_current then marks it for reset to
    // mode_rest.
    if (e->status != 0 && ::stat(current.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) != 0) {
        checked_current = true;
        switch (in_use(current, eye_maint, "LOCK", error)) {
        case Use::Busy:
            return -31;
        case Use::OpenFailed:
        case Use::Failed:
            return -32;
        case Use::Free:
            break;
        }
    }
    // No edition may lie strictly between the new last_closed and ed_count. Example: last_closed 3
    // and ed_count 6 test 4 and 5; last_closed -1 tests from 1.
    if (int rc = none_between(dir, file, last_closed == -1 ? 1 : last_closed + 1, ed_count - 1,
                              "STAT_T1", -28, error);
        rc != 0)
        return rc;
    // No file may lie from the new count up to the old one, except the new work edition itself.
    // Example: new ed_count 6 with status 1 and old count 8 tests 7 and 8; with status 0 it tests
    // 6 to 8.
    if (int rc = none_between(dir, file, status != 0 ? ed_count + 1 : ed_count, e->ed_count,
                              "STAT_T2", -29, error);
        rc != 0)
        return rc;
    auto set_mode = [&](const std::string &p, unsigned mode, std::string_view step) {
        if (::chmod(p.c_str(), mode) == 0) return true;
        *error = errno;
        note(eye_maint, step, p, errno);
        return false;
    };
    // The new work edition's chmod comes last, so when it is the old one, its file ends at
    // mode_update.
    if (last_closed != -1 && !set_mode(closed, mode_rest, "CHMOD_C")) return -30;
    if (checked_current && !set_mode(current, mode_rest, "CHMOD_R")) return -30;
    if (status != 0 && !set_mode(fresh, mode_update, "CHMOD_W")) return -30;
    return 0;
}

// Returns 0 or a negative code. HeldControl's lock, write and release codes pass through
// unchanged, which is why maint_message also knows -2 to -8.
int maint(const char *dir, const char *file, int ed_count, int last_closed, int status,
          int *error) {
    *error = 0;
    // Every parameter check runs before locking. For example, ed_count 4 allows last_closed -1 or
    // 1 to 3.
    if (ed_count < 1) return -20;
    if (last_closed < -1 || last_closed == 0) return -21;
    if (status < 0 || status > 2) return -22;
    if (last_closed >= ed_count) return -23;

    HeldControl ctl(dir, eye_maint);
    if (int rc = ctl.lock(error); rc < 0) return rc;
    ed_entry *e = ed_get_cntl_e(file, ctl.image);
    if (e == nullptr) return -25;
    if (int rc = maint_checked(dir, file, e, ed_count, last_closed, status, error); rc != 0)
        return rc;
    // Stored into the entry only after every file check has passed.
    EntryValues{last_closed, ed_count, static_cast<std::int16_t>(status)}.put(e);
    if (int rc = ctl.write(error); rc != 0) return rc;
    if (int rc = ctl.release(error); rc != 0) return rc;
    return 0;
}

// The maintenance messages by code.
std::string maint_message(int code, int install_error) {
    switch (code) {
    case -32:
        return "do_edmaint: assert 'working edition not in use' failed\n";
    case -31:
        return "do_edmaint: working edition is in use\n";
    case -30:
        return "do_edmaint: set 'access permission mode' failed\n";
    case -29:
        return "do_edmaint: new edition count <= old edition count, there are editions\n";
    case -28:
        return "do_edmaint: there are editions between last closed edition and edition count\n";
    case -27:
        return "do_edmaint: there is no working edition\n";
    case -26:
        return "do_edmaint: there is no last closed edition\n";
    case -25:
        return "do_edmaint: edition facility not installed\n";
    case -23:
        return "do_edmaint: mismatch - ed_count and last_closed\n";
    case -22:
        return "do_edmaint: parameter status illegal\n";
    case -21:
        return "do_edmaint: parameter last_closed illegal\n";
    case -20:
        return "do_edmaint: parameter ed_count illegal\n";
    case -8:
        return "do_edmaint: contents of file 'ed_cntl' illegal\n";
    case -7:
        return "do_edmaint: close file 'ed_cntl' failed\n";
    case -6:
        return "do_edmaint: write file 'ed_cntl' failed\n";
    case -3:
        return "do_edmaint: write lock for file 'ed_cntl' failed\n";
    case -2:
        return "do_edmaint: access of file 'ed_cntl' failed\n";
    default:
        break;
    }
    // Codes without a fixed text: -24 shows the packed install error in hex, and any other code
    // shows its number.
    char buf[96];
    if (code == -24)
        std::snprintf(buf, sizeof buf, "do_edmaint: install edition failed - %x\n",
                      static_cast<unsigned>(install_error));
    else
        std::snprintf(buf, sizeof buf, "do_edmaint: error = %d\n", code);
    return buf;
}

// A maintenance line goes to the library log and to standard output.
void tell(const std::string &line) {
    err::log(line);
    site::write_output(line);
}

// Actions 0 to 2 install the name first, accepting an existing entry, and then use status =
// action. Actions 3 to 5 skip the install and use status = action - 3. Any other action reaches
// maint as an illegal status, -22.
int domaint(const char *dir, const char *file, int ed_count, int last_closed, int action,
            int *error) {
    int sys = 0, code = 0, install_error = 0;
    if (action > 2) {
        code = maint(dir, file, ed_count, last_closed, action - 3, &sys);
    } else if (ed_install(dir, file, &install_error) == 0 ||
               install_error == err::make(err::Pack::Edition, Install, install_no::exists)) {
        // A successful install clears install_error, so a nonzero value here can only be the
        // exists code.
        if (install_error != 0) {
            std::string line = "do_edmaint: edition for file ";
            line.append(file).append(" already installed in ").append(dir).append("\n");
            tell(line);
        }
        code = maint(dir, file, ed_count, last_closed, action, &sys);
    } else {
        // install_error keeps the install failure for the message, while *error receives the maint
        // code rather than a system error.
        code = -24;
    }
    *error = code;
    // Only a failure prints: its message goes to the log and to standard output, and the call
    // returns -1.
    if (code == 0) return 0;
    tell(maint_message(code, install_error));
    return -1;
}

int info(const char *dir, const char *file, int *last_closed, int *work_edition) {
    ed_entry entry{};
    ed_entry *e = &entry;
    int sys = 0;
    // e points to the local entry so the call can fill it. Its -1 is passed on as -1 and any other
    // failure as -2.
    const int rc = ed_rd_cntl_e(dir, file, &e, &sys, eye_info);
    if (rc == -1) return -1;
    if (rc != 0) return -2;
    if (e == nullptr) return -1;
    if (last_closed != nullptr) *last_closed = e->last_closed;
    // Gives the work edition's number for status 1, -1 when there is none (status 0), and -2 for a
    // relic. Either output pointer may be null.
    if (work_edition != nullptr)
        *work_edition = e->status == 0 ? -1 : e->status == 1 ? e->ed_count : -2;
    return 0;
}

// Which names `id` selects: "*" all, "text*" those beginning with text,
// anything else the name itself.
bool selects(std::string_view id, std::string_view name) {
    if (id == "*") return true;
    // id "ab*" selects "ab" and "abc" but not "a", whose shorter substr compares unequal. An empty
    // id selects only an empty name.
    if (!id.empty() && id.back() == '*')
        return name.substr(0, id.size() - 1) == id.substr(0, id.size() - 1);
    return name == id;
}

// Returns 0 for a failed read or an empty control file, 1 when nothing matched, and 2 when at
// least one entry was listed.
int display(const char *dir, const char *id, int all) {
    ed_file *image = nullptr;
    int sys = 0;
    // Flag 0, unlike HeldControl's flag 1; the only cleanup done here is freeing the image.
    const int rc = ed_blk_cntl(dir, &image, 0, &sys, eye_display);
    if (rc == -1) {
        std::printf("no edition files installed for directory %s\n", dir);
        std::fflush(stdout);
        return 0;
    }
    if (rc != 0) {
        std::printf("error during reading file 'ed_cntl', error code = %d\n", rc);
        std::fflush(stdout);
        return 0;
    }
    // Frees the image with free on every return below.
    struct Free {
        ed_file *p;
        ~Free() { std::free(p); }
    } owner{image};

    std::printf("\nDisplay of Editions in directory %s:\n", dir);
    if (all) {
        std::printf("\nnumber of entries = %d, total length = %d\n", image->head.n,
                    image->head.l_total);
        std::printf("(pointer to last entry = %d)\n", image->head.last);
    }
    if (image->head.last == -1) {
        if (all)
            std::printf("there are no edition files\n");
        else
            std::printf("there are no edition files in directory %s\n", dir);
        std::fflush(stdout);
        return 0;
    }
    int shown = 0;
    // Walks entries in file order, first to newest, rather than along the `last` chain. It stops
    // once a whole fixed part no longer fits within l_total.
    for (std::int32_t pos = 0; head_size + pos + entry_fixed <= image->head.l_total;) {
        const ed_entry *e = entry_at(image, pos);
        const std::string_view name = entry_name(e);
        if (selects(id, name)) {
            if (all && shown == 0) std::printf("\nList of Entries:\n");
            ++shown;
            const int l = static_cast<int>(name.size());
            if (e->last_closed == -1)
                std::printf("\n%.*s: \nno closed edition, ", l, name.data());
            else
                std::printf("\n%.*s:\nlast closed = %d, ", l, name.data(), e->last_closed);
            std::printf("%s", e->status == 0   ? "no working edition, "
                              : e->status == 1 ? "working edition exists, "
                                               : "relic of working edition, ");
            std::printf("count = %d\n", e->ed_count);
            if (all) std::printf("(pointer to preceding entry = %d)\n", e->last);
        }
        // Names are padded with 1 to 4 zero bytes: a 5-byte name takes 16+4+4 = 24 bytes, and an
        // 8-byte name 16+8+4 = 28.
        pos += entry_length(e->l_name);
    }
    if (shown == 0) std::printf("no match for %s in directory %s\n", id, dir);
    std::fflush(stdout);
    return shown == 0 ? 1 : 2;
}

} // namespace

} // namespace sfkit::edition

using namespace sfkit::edition;

extern "C" {

// A null error pointer is replaced by a local so every path can store its code. A missing
// directory, or a name failing file_name_ok, is refused before any file is touched. Anything
// thrown becomes a MALLOC note and the routine's memory code.
SFKIT_API int ed_install(const char *dirpath, const char *file, int *error) {
    int local = 0;
    if (error == nullptr) error = &local;
    if (dirpath == nullptr || !file_name_ok(file))
        return fail(error, sfkit::err::ed::Install, sfkit::err::ed::install::control_access);
    return guarded(error, sfkit::err::ed::Install, 9, eye_install, "local memory",
                   [&] { return install(dirpath, file, error); });
}

// Guarded the same way as ed_install.
SFKIT_API int ed_remove(const char *dirpath, const char *file, int edition, int *error) {
    int local = 0;
    if (error == nullptr) error = &local;
    if (dirpath == nullptr || !file_name_ok(file))
        return fail(error, sfkit::err::ed::Remove, sfkit::err::ed::remove::control_access);
    return guarded(error, sfkit::err::ed::Remove, 13, eye_remove, "local memory",
                   [&] { return remove(dirpath, file, edition, error); });
}

// There is no error pointer here: bad arguments and anything thrown both give -2.
SFKIT_API int ed_info(const char *dirpath, const char *file, int *last_closed, int *work_edition) {
    if (dirpath == nullptr || !file_name_ok(file)) return -2;
    return guarded([&] { return info(dirpath, file, last_closed, work_edition); },
                   [] { return -2; });
}

// A refusal, whether from bad arguments or a throw, returns -2 with EINVAL in *error.
SFKIT_API int ed_maint(const char *dirpath, const char *file, int ed_count, int last_closed,
                       int status, int *error) {
    int local = 0;
    if (error == nullptr) error = &local;
    auto refused = [&] {
        *error = EINVAL;
        return -2;
    };
    if (dirpath == nullptr || !file_name_ok(file)) return refused();
    return guarded([&] { return maint(dirpath, file, ed_count, last_closed, status, error); },
                   refused);
}

// A refusal stores -2 and returns -1, the same return as a failed domaint.
SFKIT_API int ed_domaint(const char *dirpath, const char *file, int ed_count, int last_closed,
                         int action, int *error) {
    int local = 0;
    if (error == nullptr) error = &local;
    auto refused = [&] {
        *error = -2;
        return -1;
    };
    if (dirpath == nullptr || !file_name_ok(file)) return refused();
    return guarded([&] { return domaint(dirpath, file, ed_count, last_closed, action, error); },
                   refused);
}

// Null arguments and anything thrown return 0, as a failed read of the control file does.
SFKIT_API int ed_displ_cntl(const char *dirpath, const char *id, int all) {
    if (dirpath == nullptr || id == nullptr) return 0;
    return guarded([&] { return display(dirpath, id, all); }, [] { return 0; });
}

} // extern "C"
