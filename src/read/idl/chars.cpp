// Character data of the dispatched routines. Scratch buffers are as long as
// the length the caller gave, and each string receives or gives at most its
// own `slen` characters; a call that ends in an error leaves the strings as
// they were.
#include "read/idl/chars.hpp"

#include "common/text.hpp"
#include "container/format.hpp"
#include "container/xfer.hpp"
#include "errors/codes.hpp"
#include "read/entry.hpp"
#include "read/params.hpp"

#include <sfkit/read.h>
#include <sfkit/write.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <new>

namespace sfkit::idl {
namespace {

namespace fmt = sfkit::container;
namespace dd = sfkit::err::dd;

constexpr std::int32_t chars_type = static_cast<std::int32_t>(xfer::user::chars);
// A character read through a handle that is not open.
using dd::getkyr::bad_handle;

// Whether a call ended in an error (a warning leaves its results delivered).
bool failed(std::int32_t code) {
    return code != 0 && err::severity_of(code) == static_cast<unsigned>(err::Severity::Error);
}

std::size_t nonnegative(std::int32_t v) {
    return v > 0 ? static_cast<std::size_t>(v) : 0;
}

// A scratch buffer of `size` characters, blank-filled; its data pointer is
// never null, even for size 0.
class Scratch {
  public:
    explicit Scratch(std::size_t size) : size_(size), bytes_(size + 1, ' ') {}
    char *data() { return bytes_.data(); }
    std::size_t size() const { return size_; }
    std::span<char> all() { return {bytes_.data(), size_}; }
    std::string_view text(std::size_t n) const { return {bytes_.data(), std::min(n, size_)}; }

  private:
    std::size_t size_;
    std::vector<char> bytes_;
};

// The open shotfile behind a handle, checked as every character read checks
// it before converting anything: DDgetkyr row 3 when there is none.
descr::diag_descr *open_handle(Args &a, std::int32_t diaref) {
    read::Call c(a.error(), err::Pack::Read, dd::Getkyr);
    return read::slot_of(c, diaref, bad_handle);
}

// n * m, refused as an allocation that cannot be made when it overflows.
std::size_t times(std::size_t n, std::size_t m) {
    if (m != 0 && n > std::numeric_limits<std::size_t>::max() / m) throw std::bad_alloc();
    return n * m;
}

// ---- signals and groups read as characters --------------------------------------

// Argument positions of the type, buffer length, buffer and delivered length.
struct Slots {
    int type, lbuf, buffer, leng;
};
constexpr Slots slots(Reader r) {
    return r == Reader::extract ? Slots{7, 8, 9, 10} : Slots{6, 7, 8, 9};
}

void read_call(Args &a, Reader r, void *buffer) {
    Text name = a.text(3);
    switch (r) {
    case Reader::signal:
        ddsignal_(a.error(), a.at(2), name.s, a.at(4), a.at(5), a.at(6), a.at(7), buffer, a.at(9),
                  name.len);
        return;
    case Reader::group:
        ddsgroup_(a.error(), a.at(2), name.s, a.at(4), a.at(5), a.at(6), a.at(7), buffer, a.at(9),
                  name.len);
        return;
    case Reader::extract:
        ddxtrsignal_(a.error(), a.at(2), name.s, a.at(4), a.at(5), a.at(6), a.at(7), a.at(8),
                     buffer, a.at(10), name.len);
        return;
    }
}

// What the character buffer of a read holds: elements of the object's stored
// length, in `columns` columns of LBUF bytes (a group's signals). An unknown
// object has element length 0: the routine itself then reports why.
struct Layout {
    std::size_t element = 0;
    std::size_t columns = 1;
};

Layout layout_of(std::int32_t diaref, const Text &name, Reader r) {
    read::Call c(nullptr, err::Pack::Read, dd::Getkyr);
    auto o = read::open_object(c, diaref, {name.s, static_cast<std::size_t>(name.len)});
    if (!o) return {};
    Layout l;
    l.element = fmt::element_length(o->h.get(fmt::signal::data_format));
    if (r == Reader::group) {
        for (auto f : {fmt::signal::index_2, fmt::signal::index_3, fmt::signal::index_4})
            l.columns = times(l.columns, nonnegative(o->h.get(f)));
    }
    return l;
}

} // namespace

void read_values(Args &a, Reader r) {
    const Slots s = slots(r);
    if (a.value(s.type) != chars_type) return read_call(a, r, a.at<void>(s.buffer));
    if (open_handle(a, a.value(2)) == nullptr) return;
    const Layout l = layout_of(a.value(2), a.text(3), r);
    // A group's buffer holds all its columns of LBUF bytes each.
    Scratch scratch(times(nonnegative(a.value(s.lbuf)), l.columns));
    read_call(a, r, scratch.data());
    if (failed(*a.error()) || l.element == 0) return;

    STRING *out = a.string(s.buffer);
    if (l.element > 1) return scatter(out, scratch.size() / l.element, l.element, scratch.all());
    // Single characters: the text delivered (LENG bytes of a signal, every
    // column of a group) goes one character per string into an array of
    // one-character strings, or else into the one string given.
    const std::size_t n = r == Reader::group ? scratch.size() : nonnegative(a.value(s.leng));
    const std::string_view text = scratch.text(n);
    if (chars(out).size() != 1) return put(out, text);
    for (std::size_t i = 0; i < text.size(); ++i) put(&out[i], text.substr(i, 1));
}

void read_parameter(Args &a) {
    Text name = a.text(3), parm = a.text(4);
    auto call = [&](void *buffer) {
        ddparm_(a.error(), a.at(2), name.s, parm.s, a.at(5), a.at(6), buffer, a.at(8), name.len,
                parm.len);
    };
    if (a.value(5) != chars_type) return call(a.at<void>(7));
    descr::diag_descr *d = open_handle(a, a.value(2));
    if (d == nullptr) return;

    // Element length and item count of the parameter; 0 when it is not found
    // (the read reports why).
    std::size_t element = 0, items = 0;
    {
        read::Call c(nullptr, err::Pack::Read, dd::Parm);
        auto nm = read::object_name(c, {name.s, static_cast<std::size_t>(name.len)});
        auto pn = read::object_name(c, {parm.s, static_cast<std::size_t>(parm.len)});
        auto o = nm && pn ? read::find_object(c, d->sfid, *nm, dd::parm::missing) : std::nullopt;
        auto rec = o ? read::parameter_record(c, *d, *o, pn->view()) : std::nullopt;
        if (rec) {
            element = fmt::element_length(rec->format);
            items = rec->items;
        }
    }
    Scratch scratch(nonnegative(a.value(6)));
    STRING *io = a.string(7);
    // Strings of several characters: one item per string, as many items as
    // the parameter has and the buffer holds.
    const std::size_t count = element > 1 ? std::min(items, scratch.size() / element) : 0;
    if (element == 1) get(io, scratch.all());
    for (std::size_t i = 0; i < count; ++i)
        get(&io[i], scratch.all().subspan(i * element, element));
    call(scratch.data());
    if (failed(*a.error())) return;
    if (element == 1) put(io, scratch.text(scratch.size()));
    if (count != 0) scatter(io, count, element, scratch.all());
}

void write_values(Args &a, Writer w) {
    // Positions of the type, length, data and stride (the element length).
    const int type = w == Writer::parm ? 5 : 4;
    const int length = type + 1, data = type + 2, stride = type + 3;
    Text name = a.text(3);
    auto call = [&](const void *values) {
        switch (w) {
        case Writer::signal:
            wwsignal_(a.error(), a.at(2), name.s, a.at(4), a.at(5), values, a.at(7), name.len);
            return;
        case Writer::insert:
            wwinsert_(a.error(), a.at(2), name.s, a.at(4), a.at(5), values, a.at(7), a.at(8),
                      name.len);
            return;
        case Writer::parm: {
            Text pname = a.text(4);
            wwparm_(a.error(), a.at(2), name.s, pname.s, a.at(5), a.at(6), values, a.at(8),
                    name.len, pname.len);
            return;
        }
        }
    };
    if (a.value(type) != chars_type) return call(a.at<void>(data));
    Scratch scratch(nonnegative(a.value(length)));
    STRING *in = a.string(data);
    const std::size_t element = nonnegative(a.value(stride));
    if (element < 2) {
        get(in, scratch.all());
    } else {
        for (std::size_t i = 0; i < scratch.size() / element; ++i)
            get(&in[i], scratch.all().subspan(i * element, element));
    }
    call(scratch.data());
}

void object_value(Args &a) {
    Text name = a.text(3), field = a.text(4);
    // The field keyword counts by its first four letters, in any case.
    constexpr std::string_view text_field = "TEXT";
    const std::string_view given = chars(a.string(4));
    bool is_text = given.size() >= text_field.size();
    for (std::size_t i = 0; is_text && i < text_field.size(); ++i)
        is_text = std::toupper(static_cast<unsigned char>(given[i])) == text_field[i];
    if (!is_text) {
        ddobjval_(a.error(), a.at(2), name.s, field.s, a.at<void>(5), name.len, field.len);
        return;
    }
    char value[fmt::oh::text_len + 1] = {};
    ddobjval_(a.error(), a.at(2), name.s, field.s, value, name.len, field.len);
    if (!failed(*a.error())) put(a.string(5), text::until_nul({value, sizeof value}));
}

void parameter_names(Args &a) {
    Text name = a.text(3);
    constexpr std::size_t slot = fmt::oh::name_len;
    Scratch scratch(times(nonnegative(a.value(4)), slot));
    ddprinfo_(a.error(), a.at(2), name.s, a.at(4), scratch.data(), a.at(6), a.at<short>(7), a.at(8),
              name.len, static_cast<int>(slot));
    if (!failed(*a.error())) put(a.string(5), scratch.text(scratch.size()));
}

List::List(STRING *list, std::int32_t count)
    : list_(list), count_(nonnegative(count)), width_(widest(list_, count_)),
      fields_(gather(list_, count_, width_)) {
    fields_.push_back(' '); // never empty, never counted
}

void List::back() const {
    scatter(list_, count_, width_, {fields_.data(), fields_.size() - 1});
}

} // namespace sfkit::idl
