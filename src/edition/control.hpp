// Internals shared by the edition control routines: the control file image,
// descriptors, paths and the whole-file locks through which processes on
// different hosts take turns.
#pragma once

#include "common/fd.hpp"
#include "errors/codes.hpp"
#include "site/names.hpp"
#include "sfkit/edition.h"

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace sfkit::edition {

inline constexpr std::int32_t head_size = 12;   // ed_head on disk
inline constexpr std::int32_t entry_fixed = 16; // ed_entry before the name
inline constexpr std::int32_t entry_copy = 24;  // what ed_rd_cntl_e hands out
inline constexpr int lock_attempts = 10;        // whole-file lock tries on "ed_cntl"
inline constexpr unsigned lock_retry_sleep = 2; // seconds between two tries
inline constexpr unsigned denied_sleep = 10;    // seconds a "permission denied" open waits once
inline constexpr unsigned mode_rest = 0400;     // "ed_cntl" at rest, a closed edition
inline constexpr unsigned mode_update = 0600;   // "ed_cntl" held for update, a work edition

// A file name that stays inside its directory: name characters only (the
// shot as digits, as a rule). Others are refused as a missing name is.
inline bool file_name_ok(const char *file) {
    return file != nullptr && *file != '\0' && names::chars_ok(file);
}

// Bytes an entry with a name of `l_name` bytes occupies: the name is followed
// by 1 to 4 zero bytes.
constexpr std::int32_t entry_length(std::int32_t l_name) {
    return entry_fixed + (l_name - l_name % 4) + 4;
}

// True when `image` (as read from disk, big-endian, exactly `l_total` bytes)
// is a header followed by entries back to back whose chain runs from the
// newest to the first entry, each `last` naming its predecessor in the file.
bool well_formed(std::span<const unsigned char> image);

// In-place byte order of a whole image, bounded by its `l_total`.
void image_to_host(ed_file *image);
void image_to_disk(ed_file *image);

ed_entry *entry_at(ed_file *image, std::int32_t pos);
std::string_view entry_name(const ed_entry *e);

// One diagnostic line through the library log (the body of ed_print_error).
void note(std::string_view eye, std::string_view step, const char *subject, int sys);
inline void note(std::string_view eye, std::string_view step, const std::string &subject, int sys) {
    note(eye, step, subject.c_str(), sys);
}

// A lock held by another process: Linux answers F_SETLK with EAGAIN, other
// systems with EACCES.
constexpr bool busy(int sys) {
    return sys == EACCES || sys == EAGAIN;
}

// Write lock over the whole file without waiting; 0 or the system error.
int try_lock(int fd);

// Writes all of `data`, continuing short writes and repeating interrupted
// ones: 0, the system error, or -1 when a write made no progress.
int write_all(int fd, const void *data, std::size_t size);

// "%s/%s" and "%s/%s.%d".
std::string join(std::string_view dir, std::string_view name);
std::string edition_path(std::string_view dir, std::string_view file, std::int32_t edition);

// 0 when `path` exists, else the system error of stat.
int probe(const std::string &path);

// Asks the archive to stage `path` back with the site's fetch command (the
// writer of an unversioned file runs it too).
void fetch(const std::string &path);

// Stores the packed edition-control code and returns -1.
inline int fail(int *error, std::uint8_t routine, std::uint8_t number) {
    *error = err::make(err::Pack::Edition, routine, number);
    return -1;
}

using sfkit::Fd;

// Closes `fd`; on failure writes the `step` line and returns false.
bool close_noted(Fd &fd, std::string_view eye, std::string_view step,
                 const char *subject = nullptr);

// The control file held for update between ed_blk_cntl (flag 1) and
// ed_unblk_cntl; the destructor releases it on every early return.
class HeldControl {
  public:
    HeldControl(const char *dir, const char *eye) : dir_(dir), eye_(eye) {}
    HeldControl(const HeldControl &) = delete;
    HeldControl &operator=(const HeldControl &) = delete;
    ~HeldControl();
    // ed_blk_cntl with flag 1: the descriptor (>= 0) or its negative code.
    int lock(int *sys);
    int write(int *sys) { return ed_write_cntl(image, fd_, sys, eye_); }
    // ed_unblk_cntl; 0 when nothing is held.
    int release(int *sys);
    int fd() const { return fd_; }

    ed_file *image = nullptr; // may move when an entry is added

  private:
    const char *dir_;
    const char *eye_;
    int fd_ = -1;
};

// Runs an entry point's body. Nothing may cross the C boundary: a failed
// allocation (or anything else thrown) is answered by `refused`.
template <class Body, class Refused> int guarded(Body &&body, Refused &&refused) noexcept {
    try {
        return body();
    } catch (...) {
        try {
            return refused();
        } catch (...) {
            return -1;
        }
    }
}

// As guarded, for a routine with a packed code: memory that cannot be had is
// named with its line and answered by error `no_memory` of `routine`.
template <class Body>
int guarded(int *error, std::uint8_t routine, std::uint8_t no_memory, const char *eye,
            const char *subject, Body &&body) noexcept {
    return guarded(std::forward<Body>(body), [&] {
        note(eye, "MALLOC", subject, ENOMEM);
        return fail(error, routine, no_memory);
    });
}

// The fields of an entry that completing an edition changes.
struct EntryValues {
    std::int32_t last_closed, ed_count;
    std::int16_t status;
    static EntryValues of(const ed_entry *e) { return {e->last_closed, e->ed_count, e->status}; }
    void put(ed_entry *e) const {
        e->last_closed = last_closed;
        e->ed_count = ed_count;
        e->status = status;
    }
};

} // namespace sfkit::edition
