// Moving characters between IDL string descriptors and fixed-width fields;
// nothing here reads or writes a string beyond its `slen`.
#include "read/idl/strings.hpp"

#include "common/text.hpp"

#include <algorithm>

namespace sfkit::idl {

// Returns a view of the descriptor's own storage without copying it, so the view is only good
// while that storage is. A null descriptor, null storage or an `slen` of zero or less all give an
// empty view.
std::string_view chars(const STRING *d) {
    if (d == nullptr || d->s == nullptr || d->slen <= 0) return {};
    return {d->s, static_cast<std::size_t>(d->slen)};
}

// Any descriptor that `chars` finds empty, a null one included, leaves `field` all blanks.
void get(const STRING *d, std::span<char> field) {
    text::pad(field, chars(d));
}

void put(STRING *d, std::string_view text) {
    if (d == nullptr || d->s == nullptr || d->slen <= 0) return;
    text::pad({d->s, static_cast<std::size_t>(d->slen)}, text);
}

// A null list gives 0, and descriptors without length or storage count as width 0.
std::size_t widest(const STRING *list, std::size_t count) {
    std::size_t w = 0;
    if (list == nullptr) return w;
    for (std::size_t i = 0; i < count; ++i) w = std::max(w, chars(&list[i]).size());
    return w;
}

// The buffer is blank-filled first, so a null list or zero width still returns `count * width`
// blanks. For example, with a count of 3 and a width of 4 the buffer holds 12 characters, and
// string i starts at offset 4i.
std::vector<char> gather(const STRING *list, std::size_t count, std::size_t width) {
    std::vector<char> fields(count * width, ' ');
    if (list == nullptr || width == 0) return fields;
    for (std::size_t i = 0; i < count; ++i) get(&list[i], {fields.data() + i * width, width});
    return fields;
}

void scatter(STRING *list, std::size_t count, std::size_t width, std::span<const char> fields) {
    if (list == nullptr || width == 0) return;
    // Only whole fields are written back. With 10 characters in `fields` and a width of 4, at most
    // 2 strings are written and the last 2 characters are ignored.
    count = std::min(count, fields.size() / width);
    for (std::size_t i = 0; i < count; ++i) put(&list[i], {fields.data() + i * width, width});
}

} // namespace sfkit::idl
