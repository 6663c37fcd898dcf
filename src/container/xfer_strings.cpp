// Names between their stored form (fixed width, blank-padded, no NUL) and the
// NUL-terminated form in which the plain entry points take and give them.
#include "container/xfer.hpp"

#include "common/text.hpp"

#include <cstring>
#include <span>

namespace sfkit::xfer {

std::size_t to_cstring(const char *src, std::size_t srclen, char *dst, std::size_t dstsize) {
    if (dst == nullptr || dstsize == 0) return 0;
    const std::size_t room = dstsize - 1;
    std::memset(dst, ' ', room);
    dst[room] = '\0';
    // Copy up to the first NUL; the rest of the copied span becomes NUL bytes.
    const std::size_t span = src ? std::min(srclen, room) : 0;
    const std::size_t len = src ? strnlen(src, span) : 0;
    std::memcpy(dst, src ? src : "", len);
    std::memset(dst + len, '\0', span - len);
    // Trailing blanks go, but the first character stays even when it is one:
    // a blank name is delivered as a single blank.
    for (std::size_t i = room; i-- > 1 && dst[i] == ' ';) dst[i] = '\0';
    return std::strlen(dst);
}

void to_padded(char *dst, const char *src, std::size_t size) {
    if (dst == nullptr || size == 0) return;
    const std::size_t width = size - 1;
    text::pad(std::span<char>(dst, width),
              std::string_view(src ? src : "", src ? strnlen(src, width) : 0));
    dst[width] = '\0';
}

} // namespace sfkit::xfer
