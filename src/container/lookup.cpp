// Object lookup and checked spans over a slot's mapping or template buffer.
#include "container/lookup.hpp"

#include "common/text.hpp"

namespace sfkit::container {

std::optional<std::span<unsigned char>> span_at(const sfrwio &s, std::uint64_t addr,
                                                std::uint64_t len) {
    // The bounds are tested as addr against final_length and then len against final_length - addr,
    // so the subtraction cannot wrap and addr + len is never formed: with final_length 100, addr
    // 90 and len 20, the second test sees 20 > 10 and refuses, while len 0 at addr 100 gives an
    // empty span.
    if (s.oh_voidp == nullptr || addr > s.final_length || len > s.final_length - addr)
        return std::nullopt;
    return std::span<unsigned char>(s.oh_voidp + addr, static_cast<std::size_t>(len));
}

std::optional<std::span<unsigned char>> Header::data(std::uint64_t offset,
                                                     std::uint64_t len) const {
    std::int32_t a = address();
    // A negative stored address is refused before it is widened, so it cannot turn into a huge
    // unsigned start.
    if (a < 0) return std::nullopt;
    std::uint64_t start = static_cast<std::uint64_t>(a) + offset;
    // The 64-bit sum wraps only for an offset near 2^64, and a wrapped start is then smaller than
    // offset, so it is refused here instead of reading at a low address.
    if (start < offset) return std::nullopt;
    return span_at(*slot_, start, len);
}

std::optional<std::span<unsigned char>> Header::data_area() const {
    std::int32_t l = length();
    if (l < 0) return std::nullopt;
    return data(0, static_cast<std::uint64_t>(l));
}

std::optional<Header> header_by_nr(int sfid, unsigned nr) {
    sfrwio *s = open_slot(sfid);
    // Each header must also lie inside the slot, which span_at checks next.
    if (s == nullptr || nr >= static_cast<std::uint32_t>(s->num_objs)) return std::nullopt;
    auto h = span_at(*s, std::uint64_t{nr} * oh::size, oh::size);
    if (!h) return std::nullopt;
    return Header(*s, static_cast<std::uint16_t>(nr), h->data());
}

std::optional<Header> header_by_name(int sfid, std::string_view name) {
    sfrwio *s = open_slot(sfid);
    if (s == nullptr) return std::nullopt;
    const text::NameKey key(name);
    for (unsigned nr = 0; nr < static_cast<std::uint32_t>(s->num_objs); ++nr) {
        auto h = span_at(*s, std::uint64_t{nr} * oh::size, oh::size);
        // Headers lie back to back from address 0, oh::size apiece, so once one is out of reach
        // every later one is too and the search ends.
        if (!h) break;
        if (key.matches(h->data())) return Header(*s, static_cast<std::uint16_t>(nr), h->data());
    }
    return std::nullopt;
}

std::optional<Header> diag_header(int sfid) {
    sfrwio *s = open_slot(sfid);
    if (s == nullptr) return std::nullopt;
    auto h = span_at(*s, 0, oh::size);
    if (!h) return std::nullopt;
    return Header(*s, 0, h->data());
}

void copy_trimmed(char *out, std::string_view field) {
    // The room given is the field's full width plus the NUL, whatever length the trimmed text has.
    text::copy_cstr(out, field.size() + 1, text::trim_right(field));
}

} // namespace sfkit::container
