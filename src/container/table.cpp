// The open-file table and its slot bookkeeping.
#include "container/table.hpp"

#include "common/fileio.hpp"
#include "container/format.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

namespace sfkit::container {

namespace {
// Held only to find, take or free a slot: a slot in use belongs to the
// handle that opened it, which is used and closed by its owner alone.
std::mutex table_mutex;

// The memory of closed copies, kept for the next opens. A fresh block of
// megabytes costs a page fault and a zeroed page per 4 KiB on its first
// read and an unmapping (with a TLB flush across the process's threads) on
// its release, more than reading the file's bytes into it; a spare block's
// pages are already there. A few blocks are kept, rounded up in size so
// that files of similar sizes share them.
namespace spare_copies {
constexpr std::size_t granule = std::size_t{64} << 10;
constexpr std::size_t kept_max = 4;
struct Block {
    unsigned char *data = nullptr;
    std::size_t capacity = 0;
};
std::mutex spare_mutex;
std::array<Block, kept_max> spares{};

// A block of at least `size` bytes: a spare no more than twice as large,
// else a new one.
Block take(std::uint64_t size) {
    const auto want = static_cast<std::size_t>(size);
    if (want >= granule) {
        std::lock_guard lock(spare_mutex);
        for (auto &spare : spares)
            if (spare.data != nullptr && spare.capacity >= want && spare.capacity / 2 <= want)
                return std::exchange(spare, Block{});
    }
    const std::size_t capacity =
        want < granule ? std::max<std::size_t>(want, 1) : (want + granule - 1) / granule * granule;
    return {static_cast<unsigned char *>(std::malloc(capacity)), capacity};
}

void give(Block block) {
    if (block.data != nullptr && block.capacity >= granule) {
        std::lock_guard lock(spare_mutex);
        // An empty place, else the smallest spare if it is smaller than this one.
        auto place = std::min_element(spares.begin(), spares.end(),
                                      [](auto &x, auto &y) { return x.capacity < y.capacity; });
        if (place->capacity < block.capacity) std::swap(*place, block);
    }
    std::free(block.data);
}
} // namespace spare_copies

// Identifies the calling thread to the slots it takes.
const void *this_thread() {
    static thread_local const char token = 0;
    return &token;
}

// The thread that took a slot last.
const void *last_opener = nullptr;

// Whether other threads hold files: a slot in use taken by another thread,
// or the slot taken before `mine` taken by another (threads that open,
// read and close in turn hold nothing at times).
bool others_hold_files(const sfrwio &mine) {
    if (mine.after_other) return true;
    std::lock_guard lock(table_mutex);
    for (const sfrwio &s : sfrwctrl())
        if (s.opened == slot_in_use && s.opener != this_thread()) return true;
    return false;
}

int first_free_locked() {
    auto &t = sfrwctrl();
    for (int i = 0; i < max_open; ++i)
        if (t[static_cast<std::size_t>(i)].opened != slot_in_use) return i;
    return -1;
}
} // namespace

std::array<sfrwio, max_open> &sfrwctrl() {
    static std::array<sfrwio, max_open> table;
    return table;
}

sfrwio *open_slot(int sfid) {
    if (sfid < 0 || sfid >= max_open) return nullptr;
    sfrwio &s = sfrwctrl()[static_cast<std::size_t>(sfid)];
    return s.opened == slot_in_use ? &s : nullptr;
}

int free_slot() {
    std::lock_guard lock(table_mutex);
    return first_free_locked();
}

sfrwio *take_slot(int &sfid) {
    std::lock_guard lock(table_mutex);
    auto &t = sfrwctrl();
    // Another thread may have taken the slot found free a moment ago.
    if (sfid < 0 || sfid >= max_open || t[static_cast<std::size_t>(sfid)].opened == slot_in_use)
        sfid = first_free_locked();
    if (sfid < 0) return nullptr;
    sfrwio &s = t[static_cast<std::size_t>(sfid)];
    s = sfrwio{};
    s.opened = slot_in_use;
    s.opener = this_thread();
    s.after_other = last_opener != nullptr && last_opener != s.opener;
    last_opener = s.opener;
    return &s;
}

void clear_slot(sfrwio &s) {
    std::lock_guard lock(table_mutex);
    s = sfrwio{};
}

void update_from_header(sfrwio &s) {
    s.num_objs = 0;
    s.version = 0;
    if (s.oh_voidp != nullptr && s.final_length >= oh::size) {
        s.num_objs = diag::num_objs.load(s.oh_voidp);
        s.version = diag::version.load(s.oh_voidp);
    }
    s.align = align_for_version(s.version);
}

bool header_table_fits(const unsigned char *base, std::uint64_t size, std::uint64_t &needed) {
    needed = oh::size;
    if (size < needed) return false;
    std::uint64_t n = diag::num_objs.load(base);
    needed = std::max<std::uint64_t>(oh::size, n * oh::size);
    return size >= needed;
}

void short_file(char *errbuf, const std::string &name, std::uint64_t size, std::uint64_t needed) {
    message(errbuf, "<%s>: file too short: %llu bytes, header table needs %llu\n", name.c_str(),
            static_cast<unsigned long long>(size), static_cast<unsigned long long>(needed));
}

bool take_readonly_mapping(int &sfid, int fd, std::uint64_t size,
                           const std::function<std::string()> &name, char *errbuf) {
    void *base = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (base == MAP_FAILED) {
        const int e = errno; // before the name's look-up
        message(errbuf, "<%s>: mmap failed: %s\n", name().c_str(), std::strerror(e));
        return false;
    }
    std::uint64_t needed = 0;
    if (!header_table_fits(static_cast<unsigned char *>(base), size, needed)) {
        ::munmap(base, static_cast<std::size_t>(size));
        short_file(errbuf, name(), size, needed);
        return false;
    }
    sfrwio *taken = take_slot(sfid);
    if (taken == nullptr) {
        ::munmap(base, static_cast<std::size_t>(size));
        table_full(errbuf, "bbsfr_open", __LINE__);
        return false;
    }
    sfrwio &s = *taken;
    s.sfrwfd = fd;
    s.oh_voidp = static_cast<unsigned char *>(base);
    s.mapped = true;
    s.initial_length = s.final_length = size;
    s.open_mode = OpenMode::readonly;
    s.address_mode = AddressMode::relative;
    update_from_header(s);
    return true;
}

bool take_readonly_copy(int &sfid, int fd, std::uint64_t size) {
    if (size > shared_copy_max_bytes) return false;
    // The slot is held from here on, so that the other threads' choices see
    // this thread holding a file while it reads the copy.
    sfrwio *taken = take_slot(sfid);
    if (taken == nullptr) return false;
    sfrwio &s = *taken;
    const spare_copies::Block block = size > copy_max_bytes && !others_hold_files(s)
                                          ? spare_copies::Block{}
                                          : spare_copies::take(size);
    unsigned char *copy = block.data;
    // A larger file is copied only when all of it is in the page cache:
    // otherwise a mapping reads from the disk just the pages a read needs.
    const int flags = size > uncached_copy_max_bytes ? RWF_NOWAIT : 0;
    const auto read = [&](std::size_t done, std::size_t n) {
        iovec rest{copy + done, n};
        return ::preadv2(fd, &rest, 1, static_cast<off_t>(done), flags);
    };
    std::uint64_t needed = 0;
    if (copy == nullptr || fileio::all(read, static_cast<std::size_t>(size), EIO) != 0 ||
        !header_table_fits(copy, size, needed)) {
        spare_copies::give(block);
        clear_slot(s);
        return false;
    }
    s.sfrwfd = fd;
    s.oh_voidp = copy;
    s.copied = true;
    s.copy_capacity = block.capacity;
    s.initial_length = s.final_length = size;
    s.open_mode = OpenMode::readonly;
    s.address_mode = AddressMode::relative;
    update_from_header(s);
    return true;
}

bool release_base(sfrwio &s) {
    bool ok = true;
    if (s.mapped && s.oh_voidp != nullptr)
        ok = ::munmap(s.oh_voidp, static_cast<std::size_t>(s.final_length)) == 0;
    if (s.copied) spare_copies::give({s.oh_voidp, s.copy_capacity});
    s.oh_voidp = nullptr;
    s.mapped = s.copied = false;
    return ok;
}

void message(char *buf, const char *fmt, ...) {
    if (buf == nullptr) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, message_room, fmt, ap);
    va_end(ap);
}

void table_full(char *buf, const char *routine, int line) {
    message(buf, "%s(%d): SFRW_MAXOPENERR\n", routine, line);
}

sfrwio *slot_for_update(int *ierp, int sfid, char *errbuf) {
    sfrwio *s = open_slot(sfid);
    if (s == nullptr) {
        int code = slot_error(sfid);
        message(errbuf, code == status::maxopenerr ? "sfid out of range." : "sfid already closed.");
        set_status(ierp, code);
    }
    return s;
}

} // namespace sfkit::container
