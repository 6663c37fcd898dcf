// Stores into a writer's file past its mapping: the hole test, the write and
// the early start of the write-out.
#include "container/through.hpp"

#include "common/fileio.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace sfkit::container {
namespace {

off_t offset_of(const sfrwio &slot, const unsigned char *at) {
    return static_cast<off_t>(at - slot.oh_voidp);
}

} // namespace

bool writes_through(const sfrwio &slot, std::span<const unsigned char> range) {
    if (!slot.mapped || slot.open_mode != OpenMode::readwrite || slot.sfrwfd < 0 ||
        slot.oh_voidp == nullptr || range.empty())
        return false;
    if (range.data() < slot.oh_voidp ||
        static_cast<std::uint64_t>(range.data() - slot.oh_voidp) + range.size() > slot.final_length)
        return false;
    // The whole pages of the range: its first and last pages may share
    // their blocks with the headers or another object (which the write
    // leaves as they are all the same).
    const auto page = static_cast<off_t>(::sysconf(_SC_PAGESIZE));
    if (page <= 0) return false;
    const off_t start = (offset_of(slot, range.data()) + page - 1) / page * page;
    const off_t end =
        (offset_of(slot, range.data()) + static_cast<off_t>(range.size())) / page * page;
    if (start >= end) return false;
    const int fd = slot.sfrwfd;
    // The first data at or after the start, found without moving the
    // descriptor's position for good.
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (position < 0) return false;
    errno = 0;
    const off_t data = ::lseek(fd, start, SEEK_DATA);
    const int sys = errno;
    if (::lseek(fd, position, SEEK_SET) != position) return false;
    // No data behind the start at all, or the next data past the range.
    if (data < 0) return sys == ENXIO;
    return data >= end;
}

bool write_through(const sfrwio &slot, const unsigned char *at,
                   std::span<const unsigned char> bytes) {
    const int e = fileio::pwrite_all(slot.sfrwfd, bytes.data(), bytes.size(), offset_of(slot, at));
    errno = e;
    return e == 0;
}

void start_write_out(const sfrwio &slot, const unsigned char *at, std::size_t length) {
    ::sync_file_range(slot.sfrwfd, offset_of(slot, at), static_cast<off_t>(length),
                      SYNC_FILE_RANGE_WRITE);
}

} // namespace sfkit::container
