// The process-wide table of the 16 shotfiles open for reading or writing,
// shared by both families: slot records, the handle encoding and the one
// handle lookup that every dd and ww routine starts with.
#pragma once

#include "errors/codes.hpp"

#include <sfkit/read.h>

#include <array>
#include <cstdint>
#include <cstdio>

// One slot of the table. The record keeps its historical name at global scope
// because the exported ww_get_sfiddg hands out pointers to it.
struct diag_descr {
    std::int32_t descr_nr; // the slot's own index
    std::int16_t SF_level; // read: 0; write: 1 for a file with editions
    std::int16_t SYS;      // read 789, write 678
    std::int16_t package;  // read 33, write 32, 0 = free slot
    std::int32_t diaref;   // the handle this slot holds
    std::int32_t sfid;     // container handle of the open file
    std::int32_t shotnr;   // shot number
    std::int32_t ed;       // edition; -1 when a read file carries none
    char ww_online;        // write: the shot is the current shot
    char exp[9];           // experiment, upper case, NUL-terminated
    char diag[4];          // diagnostic, upper case, NUL-terminated
    // Write side: the shared mapping of the file image and its used part.
    std::int64_t l_sfseg;       // length of the mapped image in bytes
    unsigned char *a_sfseg;     // start of the mapped image
    unsigned char *a_sfseg_end; // a_sfseg + l_sfseg
    std::uint32_t ra_next;      // end of the used part of the file
    std::int32_t compress;      // compact the file at close
    std::int32_t noed;          // the file has no editions (mode "NOED")
    // The calibration shotfile found for this handle, and its handle once open.
    struct {
        char exp[9];
        char diag[4];
        std::int32_t shot;
        std::int32_t ed;
        std::int32_t diaref;
    } ec;
    struct diag_UNIX {
        std::int16_t num_objs; // from the diagnostic header (read side)
        std::FILE *fd;         // read side: buffered stream that read the header
        // Write side.
        int mmap_fd;            // descriptor of the open file; -1 when none
        std::FILE *mmap_FILE;   // stream on mmap_fd, when one is made
        void *a_f_list;         // predecessor list: 44-byte records
        std::int32_t fl_length; // capacity of a_f_list in records
        std::int32_t fl_index;  // records in use
        // Write side, unversioned file: the new copy (mmap_fd) is written
        // under the temporary name `new_copy` in the file's folder, while the
        // file itself stays open and locked as `held_fd`; both only while
        // new_copy is not empty.
        int held_fd;
        char new_copy[24];
    } IO;
};

namespace sfkit::descr {

using ::diag_descr;

// The public header's numbers, named for the table.
inline constexpr int max_slots = SFKIT_MAX_DIAREF;

// Handle = slot index * 2^24 + the family's code.
inline constexpr std::int32_t read_code = SFKIT_DIAREF_READ;
inline constexpr std::int32_t write_code = SFKIT_DIAREF_WRITE;
inline constexpr int slot_shift = 24;

// `package` and `SYS` of a slot in use, by family.
inline constexpr std::int16_t read_package = 33;
inline constexpr std::int16_t write_package = 32;
inline constexpr std::int16_t read_sys = 789;
inline constexpr std::int16_t write_sys = 678;

enum class Family { read, write };

inline constexpr std::int32_t make_handle(int slot, Family f) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(slot) << slot_shift) +
           (f == Family::read ? read_code : write_code);
}
static_assert(make_handle(1, Family::read) == 16777537);
static_assert(make_handle(4, Family::read) == 67109185);

// The table `diagctrl`, zero at start. Its slots are shared between threads:
// a routine works on a slot only while it has the slot pinned (below), and
// the table as a whole only through the routines of this header.
std::array<diag_descr, max_slots> &diagctrl();

// How a routine uses the slot of a handle: reads share it; writing, closing
// and opening have it to themselves.
enum class Access { shared, exclusive };

// The slot that holds `diaref`, or null: 0 is never valid, the index is the
// handle shifted right by 24 and must lie in 0..15, and the slot's diaref must
// equal the handle. `package` is not looked at: a handle is valid exactly
// while its slot holds it. Inside an entry point (err::HoldScope) the slot
// is pinned with `access` until the outermost routine returns: a close of
// the handle by another thread waits for it, and a routine that asks while
// the slot is being closed gets null once the close is done. A thread may pin
// a slot again in either way (a close inside a read of the same handle).
diag_descr *lookup(std::int32_t diaref, Access access = Access::shared);

// Whether a slot is free now (another thread may take it before an open
// comes to take it itself).
bool has_free();

// Takes the lowest free slot for a new handle of `family`: the record is
// `filled` with its descr_nr and diaref set to the slot's, and it is pinned
// exclusively when `pin` is set (the open fills in the rest first). Null when
// all 16 are in use.
diag_descr *take(const diag_descr &filled, Family family, bool pin = false);

// Calls `f` on every slot in use with the table held still (no slot is
// taken or freed meanwhile); `f` reads only, and takes nothing.
template <class F> void each_in_use(F &&f);

// Index of a slot of the table.
int index_of(const diag_descr &d);

// Returns a slot to the free state: every field zero. Releases nothing; the
// owner closes streams, mappings and descriptors first and has the slot
// pinned exclusively (or has it to itself since it took it).
void clear_slot(diag_descr &d);

// The table's guard for each_in_use.
class TableLock {
  public:
    TableLock();
    ~TableLock();
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;
};

template <class F> void each_in_use(F &&f) {
    TableLock held;
    for (const diag_descr &d : diagctrl())
        if (d.package != 0) f(d);
}

// Length of the time text of an open.
inline constexpr std::size_t time_text_len = 18;
// The creation time `c_time` (seconds) in local time as 18 characters, e.g.
// " 5Mar2012;14:07:09" (day of the month with a leading blank below 10).
void time_text(std::int32_t c_time, char (&out)[time_text_len]);

} // namespace sfkit::descr
