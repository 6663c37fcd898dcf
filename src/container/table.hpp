// The process-wide table of open shotfiles shared by the reader and the writer:
// slots, their lifecycle and the one-line messages of the slot routines.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>

namespace sfkit::container {

inline constexpr int max_open = 128;
// `opened` of a slot in use.
inline constexpr std::int32_t slot_in_use = 27957;
// Message buffers hold at least this many bytes (511 characters and a NUL).
inline constexpr std::size_t message_room = 512;
// Longest template path a slot routine accepts.
inline constexpr std::size_t max_path = 128;

enum class AddressMode : std::int32_t { relative = 0, absolute = 1 };
enum class OpenMode : std::int32_t { readonly = 0, readwrite = 1 };

struct sfrwio {
    std::int32_t opened = 0;
    std::int32_t sfrwfd = -1;
    std::int32_t num_objs = 0;
    std::int32_t version = 0;
    std::int32_t align = 0;
    AddressMode address_mode = AddressMode::relative;
    OpenMode open_mode = OpenMode::readonly;
    unsigned char *oh_voidp = nullptr; // base: a mapping or a caller's template buffer
    std::uint64_t initial_length = 0;
    std::uint64_t final_length = 0; // bytes reachable from oh_voidp
    // True when oh_voidp is a mapping this slot made (and unmaps at close).
    bool mapped = false;
    // True when oh_voidp is a copy of a small file read whole, which this slot
    // allocated (and frees at close); read-only like a reader's mapping.
    bool copied = false;
    std::size_t copy_capacity = 0; // bytes allocated for the copy
    const void *opener = nullptr;  // the thread that took the slot (see take_slot)
    bool after_other = false;      // the slot taken before it was another thread's
    // True once pages of the mapping were found gone with the file's end and
    // replaced by zero pages (container/guard): it no longer shows the file.
    bool lost = false;
};

// The table `sfrwctrl`.
std::array<sfrwio, max_open> &sfrwctrl();

// The slot of a legal sfid (0..127, in use), else null.
sfrwio *open_slot(int sfid);
// The lowest free slot index, or -1 when all are in use.
int free_slot();
// Marks slot `sfid` in use with no file (the lowest free one instead, in
// `sfid`, when another thread took it meanwhile): the caller fills in the
// rest before handing the sfid out. Null when every slot is in use.
sfrwio *take_slot(int &sfid);
// Bytes reachable from the base of open slot `sfid` (0 for an illegal sfid).
inline std::uint64_t mapped_length(int sfid) {
    const sfrwio *s = open_slot(sfid);
    return s != nullptr ? s->final_length : 0;
}
// Returns a slot to the free state (nothing is unmapped or closed here).
void clear_slot(sfrwio &s);
// Reads num_objs and version from the diagnostic header at the base (when the
// slot reaches that far) and sets align from the version.
void update_from_header(sfrwio &s);

// The header table must be in the file before any lookup: 128 bytes for the
// diagnostic header and 128 per object it announces; `needed` says how many.
bool header_table_fits(const unsigned char *base, std::uint64_t size, std::uint64_t &needed);
// The message of a file shorter than its header table.
void short_file(char *errbuf, const std::string &name, std::uint64_t size, std::uint64_t needed);
// Maps `size` bytes of `fd` private and read-only into slot `sfid`, which
// then owns descriptor and mapping; false (nothing taken, the descriptor
// left to the caller) with the message naming the file as `name` when the
// mapping fails or the file is shorter than its header table (`name` is
// called for the message only).
bool take_readonly_mapping(int &sfid, int fd, std::uint64_t size,
                           const std::function<std::string()> &name, char *errbuf);

// Files up to this size are read whole into a copy rather than mapped: for
// them mapping, faulting and unmapping cost more than reading the bytes
// (whole reads of 256 KiB and 1 MiB files measured 2.5-3x faster copied),
// and reads of them never take the process's address-space lock that
// serialises threads.
inline constexpr std::uint64_t uncached_copy_max_bytes = std::uint64_t{2} << 20;
// Up to this size a file is copied when all of it is in the page cache: a
// copy into memory kept from earlier copies costs about what the pages'
// mapping does when the file lies in the cache in large pieces, and a
// third of it when the file came into the cache in small ones (a copied
// or fetched file read back); a file not in the cache is mapped, so that
// only the pages read come from the disk.
inline constexpr std::uint64_t copy_max_bytes = std::uint64_t{8} << 20;
// Up to this size a cached file is copied too while other threads of the
// process hold files: every mapping made or dropped then waits for the
// others' and interrupts their cores to flush its pages from their TLBs,
// so two threads reading mapped files went no faster than one.
inline constexpr std::uint64_t shared_copy_max_bytes = std::uint64_t{16} << 20;
// As take_readonly_mapping, for a file read into a copy (of at most
// uncached_copy_max_bytes, or beyond that a cached one of at most
// copy_max_bytes, or shared_copy_max_bytes while other threads hold files);
// false, with nothing taken and no message, when the file is larger or not
// cached, cannot be read whole or no slot is free (the caller maps it
// instead).
bool take_readonly_copy(int &sfid, int fd, std::uint64_t size);
// bbsfr_open of a read-only file whose size the caller learnt already
// (0: not known, asked of the descriptor).
int open_readonly(int *ierp, int fd, std::uint64_t size, char *errbuf);
// Releases what a slot holds at its base (a mapping or a copy it made);
// false when the unmapping fails.
bool release_base(sfrwio &s);

// Formats into a caller's message buffer (at most 511 characters and a NUL);
// a null buffer is ignored.
void message(char *buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// "%s(%d): SFRW_MAXOPENERR\n" and friends name the routine and the source line.
void table_full(char *buf, const char *routine, int line);

// Status for a slot argument that is not a legal sfid: -4 outside 0..127, else -6.
inline int slot_error(int sfid) {
    return sfid < 0 || sfid >= max_open ? -4 : -6;
}

// Slot argument of the close and update routines: "sfid out of range." with
// status -4, "sfid already closed." with -6. Returns the slot or null.
sfrwio *slot_for_update(int *ierp, int sfid, char *errbuf);

// Stores a status when the caller gave somewhere to store it.
inline void set_status(int *ierp, int code) {
    if (ierp != nullptr) *ierp = code;
}

// The status argument of an entry point, remembered for its own result.
struct Status {
    int *out;
    int code = 0;
    void set(int c) {
        code = c;
        set_status(out, c);
    }
};

} // namespace sfkit::container
