// The open-file table and its slot bookkeeping.
#include "container/table.hpp"

#include "container/format.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace sfkit::container {

namespace {
// Held only to find, take or free a slot: a slot in use belongs to the
// handle that opened it, which is used and closed by its owner alone.
std::mutex table_mutex;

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
    if (size > copy_max_bytes) return false;
    auto *copy = static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(size)));
    if (copy == nullptr) return false;
    std::uint64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, copy + done, static_cast<std::size_t>(size - done),
                                  static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::uint64_t>(n);
    }
    std::uint64_t needed = 0;
    if (done != size || !header_table_fits(copy, size, needed)) {
        std::free(copy);
        return false;
    }
    sfrwio *taken = take_slot(sfid);
    if (taken == nullptr) {
        std::free(copy);
        return false;
    }
    sfrwio &s = *taken;
    s.sfrwfd = fd;
    s.oh_voidp = copy;
    s.copied = true;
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
    if (s.copied) std::free(s.oh_voidp);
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
