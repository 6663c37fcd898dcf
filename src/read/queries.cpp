// Object queries of the read family: an object's header as an image or field
// by field, names by number, raw object data, the shape of signals, parameter
// records, qualifiers, list members, the file list, device channels, unit
// texts and the waiting time-out.
#include "read/entry.hpp"

#include "common/bytes.hpp"
#include "common/text.hpp"
#include "container/format.hpp"
#include "container/params.hpp"
#include "container/xfer.hpp"
#include "net/wait.hpp"

#include <sfkit/container.h>
#include <sfkit/read.h>
#include <sfkit/shotnr.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace fmt = sfkit::container;
namespace dd = sfkit::err::dd;

// Physical-unit texts by the code that signal and area-base headers carry.
extern "C" SFKIT_API const char DIMENSION[N_of_Dimensions][13] = {
    "          ",  "kg",           "m",           "V",           "A",
    "mV",          "eV",           "J",           "s",           "min",
    "h",           "Celsius",      "pm",          "msec",        "1/V",
    "K",           "degree",       "keV",         "cm",          "mm",
    "micron",      "+-5V/12bit",   "+-10V/12bit", "counts",      "10e14/ccm",
    "Vs",          "A/(m*m)",      "T",           "W",           "C",
    "m^2",         "m^3",          "kA",          "W/m^2",       "W/m^2/nm",
    "1/m",         "1/m^2",        "1/m^3",       "10e19/m^3",   "mbar",
    "Pa",          "bar",          "kV",          "mA",          "+-5V/4095",
    "+-10V/4095",  "Hz",           "+5V/4095",    "+10V/4095",   "l/min",
    "1/s",         "MN/m",         "MJ",          "ASCII",       "V/A",
    "m^3/h",       "MW",           "mm^2/s",      "m^2/s",       "W/(mm*K)",
    "1/mm",        "dB",           "1/J",         "MW/m^2",      "kW/m^2",
    "kA/s",        "T/s",          "W/(m^2*sr)",  "W/m^3",       "cnts/s",
    "m/s",         "rad/s",        "GHz",         "N/A",         "nm",
    "+-5V/16bit",  "+-10V/16bit",  "AU",          "kW",          "J/m^2",
    "V/m",         "Ph/(qm*sr*s)", "1/(m^2*s)",   "kA^2*s",      "Nm",
    "+5V/12bit",   "+10V/12bit",   "+-5V/13bit",  "+-10V/13bit", "+5V/13bit",
    "+10V/13bit",  "+-5V/8191",    "+-10V/8191",  "+5V/8191",    "+10V/8191",
    "+-5V/14bit",  "+-10V/14bit",  "+5V/14bit",   "+10V/14bit",  "+-5V/16383",
    "+-10V/16383", "+5V/16383",    "+10V/16383",  "+-5V/15bit",  "+-10V/15bit",
    "+5V/15bit",   "+10V/15bit",   "+-5V/32767",  "+-10V/32767", "+5V/32767",
    "+10V/32767",  "+5V/16bit",    "+10V/16bit",  "+-5V/65535",  "+-10V/65535",
    "+5V/65535",   "+10V/65535",   "nanosec",     "amu",         "pct",
    "MHz",
};

// From this shot on, an SF_LIST whose status is -1 counts as absent.
extern "C" {
// Compared with the shot number in file_list(). Because it is an exported, writable variable, a
// calling program can move the limit.
SFKIT_API int SFKIT_shot_nr_0 = 5000;
}

namespace sfkit::read {
namespace {

using namespace sfkit::container;

// ---- header image ------------------------------------------------------------------

constexpr std::size_t image_slots = 26;
// Slots 0 to 13 hold the common header part, and type-specific values start here. Any slot a type
// does not fill stays 0, because both object_header() and its local image start zeroed.
constexpr std::size_t first_specific = 14;

// The image of one header: the common part, then the fields of its type as a
// list of (slot, value) from slot 14 on.
void fill_image(const Header &h, std::int32_t *img) {
    // The relations take slots 4 onward, so oh::rel_count must not exceed 8, or they would run
    // into the address at slot 12.
    img[0] = h.type();
    img[1] = h.u16(oh::level);
    img[2] = h.i16(oh::status);
    img[3] = h.i16(oh::errcode);
    for (std::size_t i = 0; i < oh::rel_count; ++i) img[4 + i] = h.relation(i);
    img[12] = h.address();
    img[13] = h.length();
    std::int32_t *t = img + first_specific;
    // Copies four header bytes as they lie, through memcpy so no alignment is assumed. It serves
    // the fields that are taken over as raw bytes rather than through the typed accessors.
    auto raw4 = [&h](std::size_t off) {
        std::int32_t v;
        std::memcpy(&v, h.bytes() + off, sizeof v);
        return v;
    };
    switch (h.type()) {
    case DIAGNOSTIC:
        t[0] = raw4(diag::diag_code);
        t[1] = h.u16(diag::num_objs);
        t[2] = h.u16(diag::diag_type);
        t[3] = h.i32(diag::shot_nr);
        t[4] = h.i32(diag::c_time);
        t[5] = h.u16(diag::up_limit);
        t[6] = h.u16(diag::experiment);
        t[7] = h.u16(diag::version);
        t[8] = h.u16(diag::s_type);
        break;
    case LIST:
        t[0] = h.u16(list::data_format);
        t[1] = h.u16(list::items);
        t[2] = h.u16(list::ordering);
        t[3] = h.u16(list::list_type);
        break;
    case DEVICE:
        t[0] = h.u16(device::data_format);
        t[1] = h.u16(device::acquseq);
        t[2] = h.u16(device::items);
        t[3] = h.u16(device::dev_type);
        t[4] = h.i32(device::dev_addr);
        t[5] = h.i32(device::n_chan);
        t[6] = h.u16(device::task);
        t[7] = h.u16(device::dev_num);
        t[8] = h.i32(device::n_steps);
        break;
    // Only slots 15 and 16 are set for a parameter set. Slot 14 stays 0, as the other unset slots
    // of each type do.
    case PARAM_SET:
        t[1] = h.u16(parmset::items);
        t[2] = h.u16(parmset::calib_type);
        break;
    case MAP_FUNC:
        t[2] = h.u16(mapping::items);
        t[3] = h.u16(mapping::map_type);
        t[6] = h.u16(mapping::task);
        break;
    case SIG_GROUP:
    case SIGNAL:
        t[0] = h.u16(signal::data_format);
        t[1] = h.u16(signal::phys_unit);
        t[2] = h.u16(signal::num_dimension);
        t[3] = h.i16(signal::stat_extension);
        t[4] = h.i32(signal::index_4);
        t[5] = h.i32(signal::index_3);
        t[6] = h.i32(signal::index_2);
        t[7] = h.i32(signal::index_1);
        break;
    case TIME_BASE:
        t[0] = h.u16(timebase::data_format);
        t[2] = h.u16(timebase::event);
        t[3] = h.u16(timebase::timebase_type);
        t[4] = h.i32(timebase::s_rate);
        t[5] = h.i32(timebase::dummy);
        t[6] = h.i32(timebase::n_pre);
        // Slots 21 and 22 both get the step count.
        t[7] = t[8] = h.i32(timebase::n_steps);
        break;
    case SF_LIST:
        t[1] = h.u16(sflist::items);
        break;
    case ALGORITHM:
        t[4] = raw4(algorithm::hostname);
        t[5] = raw4(algorithm::hostname + 4);
        t[6] = raw4(algorithm::date);
        t[7] = raw4(algorithm::date + 4);
        break;
    case UPDATE_SET:
        t[1] = h.u16(updateset::items);
        t[2] = h.i16(updateset::input_vals);
        t[6] = h.i32(updateset::next_index);
        t[7] = h.i32(updateset::size);
        break;
    case LOC_TIMER:
        t[0] = h.u16(loctimer::data_format);
        t[1] = h.u16(loctimer::resolution);
        t[8] = h.i32(loctimer::size);
        break;
    case AREA_BASE:
        t[0] = h.u16(areabase::data_format);
        // The unit codes lie at consecutive 2-byte places in the header and fill slots 15 onward,
        // one per code.
        for (std::size_t i = 0; i < areabase::phys_unit_count; ++i)
            t[1 + i] = h.u16(areabase::phys_unit + 2 * i);
        t[4] = h.i32(areabase::size_x);
        t[5] = h.i32(areabase::size_y);
        t[6] = h.i32(areabase::size_z);
        t[7] = h.i32(areabase::n_steps);
        break;
    case QUALIFIER:
        t[0] = h.u16(qualifier::data_format);
        t[2] = h.u16(qualifier::num_dimension);
        t[3] = h.u16(qualifier::qsub_typ);
        t[4] = h.i32(qualifier::index_4);
        t[5] = h.i32(qualifier::index_3);
        t[6] = h.i32(qualifier::index_2);
        t[7] = h.i32(qualifier::max_sections);
        break;
    default:
        break;
    }
}

// The object text without trailing blanks.
std::string_view object_text(const Header &h) {
    // Example: a stored text "density profile" padded with blanks up to oh::text_len comes back as
    // its 15 characters.
    return text::trim_right(h.chars(oh::text, oh::text_len));
}

// A caller's text field of `room` bytes: blanks over all of it, then `s` cut
// to the room, without terminator; a NUL at `nul_at` when the room exceeds it.
void put_field(char *out, std::size_t room, std::string_view s, std::size_t nul_at) {
    // A null buffer means the caller wants no text, and the call goes on without writing one.
    if (out == nullptr) return;
    text::pad({out, room}, s);
    // Example with nul_at 12: a room of 20 gets a NUL at byte 12 and bytes 13 to 19 stay blank. A
    // room of 12 gets no terminator at all.
    if (room > nul_at) out[nul_at] = '\0';
}

// The caller's buffer is zeroed before the lookup, so a refused call leaves zeros there rather
// than earlier values.
void object_header(Call &c, std::int32_t diaref, std::string_view name, std::int32_t *buffer,
                   char *text_out, std::size_t room) {
    if (buffer != nullptr) std::fill_n(buffer, image_slots, 0);
    auto o = open_object(c, diaref, name);
    if (!o) return;
    // The image is built locally and copied whole, so the caller's buffer gets either all zeros or
    // a complete image.
    std::int32_t img[image_slots] = {};
    fill_image(o->h, img);
    if (buffer != nullptr) std::copy_n(img, image_slots, buffer);
    put_field(text_out, room, object_text(o->h), oh::text_len);
}

// ---- header fields by keyword ----------------------------------------------------------

namespace objval_err {
// Numbers reported into the DDobjval call: 4 for a keyword that matches none, 5 for a field the
// object's type does not carry.
inline constexpr std::uint8_t bad_field = 4, not_applicable = 5;
}

enum class Field {
    version,
    level,
    status,
    error,
    relations,
    address,
    length,
    objnr,
    numobjs,
    format,
    dataformat,
    objtype,
    text,
    size,
    indices,
    items
};

// Keywords in the order they are tried; FIELD matches on four letters.
constexpr struct {
    std::string_view word;
    Field field;
} keywords[] = {
    {"VERSION", Field::version},
    {"LEVEL", Field::level},
    {"STATUS", Field::status},
    {"ERROR", Field::error},
    {"RELATIONS", Field::relations},
    {"ADDRESS", Field::address},
    {"LENGTH", Field::length},
    {"OBJNR", Field::objnr},
    {"NUMOBJS", Field::numobjs},
    {"FORMAT", Field::format},
    {"DATAFORMAT", Field::dataformat},
    {"OBJTYPE", Field::objtype},
    {"TEXT", Field::text},
    {"SIZE", Field::size},
    {"INDICES", Field::indices},
    {"ITEMS", Field::items},
};
constexpr std::size_t keyword_letters = 4;

// Compares only the first four letters, upper-cased, against each keyword in table order and takes
// the first match. Example: "format" and "FORMATTED" both give FORMAT, "data" gives DATAFORMAT,
// and "OBJ" is too short. A later keyword sharing its first four letters with an earlier one could
// never be reached.
std::optional<Field> keyword(std::string_view given) {
    if (given.size() < keyword_letters) return std::nullopt;
    for (const auto &k : keywords) {
        bool same = true;
        for (std::size_t i = 0; i < keyword_letters && same; ++i)
            same = std::toupper(static_cast<unsigned char>(given[i])) == k.word[i];
        if (same) return k.field;
    }
    return std::nullopt;
}

// The data format and the item count of an object, 0 for types without them.
std::int32_t data_format_of(const Object &o, const char *name) {
    // sfr_dataformat reports through `st`. Any status other than ok becomes 0, so types without a
    // data format read as 0 instead of failing the call.
    int st = 0;
    std::int32_t f = sfr_dataformat(&st, o.sfid, name);
    return st == status::ok ? f : 0;
}
// Unlike data_format_of(), a failure is kept as nothing. This lets object_value() refuse ITEMS
// with 5 while FORMAT puts 0 in its place.
std::optional<std::int32_t> items_of(const Object &o, const char *name) {
    int st = 0;
    std::int32_t n = sfr_items(&st, o.sfid, name);
    if (st != status::ok) return std::nullopt;
    return n;
}

// Extent along the first dimension, by type; nothing for types without one.
std::optional<std::int32_t> size_of(const Header &h) {
    switch (h.type()) {
    case SIGNAL:
    case SIG_GROUP:
        // For signals and signal groups the first dimension is index_1. The other indices come out
        // under the INDICES keyword.
        return h.i32(signal::index_1);
    case TIME_BASE:
        return h.i32(timebase::n_steps);
    case AREA_BASE:
        return h.i32(areabase::n_steps);
    case DEVICE:
        return h.i32(device::n_steps);
    case UPDATE_SET:
        return h.i32(updateset::size);
    case LOC_TIMER:
        return h.i32(loctimer::size);
    case QUALIFIER:
        return h.i32(qualifier::max_sections);
    default:
        return std::nullopt;
    }
}

// Resolves the file, the name and the object before the keyword, so a bad keyword is reported (as
// 4) only when the object exists. Each field writes one, three or oh::rel_count integers to
// `value`, or a NUL-terminated text for TEXT, so the caller's buffer must fit the field asked for.
void object_value(Call &c, std::int32_t diaref, std::string_view name, std::string_view field,
                  void *value) {
    using namespace objval_err;
    auto sfid = sfid_of(c, diaref);
    if (!sfid) return;
    auto nm = object_name(c, name);
    if (!nm) return;
    auto o = find_object(c, *sfid, *nm, 3);
    if (!o) return;
    auto f = keyword(field);
    if (!f) return c.fail(bad_field);
    const Header &h = o->h;
    auto *out = static_cast<std::int32_t *>(value);
    auto one = [out](std::int32_t v) { put(out, v); };
    auto three = [out](std::int32_t a, std::int32_t b, std::int32_t d) {
        if (out == nullptr) return;
        out[0] = a;
        out[1] = b;
        out[2] = d;
    };
    const bool is_diag = h.type() == DIAGNOSTIC;
    // Taken from the open file's slot, not from this header. It becomes the third value of FORMAT.
    const std::int32_t num_objs = h.slot().num_objs;
    switch (*f) {
    case Field::version:
        if (!is_diag) return c.fail(not_applicable);
        return one(h.u16(diag::version));
    case Field::level:
        return one(h.u16(oh::level));
    case Field::status:
        return one(h.i16(oh::status));
    case Field::error:
        return one(h.i16(oh::errcode));
    case Field::relations:
        if (out != nullptr)
            for (std::size_t i = 0; i < oh::rel_count; ++i) out[i] = h.relation(i);
        return;
    case Field::address:
        return one(h.address());
    case Field::length:
        return one(h.length());
    case Field::objnr:
    case Field::numobjs:
        if (!is_diag) return c.fail(not_applicable);
        return one(h.u16(diag::num_objs));
    case Field::format:
        // Example: a signal with data format f and n items gives {f, n, num_objs}. A type without
        // items gives {f, 0, num_objs} instead of failing.
        return three(data_format_of(*o, nm->text), items_of(*o, nm->text).value_or(0), num_objs);
    case Field::dataformat:
        return one(data_format_of(*o, nm->text));
    case Field::objtype:
        return one(h.type());
    case Field::text:
        if (value != nullptr)
            text::copy_cstr(static_cast<char *>(value), oh::text_len + 1, object_text(h));
        return;
    case Field::size: {
        auto s = size_of(h);
        if (!s) return c.fail(not_applicable);
        return one(*s);
    }
    case Field::indices:
        switch (h.type()) {
        case SIG_GROUP:
            // Only signal groups, qualifiers and area bases are listed here. A plain SIGNAL falls
            // to the default and is refused with 5.
            return three(h.i32(signal::index_2), h.i32(signal::index_3), h.i32(signal::index_4));
        case QUALIFIER:
            return three(h.i32(qualifier::index_2), h.i32(qualifier::index_3),
                         h.i32(qualifier::index_4));
        case AREA_BASE:
            return three(h.i32(areabase::size_x), h.i32(areabase::size_y), h.i32(areabase::size_z));
        default:
            return c.fail(not_applicable);
        }
    case Field::items: {
        auto n = items_of(*o, nm->text);
        // An extended mapping object is refused even when an item count can be read for it.
        if (!n || h.type() == EXTD_MAP_FUNC) return c.fail(not_applicable);
        return one(*n);
    }
    }
}

// ---- names by number -------------------------------------------------------------------

void name_by_number(Call &c, std::int32_t diaref, std::int32_t objnr, char *name,
                    std::size_t room) {
    auto sfid = sfid_of(c, diaref);
    if (!sfid) return;
    // Only the low 16 bits are kept: 70000 becomes 4464, and 40000 becomes negative and is refused
    // with 2.
    const auto nr = static_cast<std::int16_t>(objnr);
    auto o = nr < 0 ? std::nullopt : object_by_nr(*sfid, static_cast<unsigned>(nr));
    if (!o) return c.fail(2);
    // The room must hold a full name of max_name characters. A shorter buffer is refused with 3
    // before anything is written.
    if (room < max_name) return c.fail(3);
    // The trimmed name is blank-padded to the room. A NUL follows the max_name characters only
    // when the room is larger.
    put_field(name, room, text::trim_right(o->h.name()), max_name);
}

// ---- raw object data -------------------------------------------------------------------

namespace objdata_err {
// Numbers reported into the DDobjdata call.
inline constexpr std::uint8_t short_buffer = 4, barred = 5, unreadable = 6, wrong_type = 7,
                              wrong_format = 8;
}
constexpr std::uint16_t datablock = 2; // time-base kind whose times are stored values

// The user type that moves a stored format into host order element by
// element; nothing for formats that are not read raw.
std::optional<std::uint32_t> raw_user_type(std::uint32_t format) {
    switch (format) {
    case BYTE:
    case CHAR:
        return xfer::user::raw;
    case SHORT_INT:
    case U_SHORT:
        return xfer::user::int16_copy;
    case INTEGER:
        return xfer::user::int32;
    case IEEE_FLOAT:
        return xfer::user::float32;
    case IEEE_DOUBLE:
        return xfer::user::float64;
    case LONGLONG:
        return xfer::user::int64;
    default:
        return std::nullopt;
    }
}

// `length` counts 4-byte words of the caller's buffer, while `leng` receives bytes. The copy is
// the smaller of the stored length and the buffer, in whole elements, moved by the user type that
// raw_user_type() picks.
void object_data(Call &c, std::int32_t diaref, std::string_view name, std::int32_t length,
                 void *buffer, std::int32_t *leng) {
    using namespace objdata_err;
    auto o = open_object(c, diaref, name);
    if (!o) return;
    const bool listed = o->type() == SF_LIST && (o->status() == 0 || o->status() == 1);
    // A status other than 0 bars the data, except for an SF_LIST with status 1.
    if (o->status() != 0 && !listed) return c.fail(barred);
    if (length < 0) return c.fail(short_buffer);
    const Header &h = o->h;
    switch (h.type()) {
    case SIG_GROUP:
    case SIGNAL:
    case AREA_BASE:
        break;
    case TIME_BASE:
        if (h.u16(timebase::timebase_type) != datablock) return c.fail(wrong_format);
        break;
    default:
        return c.fail(wrong_type);
    }
    // For every accepted type the format is read at the signal header's place, time and area bases
    // included.
    const std::uint32_t format = h.u16(signal::data_format);
    auto type = raw_user_type(format);
    if (!type) return c.fail(wrong_format);
    if (h.length() < 0) return c.fail(unreadable);
    // Both sides become 64-bit before the multiplication, so a word count near the int32 maximum
    // cannot overflow. Example: 10 words are 40 bytes; for a 100-byte object of 8-byte elements, 5
    // elements move and `leng` gets 40.
    const std::uint64_t bytes_out = std::min<std::uint64_t>(static_cast<std::uint64_t>(h.length()),
                                                            static_cast<std::uint64_t>(length) * 4);
    const std::uint64_t n = bytes_out / element_length(format);
    auto src = samples(h, format, 0, n, *type);
    if (!src || !transfer(format, *type, buffer, *src, n)) return c.fail(unreadable);
    put(leng, bytes_out);
}

// ---- signal information ------------------------------------------------------------------

void signal_info(Call &c, std::int32_t diaref, std::string_view name, std::int32_t *type,
                 char *tname, std::size_t tname_room, std::int32_t *dims) {
    // The file and the name are checked first, then the room for the time-base name (2) before the
    // lookup, and type and status after it.
    auto sfid = sfid_of(c, diaref);
    if (!sfid) return;
    auto nm = object_name(c, name);
    if (!nm) return;
    if (tname_room < max_name) return c.fail(2);
    auto o = find_object(c, *sfid, *nm, 3);
    if (!o) return;
    const Header &h = o->h;
    if (h.type() != SIG_GROUP && h.type() != SIGNAL && h.type() != TIME_BASE) return c.fail(3);
    // Only objects with status 0 are described; any other status is refused with 4.
    if (o->status() != 0) return c.fail(4);
    // A time base answers with its own type and step count only. tname and dims beyond the first
    // entry are left untouched.
    if (h.type() == TIME_BASE) {
        put(type, TIME_BASE);
        put(dims, h.i32(timebase::n_steps));
        return;
    }
    // tname is written only when a related time base is found; otherwise it keeps what the caller
    // put there.
    if (auto tb = first_related(*o, TIME_BASE)) put_name8(tname, tname_room, tb->h.name());
    put(type, h.type());
    if (dims == nullptr) return;
    // A SIGNAL gets one dimension and a SIG_GROUP four, so dims needs room for four whenever the
    // object may be a group.
    dims[0] = h.i32(signal::index_1);
    if (h.type() == SIG_GROUP) {
        dims[1] = h.i32(signal::index_2);
        dims[2] = h.i32(signal::index_3);
        dims[3] = h.i32(signal::index_4);
    }
}

// ---- parameter records -------------------------------------------------------------------

namespace prinfo_err {
// Numbers for DDprinfo: 4 for an object that holds no parameters, 5 for a record that is missing
// or unreadable. Warning 1 means fewer names were delivered than exist.
inline constexpr std::uint8_t not_a_set = 4, no_record = 5, partial = 1;
}

// The set name and, when given, the parameter name are checked before the lookup, so a malformed
// parameter name is refused even when the set is missing. Nothing is returned when the lookup
// fails or when the object holds no parameters.
std::optional<Object> parameter_set(Call &c, std::int32_t diaref, std::string_view name,
                                    const std::string_view *parname, Name *par) {
    auto sfid = sfid_of(c, diaref);
    if (!sfid) return std::nullopt;
    auto nm = object_name(c, name);
    if (!nm) return std::nullopt;
    if (parname != nullptr) {
        auto p = object_name(c, *parname);
        if (!p) return std::nullopt;
        *par = *p;
    }
    auto o = find_object(c, *sfid, *nm, 3);
    if (o && !holds_params(o->type())) {
        c.fail(prinfo_err::not_a_set);
        return std::nullopt;
    }
    return o;
}

// `npar` is both the caller's capacity, read through arg(), and the number delivered on return. A
// negative capacity counts as 0.
void parameter_info(Call &c, std::int32_t diaref, std::string_view name, std::int32_t *npar,
                    char *pnames, std::int32_t *items, std::int16_t *format,
                    std::int32_t *status_out) {
    using namespace prinfo_err;
    auto o = parameter_set(c, diaref, name, nullptr, nullptr);
    if (!o) return;
    const unsigned count = param_count(o->h);
    const std::int32_t room = std::max(arg(npar), 0);
    const unsigned deliver = std::min(count, static_cast<unsigned>(room));
    for (unsigned i = 0; i < deliver; ++i) {
        ParamRecord rec{};
        // A record that cannot be read stops the loop. Entries before it are already written, but
        // npar keeps its input value.
        if (param_at(o->h, i, rec) != status::ok) return c.fail(no_record);
        if (pnames != nullptr) {
            // Each name takes max_name bytes, zero-filled after the trimmed name. A name that
            // fills its slot gets no terminator.
            char *slot = pnames + std::size_t{i} * max_name;
            std::string_view nm = text::trim_right(rec.name);
            std::memset(slot, 0, max_name);
            std::memcpy(slot, nm.data(), nm.size());
        }
        if (items != nullptr) items[i] = rec.items;
        if (format != nullptr) format[i] = static_cast<std::int16_t>(rec.format);
        if (status_out != nullptr) status_out[i] = rec.status;
    }
    put(npar, deliver);
    // Example: 12 parameters and a capacity of 5 give the first 5 records, npar 5 and warning 1. A
    // capacity of 20 gives all 12 and no warning.
    if (deliver < count) c.warn(partial);
}

void one_parameter_info(Call &c, std::int32_t diaref, std::string_view name,
                        std::string_view parname, std::int32_t *items, std::int16_t *format) {
    Name par;
    auto o = parameter_set(c, diaref, name, &parname, &par);
    if (!o) return;
    ParamRecord rec{};
    // The name is looked up in the set's own header only. Nothing is followed through mapping
    // records or an external parameter shot here.
    if (find_param(o->h, par.view(), rec) != status::ok) return c.fail(prinfo_err::no_record);
    put(items, rec.items);
    put(format, static_cast<std::int16_t>(rec.format));
}

// ---- qualifiers ---------------------------------------------------------------------------

void qualifier_info(Call &c, std::int32_t diaref, std::string_view name, std::int32_t *exist,
                    std::int32_t *indices, std::int32_t *maxsect) {
    // exist starts at -1 and becomes 1 only when a signal or signal group has a related qualifier.
    // A qualifier asked for directly leaves it at -1.
    put(exist, -1);
    auto o = open_object(c, diaref, name);
    if (!o) return;
    if (o->type() != SIG_GROUP && o->type() != SIGNAL && o->type() != QUALIFIER) return c.fail(3);
    // Without a related qualifier the same header places of the object
    // itself are read: index_1 stands where the maximum sections would.
    Header from = o->h;
    if (o->type() != QUALIFIER) {
        if (auto q = first_related(*o, QUALIFIER)) {
            from = q->h;
            put(exist, 1);
        }
    }
    // For a signal without a qualifier, these places hold the signal's own header values, as the
    // comment above explains.
    put(maxsect, from.i32(qualifier::max_sections));
    if (indices != nullptr) {
        indices[0] = from.i32(qualifier::index_2);
        indices[1] = from.i32(qualifier::index_3);
        indices[2] = from.i32(qualifier::index_4);
    }
}

// ---- list members ------------------------------------------------------------------------

constexpr std::size_t member_slot = max_name + 1;

// `n` is the caller's capacity on entry and the list's full item count on return, even when fewer
// names were copied. Example: 10 members and n 4 copy 4 names and return n 10.
void list_names(Call &c, std::int32_t diaref, std::string_view name, std::int32_t *n, char *names) {
    auto o = open_object(c, diaref, name);
    if (!o) return;
    if (o->type() != LIST) return c.fail(4);
    const unsigned items = o->h.u16(list::items);
    // The member numbers are 2-byte entries. When records() cannot supply all items, the call is
    // refused with 3.
    auto members = records(o->h, items, 2);
    if (!members) return c.fail(3);
    const unsigned copy = std::min(items, static_cast<unsigned>(std::max(arg(n), 0)));
    for (unsigned i = 0; i < copy; ++i) {
        auto nr = bytes::load_i16(*members + 2 * i);
        // Each member number must name an object. A negative or unknown number stops the call with
        // 3, after the earlier names are already written.
        auto m = nr < 0 ? std::nullopt : object_by_nr(o->sfid, static_cast<unsigned>(nr));
        if (!m) return c.fail(3);
        if (names == nullptr) continue;
        // Slots are max_name+1 bytes and zero-filled first, so every name ends in a NUL.
        char *slot = names + std::size_t{i} * member_slot;
        std::memset(slot, 0, member_slot);
        std::string_view nm = text::trim_right(m->h.name());
        std::memcpy(slot, nm.data(), nm.size());
    }
    put(n, items);
}

// ---- file list ---------------------------------------------------------------------------

namespace flist_err {
inline constexpr std::uint8_t short_buffer = 2, incomplete = 3, no_list = 4;
}
constexpr std::int16_t derived_level = 2; // the file list of a level-2 file is made, not stored
// The stored status that marks a list as absent. It is honoured only from shot SFKIT_shot_nr_0 on.
constexpr std::int16_t list_absent = -1;

// Unlike DDobjdata, `length` here counts bytes. The list goes out as whole records of sfrec::size
// bytes each.
void file_list(Call &c, std::int32_t diaref, std::int32_t length, void *buffer,
               std::int32_t *leng) {
    using namespace flist_err;
    descr::diag_descr *d = slot_of(c, diaref);
    if (d == nullptr) return;
    std::optional<Object> list;
    // Takes the first SF_LIST among objects 1 to num_objs-1; object 0 is not searched.
    for (int nr = 1; nr < open_slot(d->sfid)->num_objs && !list; ++nr)
        if (auto o = object_by_nr(d->sfid, static_cast<unsigned>(nr)); o && o->type() == SF_LIST)
            list = o;
    if (!list) return c.fail(no_list);
    auto *out = static_cast<unsigned char *>(buffer);
    const Header &h = list->h;
    // A level-2 list yields one record made up from the descriptor instead of the stored items.
    if (h.i16(oh::level) == derived_level) {
        if (length < static_cast<std::int32_t>(sfrec::size)) return c.fail(short_buffer);
        auto dh = diag_header(d->sfid);
        SF_list_rec rec{};
        text::pad(rec.userID, d->exp);
        // The file name is the diagnostic followed by the shot in five digits: diagnostic "ABC"
        // and shot 1234 give "ABC01234".
        text::pad(rec.filename, text::format("%s%5.5d", d->diag, d->shotnr));
        text::pad(rec.segname, d->diag);
        text::pad(rec.seg_class, "SHOT");
        // The edition is taken from the list header's error-code place. Time and level come from
        // the diagnostic header, or are 0 when it cannot be read.
        rec.edition = h.i16(oh::errcode);
        rec.time = dh ? dh->i32(diag::c_time) : 0;
        rec.level = dh ? dh->i16(oh::level) : 0;
        if (out != nullptr) std::memcpy(out, &rec, sizeof rec);
        put(leng, sfrec::size);
        return;
    }
    // For earlier shots, a list with status -1 is still read as stored.
    if (h.i16(oh::status) == list_absent && d->shotnr >= SFKIT_shot_nr_0) return c.fail(no_list);
    const unsigned items = h.u16(sflist::items);
    const std::uint64_t bytes_out = std::uint64_t{items} * sfrec::size;
    // The buffer must take every item, because there is no partial copy. Example: 3 items need 3 *
    // sfrec::size bytes.
    if (length < 0 || bytes_out > static_cast<std::uint64_t>(length)) return c.fail(short_buffer);
    // Checks that all records are present before any byte is copied.
    if (!records(h, items, sfrec::size)) return c.fail(incomplete);
    char lname[max_name + 1];
    // sfr_sf_rec is given the list's name as a terminated string without trailing blanks.
    copy_trimmed(lname, h.name());
    for (unsigned i = 0; i < items; ++i) {
        SF_list_rec rec{};
        int st = 0;
        sfr_sf_rec(&st, d->sfid, lname, static_cast<int>(i), &rec);
        if (st != status::ok) return c.fail(incomplete);
        if (out != nullptr) std::memcpy(out + std::size_t{i} * sfrec::size, &rec, sizeof rec);
    }
    put(leng, bytes_out);
}
// Records are copied byte for byte, so the struct must match the stored record size exactly.
static_assert(sizeof(SF_list_rec) == sfrec::size);

// ---- device channel of a signal ------------------------------------------------------------

void map_info(Call &c, std::int32_t diaref, std::string_view name, const std::int32_t *ind,
              char *devname, std::size_t room, std::int32_t *channel) {
    // Searches the mapping objects of the file for a record whose signal number and indices match.
    // The device and channel of that record are returned.
    auto o = open_object(c, diaref, name);
    if (!o) return;
    if (o->type() != SIGNAL && o->type() != SIG_GROUP) return c.fail(4);
    // The stored indices run the other way round: ind[0] holds IND(3).
    std::int32_t want[maprec::ind_count] = {};
    // Without `ind`, all indices are matched against 0.
    if (ind != nullptr) std::reverse_copy(ind, ind + maprec::ind_count, want);
    std::optional<Object> device;
    std::int16_t chan = 0;
    const int n = open_slot(o->sfid)->num_objs;
    for (int nr = 0; nr < n; ++nr) {
        auto m = object_by_nr(o->sfid, static_cast<unsigned>(nr));
        if (!m || m->type() != MAP_FUNC) continue;
        const unsigned items = m->h.u16(mapping::items);
        auto recs = records(m->h, items, maprec::size);
        if (!recs) return c.fail(5);
        for (unsigned i = 0; i < items; ++i) {
            const unsigned char *r = *recs + std::size_t{i} * maprec::size;
            // The object number is cut to 16 bits to compare with the stored 2-byte signal number.
            bool match =
                bytes::load_i16(r + maprec::sgroup) == static_cast<std::int16_t>(o->h.nr());
            for (std::size_t k = 0; k < maprec::ind_count && match; ++k)
                match = bytes::load_i16(r + maprec::ind + 2 * k) == want[k];
            if (!match) continue;
            const auto dev = bytes::load_i16(r + maprec::device);
            // A matching record whose device number names no object fails the whole call with 5.
            device = dev < 0 ? std::nullopt : object_by_nr(o->sfid, static_cast<unsigned>(dev));
            if (!device) return c.fail(5);
            chan = bytes::load_i16(r + maprec::channel);
            // The break ends only the scan of this mapping object. Later mapping objects are still
            // searched, and a match there replaces the device and channel found here.
            break;
        }
    }
    // Error 5 covers both a signal with no matching record and mapping records that cannot be
    // read.
    if (!device) return c.fail(5);
    put_name8(devname, room, device->h.name());
    put(channel, chan);
}

// ---- unit texts -----------------------------------------------------------------------------

void unit_text(Call &c, std::int32_t code, char *out, std::size_t room) {
    // Codes run from 0 to N_of_Dimensions-1. Code 0 gives a blank text.
    if (code < 0 || code >= N_of_Dimensions) return c.fail(1);
    // Example: code 2 in a 13-byte buffer gives "m", eleven blanks and a NUL at byte 12. A buffer
    // of 12 bytes or less gets no NUL.
    put_field(out, room, DIMENSION[code], 12);
}

// The room of a plain caller's output text: the string its buffer holds.
std::size_t room_of(const char *s) {
    // The caller must fill the buffer beforehand with a string as long as the room, such as eight
    // blanks for eight bytes. An empty string gives room 0.
    return text::cstr(s).size();
}
// The hidden Fortran length. A length of 0 or below gives no room.
std::size_t room_of(int len) {
    return len > 0 ? static_cast<std::size_t>(len) : 0;
}

} // namespace
} // namespace sfkit::read

using namespace sfkit;
using namespace sfkit::read;

extern "C" {

// Fortran entry: pointer arguments are read through arg(), and texts come with their lengths after
// the visible arguments.
SFKIT_API int ddobjhdr_(int *error, int *diaref, const char *name, int *buffer, char *text,
                        int name_l, int text_l) {
    return run(error, dd::Objhdr, 3, [&](Call &c) {
        object_header(c, arg(diaref), text::fortran(name, name_l), buffer, text, room_of(text_l));
    });
}
SFKIT_API int ddobjhdr(int *error, int diaref, const char *name, int *buffer, char *text) {
    return run(error, dd::Objhdr, 3, [&](Call &c) {
        object_header(c, diaref, text::cstr(name), buffer, text, room_of(text));
    });
}

SFKIT_API int ddobjval_(int *error, int *diaref, const char *name, const char *field, void *value,
                        int name_l, int field_l) {
    return run(error, dd::Objval, 3, [&](Call &c) {
        object_value(c, arg(diaref), text::fortran(name, name_l), text::fortran(field, field_l),
                     value);
    });
}
SFKIT_API int ddobjval(int *error, int diaref, const char *name, const char *field, void *value) {
    return run(error, dd::Objval, 3, [&](Call &c) {
        object_value(c, diaref, text::cstr(name), text::cstr(field), value);
    });
}

SFKIT_API int ddobjname_(int *error, int *diaref, int *objnr, char *name, int name_l) {
    return run(error, dd::Objname, 2,
               [&](Call &c) { name_by_number(c, arg(diaref), arg(objnr), name, room_of(name_l)); });
}
// The C form measures the name buffer by the string it already holds, so it must be filled to at
// least max_name characters or the call is refused with 3.
SFKIT_API int ddobjname(int *error, int diaref, int objnr, char *name) {
    return run(error, dd::Objname, 2,
               [&](Call &c) { name_by_number(c, diaref, objnr, name, room_of(name)); });
}

SFKIT_API int ddobjdata_(int *error, int *diaref, const char *name, int *length, void *buffer,
                         int *leng, int name_l) {
    return run(error, dd::Objdata, 6, [&](Call &c) {
        object_data(c, arg(diaref), text::fortran(name, name_l), arg(length), buffer, leng);
    });
}
SFKIT_API int ddobjdata(int *error, int diaref, const char *name, int length, void *buffer,
                        int *leng) {
    return run(error, dd::Objdata, 6,
               [&](Call &c) { object_data(c, diaref, text::cstr(name), length, buffer, leng); });
}

SFKIT_API int ddsinfo_(int *error, int *diaref, const char *name, int *type, char *tname, int *dims,
                       int name_l, int tname_l) {
    return run(error, dd::Sinfo, 3, [&](Call &c) {
        signal_info(c, arg(diaref), text::fortran(name, name_l), type, tname, room_of(tname_l),
                    dims);
    });
}
// The C entry takes a tname buffer of max_name+1 bytes for granted instead of measuring it.
SFKIT_API int ddsinfo(int *error, int diaref, const char *name, int *type, char *tname, int *dims) {
    return run(error, dd::Sinfo, 3, [&](Call &c) {
        signal_info(c, diaref, text::cstr(name), type, tname, max_name + 1, dims);
    });
}

SFKIT_API int ddprinfo_(int *error, int *diaref, const char *name, int *npar, char *pnames,
                        int *items, short *format, int *status, int name_l, int pnames_l) {
    (void)pnames_l; // every name slot is 8 bytes
    return run(error, dd::Prinfo, 3, [&](Call &c) {
        parameter_info(c, arg(diaref), text::fortran(name, name_l), npar, pnames, items, format,
                       status);
    });
}
SFKIT_API int ddprinfo(int *error, int diaref, const char *name, int *npar, char *pnames,
                       int *items, short *format, int *status) {
    return run(error, dd::Prinfo, 3, [&](Call &c) {
        parameter_info(c, diaref, text::cstr(name), npar, pnames, items, format, status);
    });
}

SFKIT_API int dd_prinfo_(int *error, int *diaref, const char *name, const char *parname, int *items,
                         short *format, int name_l, int parname_l) {
    return run(error, dd::Prinfo, 3, [&](Call &c) {
        one_parameter_info(c, arg(diaref), text::fortran(name, name_l),
                           text::fortran(parname, parname_l), items, format);
    });
}
SFKIT_API int dd_prinfo(int *error, int diaref, const char *name, const char *parname, int *items,
                        short *format) {
    return run(error, dd::Prinfo, 3, [&](Call &c) {
        one_parameter_info(c, diaref, text::cstr(name), text::cstr(parname), items, format);
    });
}

SFKIT_API int ddqinfo_(int *error, int *diaref, const char *name, int *exist, int *indices,
                       int *maxsect, int name_l) {
    return run(error, dd::Qinfo, 3, [&](Call &c) {
        qualifier_info(c, arg(diaref), text::fortran(name, name_l), exist, indices, maxsect);
    });
}
SFKIT_API int ddqinfo(int *error, int diaref, const char *name, int *exist, int *indices,
                      int *maxsect) {
    return run(error, dd::Qinfo, 3, [&](Call &c) {
        qualifier_info(c, diaref, text::cstr(name), exist, indices, maxsect);
    });
}

SFKIT_API int ddlnames_(int *error, int *diaref, const char *name, int *n, char *names, int name_l,
                        int names_l) {
    (void)names_l; // every member slot is 9 bytes
    return run(error, dd::Lnames, 3,
               [&](Call &c) { list_names(c, arg(diaref), text::fortran(name, name_l), n, names); });
}
SFKIT_API int ddlnames(int *error, int diaref, const char *name, int *n, char *names) {
    return run(error, dd::Lnames, 3,
               [&](Call &c) { list_names(c, diaref, text::cstr(name), n, names); });
}

SFKIT_API int ddflist_(int *error, int *diaref, int *length, void *buffer, int *leng) {
    return run(error, dd::Flist, 3,
               [&](Call &c) { file_list(c, arg(diaref), arg(length), buffer, leng); });
}
SFKIT_API int ddflist(int *error, int diaref, int length, void *buffer, int *leng) {
    return run(error, dd::Flist, 3, [&](Call &c) { file_list(c, diaref, length, buffer, leng); });
}

SFKIT_API int ddmapinfo_(int *error, int *diaref, const char *name, const int *ind, char *devname,
                         int *channel, int name_l, int devname_l) {
    return run(error, dd::Mapinfo, 3, [&](Call &c) {
        map_info(c, arg(diaref), text::fortran(name, name_l), ind, devname, room_of(devname_l),
                 channel);
    });
}
SFKIT_API int ddmapinfo(int *error, int diaref, const char *name, const int *ind, char *devname,
                        int *channel) {
    return run(error, dd::Mapinfo, 3, [&](Call &c) {
        // As in ddsinfo, the C entry takes a device-name buffer of max_name+1 bytes for granted.
        map_info(c, diaref, text::cstr(name), ind, devname, max_name + 1, channel);
    });
}

SFKIT_API int dddim_(int *error, int *code, char *text, int text_l) {
    return run(error, dd::Dim, 1, [&](Call &c) { unit_text(c, arg(code), text, room_of(text_l)); });
}
SFKIT_API int dddim(int *error, int code, char *text) {
    return run(error, dd::Dim, 1, [&](Call &c) { unit_text(c, code, text, room_of(text)); });
}

// `error` is always cleared and the call never reports a failure. A negative value asks for the
// current time-out, which is written back into `seconds`; 0 or more sets it.
SFKIT_API int ddtmout_(int *error, int *seconds) {
    put(error, 0);
    if (seconds == nullptr) return 0;
    if (*seconds < 0)
        *seconds = net::max_wait_time();
    else
        net::set_max_wait_time(*seconds);
    return 0;
}
SFKIT_API int ddtmout(int *error, int seconds) {
    // Passes the address of its own copy of `seconds` to the Fortran form.
    return ddtmout_(error, &seconds);
}

} // extern "C"
