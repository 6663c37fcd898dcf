// The exported C entry points of the transfer and its helpers: argument
// conversion only, the work is done in sfkit::xfer.
#include "sfkit/xfer.h"

#include "container/xfer.hpp"

namespace x = sfkit::xfer;

namespace {
// Clamps a C length to a size: zero and negative values become 0, so a negative length such as -5
// never turns into a huge size_t.
std::size_t size_arg(int32_t v) {
    return v > 0 ? static_cast<std::size_t>(v) : 0;
}
} // namespace

int32_t dd_xfer(uint32_t format, uint32_t usertype, void *dest, uint32_t count, const void *src,
                int32_t offset) {
    return x::transfer(format, usertype, dest, count, src, offset);
}

int32_t convertUtoU(uint32_t from, uint32_t to, const void *src, void *dst, uint32_t count) {
    // Maps the boolean to 1 on a completed conversion and 0 on a refusal.
    return x::convert_user(from, to, src, dst, count) ? 1 : 0;
}

int32_t dd_len(uint32_t format) {
    return static_cast<int32_t>(x::stored_size(format));
}

int32_t dd_userlen(uint32_t usertype) {
    return static_cast<int32_t>(x::user_size(usertype));
}

int32_t dd_fmt(uint32_t format) {
    return static_cast<int32_t>(x::base_format(format));
}

int32_t dd_check_usertyp(uint32_t usertype) {
    return x::user_type_accepted(usertype) ? 1 : 0;
}

// The exported argument order (src, dst, srclen, dstsize) differs from to_cstring's (src, srclen,
// dst, dstsize); keep the reordering when changing either side.
int32_t f2cstring(const char *src, char *dst, int32_t srclen, int32_t dstsize) {
    return static_cast<int32_t>(x::to_cstring(src, size_arg(srclen), dst, size_arg(dstsize)));
}

void copyfill(char *dst, const char *src, int32_t size) {
    x::to_padded(dst, src, size_arg(size));
}
