// Object headers for the read family: a header as an image of 26 words, one
// field by keyword, and an object's name by its number.
#include "read/queries.hpp"

#include "common/text.hpp"
#include "container/format.hpp"

#include <sfkit/container.h>
#include <sfkit/read.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <span>
#include <type_traits>
#include <variant>

namespace dd = sfkit::err::dd;

namespace sfkit::read {
namespace {

using namespace sfkit::container;

// ---- header image ------------------------------------------------------------------

constexpr std::size_t image_slots = SFKIT_OBJHDR_WORDS;

// A signed 16-bit field that the image carries as its unsigned bit pattern.
struct AsUnsigned {
    // load reads this field signed through h.get and casts it to std::uint16_t before widening, so
    // the upper 16 bits of the word are always zero; for example, -2 becomes 65534.
    Field<std::int16_t> field;
};
// Four stored bytes as they are (character fields).
struct Raw {
    // Byte offset into h.bytes(). load copies four bytes from there into an int32 with memcpy and
    // does no byte-order conversion, so the word's numeric value depends on the host's byte order.
    std::size_t off;
};

// One word of the image and the header field it holds: a numeric field is
// widened by its own type (16-bit fields with or without their sign, 32-bit
// ones as they are).
struct WordField {
    // Index into the image array. fill_image writes img[word] directly, so every value used in the
    // tables below must be less than image_slots.
    sfkit_objhdr_word word;
    // The alternative held here decides, through std::visit in load, how the field becomes a
    // 32-bit word. Field<int16_t> sign-extends, Field<uint16_t> zero-extends, Field<int32_t> is
    // copied, AsUnsigned zero-extends a signed field, and Raw copies bytes.
    std::variant<Field<std::int16_t>, Field<std::uint16_t>, Field<std::int32_t>, AsUnsigned, Raw>
        source;
};

// Words every object has, besides its relations. The type code and the
// level have always been carried unsigned here (a level of -1 is 65535).
constexpr WordField common_words[] = {
    {SFKIT_OBJHDR_TYPE, AsUnsigned{oh::obj_type}},
    {SFKIT_OBJHDR_LEVEL, AsUnsigned{oh::level}},
    {SFKIT_OBJHDR_STATUS, oh::status},
    {SFKIT_OBJHDR_ERRCODE, oh::errcode},
    {SFKIT_OBJHDR_ADDRESS, oh::address},
    {SFKIT_OBJHDR_LENGTH, oh::length},
};

// The diagnostic code is a character field, so it goes into its word as four raw bytes rather than
// as a number.
constexpr WordField diagnostic_words[] = {
    {SFKIT_OBJHDR_DIAG_CODE, Raw{diag::diag_code}},   {SFKIT_OBJHDR_DIAG_NUM_OBJS, diag::num_objs},
    {SFKIT_OBJHDR_DIAG_TYPE, diag::diag_type},        {SFKIT_OBJHDR_DIAG_SHOT, diag::shot_nr},
    {SFKIT_OBJHDR_DIAG_C_TIME, diag::c_time},         {SFKIT_OBJHDR_DIAG_UP_LIMIT, diag::up_limit},
    {SFKIT_OBJHDR_DIAG_EXPERIMENT, diag::experiment}, {SFKIT_OBJHDR_DIAG_VERSION, diag::version},
    {SFKIT_OBJHDR_DIAG_S_TYPE, diag::s_type},
};
constexpr WordField list_words[] = {
    {SFKIT_OBJHDR_LIST_FORMAT, list::data_format},
    {SFKIT_OBJHDR_LIST_ITEMS, list::items},
    {SFKIT_OBJHDR_LIST_ORDERING, list::ordering},
    {SFKIT_OBJHDR_LIST_TYPE, list::list_type},
};
constexpr WordField device_words[] = {
    {SFKIT_OBJHDR_DEV_FORMAT, device::data_format}, {SFKIT_OBJHDR_DEV_ACQUSEQ, device::acquseq},
    {SFKIT_OBJHDR_DEV_ITEMS, device::items},        {SFKIT_OBJHDR_DEV_TYPE, device::dev_type},
    {SFKIT_OBJHDR_DEV_ADDR, device::dev_addr},      {SFKIT_OBJHDR_DEV_N_CHAN, device::n_chan},
    {SFKIT_OBJHDR_DEV_TASK, device::task},          {SFKIT_OBJHDR_DEV_NUM, device::dev_num},
    {SFKIT_OBJHDR_DEV_N_STEPS, device::n_steps},
};
// The calibration type is carried unsigned, as it always has been.
constexpr WordField parmset_words[] = {
    {SFKIT_OBJHDR_PSET_ITEMS, parmset::items},
    {SFKIT_OBJHDR_PSET_CALIB_TYPE, AsUnsigned{parmset::calib_type}},
};
constexpr WordField mapping_words[] = {
    {SFKIT_OBJHDR_MAP_ITEMS, mapping::items},
    {SFKIT_OBJHDR_MAP_TYPE, mapping::map_type},
    {SFKIT_OBJHDR_MAP_TASK, mapping::task},
};
// type_words returns this one table for both SIGNAL and SIG_GROUP, so both types fill the same
// image words.
constexpr WordField signal_words[] = {
    {SFKIT_OBJHDR_SIG_FORMAT, signal::data_format},
    {SFKIT_OBJHDR_SIG_UNIT, signal::phys_unit},
    {SFKIT_OBJHDR_SIG_NUM_DIMS, signal::num_dimension},
    {SFKIT_OBJHDR_SIG_STAT_EXT, signal::stat_extension},
    {SFKIT_OBJHDR_SIG_INDEX_4, signal::index_4},
    {SFKIT_OBJHDR_SIG_INDEX_3, signal::index_3},
    {SFKIT_OBJHDR_SIG_INDEX_2, signal::index_2},
    {SFKIT_OBJHDR_SIG_INDEX_1, signal::index_1},
};
// n_steps is listed twice, so the TB_N_STEPS and TB_N_STEPS_AGAIN words both receive the same
// value.
constexpr WordField timebase_words[] = {
    {SFKIT_OBJHDR_TB_FORMAT, timebase::data_format},
    {SFKIT_OBJHDR_TB_EVENT, timebase::event},
    {SFKIT_OBJHDR_TB_TYPE, timebase::timebase_type},
    {SFKIT_OBJHDR_TB_S_RATE, timebase::s_rate},
    {SFKIT_OBJHDR_TB_DUMMY, timebase::dummy},
    {SFKIT_OBJHDR_TB_N_PRE, timebase::n_pre},
    {SFKIT_OBJHDR_TB_N_STEPS, timebase::n_steps},
    {SFKIT_OBJHDR_TB_N_STEPS_AGAIN, timebase::n_steps},
};
constexpr WordField sflist_words[] = {
    {SFKIT_OBJHDR_SFL_ITEMS, sflist::items},
};
// The hostname and the date each fill two consecutive words. The second word of each takes the
// next four bytes, from offset +4, into the image slot that follows the named enumerator.
constexpr WordField algorithm_words[] = {
    {SFKIT_OBJHDR_ALG_HOSTNAME, Raw{algorithm::hostname}},
    {static_cast<sfkit_objhdr_word>(SFKIT_OBJHDR_ALG_HOSTNAME + 1), Raw{algorithm::hostname + 4}},
    {SFKIT_OBJHDR_ALG_DATE, Raw{algorithm::date}},
    {static_cast<sfkit_objhdr_word>(SFKIT_OBJHDR_ALG_DATE + 1), Raw{algorithm::date + 4}},
};
constexpr WordField updateset_words[] = {
    {SFKIT_OBJHDR_UPD_ITEMS, updateset::items},
    {SFKIT_OBJHDR_UPD_INPUT_VALS, updateset::input_vals},
    {SFKIT_OBJHDR_UPD_NEXT_INDEX, updateset::next_index},
    {SFKIT_OBJHDR_UPD_SIZE, updateset::size},
};
constexpr WordField loctimer_words[] = {
    {SFKIT_OBJHDR_LT_FORMAT, loctimer::data_format},
    {SFKIT_OBJHDR_LT_RESOLUTION, loctimer::resolution},
    {SFKIT_OBJHDR_LT_SIZE, loctimer::size},
};
// The three phys_unit entries fill the three consecutive slots that start at SFKIT_OBJHDR_AB_UNIT.
constexpr WordField areabase_words[] = {
    {SFKIT_OBJHDR_AB_FORMAT, areabase::data_format},
    {SFKIT_OBJHDR_AB_UNIT, areabase::phys_unit[0]},
    {static_cast<sfkit_objhdr_word>(SFKIT_OBJHDR_AB_UNIT + 1), areabase::phys_unit[1]},
    {static_cast<sfkit_objhdr_word>(SFKIT_OBJHDR_AB_UNIT + 2), areabase::phys_unit[2]},
    {SFKIT_OBJHDR_AB_SIZE_X, areabase::size_x},
    {SFKIT_OBJHDR_AB_SIZE_Y, areabase::size_y},
    {SFKIT_OBJHDR_AB_SIZE_Z, areabase::size_z},
    {SFKIT_OBJHDR_AB_N_STEPS, areabase::n_steps},
};
// Ties the three phys_unit rows above to the array's length: if the count changes, compilation
// stops until the table is changed to match.
static_assert(areabase::phys_unit_count == 3);
constexpr WordField qualifier_words[] = {
    {SFKIT_OBJHDR_QUAL_FORMAT, qualifier::data_format},
    {SFKIT_OBJHDR_QUAL_NUM_DIMS, qualifier::num_dimension},
    {SFKIT_OBJHDR_QUAL_SUB_TYPE, qualifier::qsub_typ},
    {SFKIT_OBJHDR_QUAL_INDEX_4, qualifier::index_4},
    {SFKIT_OBJHDR_QUAL_INDEX_3, qualifier::index_3},
    {SFKIT_OBJHDR_QUAL_INDEX_2, qualifier::index_2},
    {SFKIT_OBJHDR_QUAL_MAX_SECTIONS, qualifier::max_sections},
};

// The type-specific words of an object type; none for the types whose
// header has no fields of its own in the image.
std::span<const WordField> type_words(std::uint16_t type) {
    // Selects the table by type code. For an unlisted code the empty span makes fill_image write
    // only the common words and the relations, and every other slot keeps its zero.
    switch (type) {
    case DIAGNOSTIC:
        return diagnostic_words;
    case LIST:
        return list_words;
    case DEVICE:
        return device_words;
    case PARAM_SET:
        return parmset_words;
    case MAP_FUNC:
        return mapping_words;
    case SIG_GROUP:
    case SIGNAL:
        return signal_words;
    case TIME_BASE:
        return timebase_words;
    case SF_LIST:
        return sflist_words;
    case ALGORITHM:
        return algorithm_words;
    case UPDATE_SET:
        return updateset_words;
    case LOC_TIMER:
        return loctimer_words;
    case AREA_BASE:
        return areabase_words;
    case QUALIFIER:
        return qualifier_words;
    default:
        return {};
    }
}

std::int32_t load(const Header &h, const WordField &f) {
    // std::visit calls the lambda with whichever alternative source holds. if constexpr picks the
    // branch at compile time for each alternative, so only the matching conversion is compiled for
    // it.
    return std::visit(
        [&h](const auto &src) -> std::int32_t {
            using S = std::decay_t<decltype(src)>;
            if constexpr (std::is_same_v<S, Raw>) {
                std::int32_t v;
                // memcpy reads the four bytes at any offset without needing int32 alignment and
                // without reinterpreting the header's storage through a pointer cast.
                std::memcpy(&v, h.bytes() + src.off, sizeof v);
                return v;
            } else if constexpr (std::is_same_v<S, AsUnsigned>) {
                return static_cast<std::uint16_t>(h.get(src.field));
            } else {
                // Handles the three plain Field types. h.get returns the field's own type, and the
                // implicit conversion to int32 sign-extends int16, zero-extends uint16 (at most
                // 65535) and leaves int32 unchanged.
                return h.get(src);
            }
        },
        f.source);
}

// The image of one header: the common words and relations, then the words
// of its type.
void fill_image(const Header &h, std::int32_t *img) {
    // fill_image only assigns slots and never clears them, so the caller must pass a zeroed array;
    // object_header does this with its local img. Slots that no table names stay zero.
    for (const WordField &f : common_words) img[f.word] = load(h, f);
    // The relations occupy oh::rel_count consecutive slots starting at SFKIT_OBJHDR_REL, in the
    // header's own order.
    for (std::size_t i = 0; i < oh::rel_count; ++i) img[SFKIT_OBJHDR_REL + i] = h.relation(i);
    for (const WordField &f : type_words(h.type())) img[f.word] = load(h, f);
}

// The object text without trailing blanks.
std::string_view object_text(const Header &h) {
    // The text is a fixed-length field of oh::text_len characters.
    return text::trim_right(h.chars(oh::text, oh::text_len));
}

void object_header(Call &c, std::int32_t diaref, std::string_view name, std::int32_t *buffer,
                   char *text_out, std::size_t room) {
    // buffer is zeroed before the object is opened, so when any later step fails the caller gets
    // 26 zero words rather than its old contents.
    if (buffer != nullptr) std::fill_n(buffer, image_slots, 0);
    auto o = open_object(c, diaref, name);
    // On this failure text_out is left untouched.
    if (!o) return;
    // The image is built locally first, so buffer receives only a complete image and the image is
    // still built when buffer is null.
    std::int32_t img[image_slots] = {};
    fill_image(o->h, img);
    if (buffer != nullptr) std::copy_n(img, image_slots, buffer);
    // The trimmed text is handed to put_field together with the caller's room and oh::text_len.
    put_field(text_out, room, object_text(o->h), oh::text_len);
}

// ---- header fields by keyword ----------------------------------------------------------

enum class Keyword {
    // object_value handles each enumerator; objnr and numobjs produce the same value.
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
    // Stored in upper case, because keyword upper-cases the caller's letters before comparing
    // them.
    std::string_view word;
    Keyword field;
} keywords[] = {
    {"VERSION", Keyword::version},
    {"LEVEL", Keyword::level},
    {"STATUS", Keyword::status},
    {"ERROR", Keyword::error},
    {"RELATIONS", Keyword::relations},
    {"ADDRESS", Keyword::address},
    {"LENGTH", Keyword::length},
    {"OBJNR", Keyword::objnr},
    {"NUMOBJS", Keyword::numobjs},
    {"FORMAT", Keyword::format},
    {"DATAFORMAT", Keyword::dataformat},
    {"OBJTYPE", Keyword::objtype},
    {"TEXT", Keyword::text},
    {"SIZE", Keyword::size},
    {"INDICES", Keyword::indices},
    {"ITEMS", Keyword::items},
};
// Only the first four letters are compared, so "stat", "STATUS" and "StatusX" all select STATUS.
// No two entries share their first four letters, so at most one entry can match.
constexpr std::size_t keyword_letters = 4;

// Input shorter than four characters never matches, and neither does input whose first four
// letters match no entry; both return nullopt, which object_value reports as bad_field. Characters
// after the fourth are ignored. toupper is given an unsigned char so that bytes above 127 stay
// valid arguments.
std::optional<Keyword> keyword(std::string_view given) {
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
    // Any status other than status::ok makes the result 0, so a type without a data format reads
    // as format 0.
    int st = 0;
    std::int32_t f = sfr_dataformat(&st, o.sfid, name);
    return st == status::ok ? f : 0;
}
// Unlike data_format_of, this reports failure as nullopt. FORMAT then substitutes 0, while ITEMS
// fails with not_applicable.
std::optional<std::int32_t> items_of(const Object &o, const char *name) {
    int st = 0;
    std::int32_t n = sfr_items(&st, o.sfid, name);
    if (st != status::ok) return std::nullopt;
    return n;
}

// Extent along the first dimension, by type; nothing for types without one.
std::optional<std::int32_t> size_of(const Header &h) {
    // SIGNAL and SIG_GROUP take index_1; the other listed types take their step count, size or
    // maximum number of sections. Any other type returns nullopt, which SIZE reports as
    // not_applicable.
    switch (h.type()) {
    case SIGNAL:
    case SIG_GROUP:
        return h.get(signal::index_1);
    case TIME_BASE:
        return h.get(timebase::n_steps);
    case AREA_BASE:
        return h.get(areabase::n_steps);
    case DEVICE:
        return h.get(device::n_steps);
    case UPDATE_SET:
        return h.get(updateset::size);
    case LOC_TIMER:
        return h.get(loctimer::size);
    case QUALIFIER:
        return h.get(qualifier::max_sections);
    default:
        return std::nullopt;
    }
}

void object_value(Call &c, std::int32_t diaref, std::string_view name, std::string_view field,
                  void *value) {
    using namespace dd::objval;
    // The steps run in order: file, name, object, then keyword. An unknown field keyword is
    // therefore reported only after the object has been found.
    auto sfid = sfid_of(c, diaref);
    if (!sfid) return;
    auto nm = object_name(c, name);
    if (!nm) return;
    auto o = find_object(c, *sfid, *nm, object_not_found);
    if (!o) return;
    auto f = keyword(field);
    if (!f) return c.fail(bad_field);
    const Header &h = o->h;
    // For numeric keywords value is an int32 array of one, three or oh::rel_count entries. For
    // TEXT it is a char buffer that must hold oh::text_len + 1 bytes.
    auto *out = static_cast<std::int32_t *>(value);
    // one hands the write to put, while three checks for a null output itself and then skips all
    // three writes.
    auto one = [out](std::int32_t v) { put(out, v); };
    auto three = [out](std::int32_t a, std::int32_t b, std::int32_t d) {
        if (out == nullptr) return;
        out[0] = a;
        out[1] = b;
        out[2] = d;
    };
    const bool is_diag = h.type() == DIAGNOSTIC;
    // Used only as the third value of FORMAT.
    const std::int32_t num_objs = h.slot().num_objs;
    switch (*f) {
    case Keyword::version:
        if (!is_diag) return c.fail(not_applicable);
        return one(h.get(diag::version));
    case Keyword::level:
        // Unsigned, like the level word of the header image.
        return one(static_cast<std::uint16_t>(h.get(oh::level)));
    case Keyword::status:
        return one(h.get(oh::status));
    case Keyword::error:
        return one(h.get(oh::errcode));
    // Writes all oh::rel_count relations. A null value skips the writes without reporting an
    // error.
    case Keyword::relations:
        if (out != nullptr)
            for (std::size_t i = 0; i < oh::rel_count; ++i) out[i] = h.relation(i);
        return;
    case Keyword::address:
        return one(h.address());
    case Keyword::length:
        return one(h.length());
    case Keyword::objnr:
    case Keyword::numobjs:
        // Both keywords apply only to a DIAGNOSTIC object and both return its num_objs field.
        if (!is_diag) return c.fail(not_applicable);
        return one(h.get(diag::num_objs));
    case Keyword::format:
        // FORMAT returns data format, item count and num_objs; a failed format or item lookup
        // gives 0 in its position rather than an error.
        return three(data_format_of(*o, nm->text), items_of(*o, nm->text).value_or(0), num_objs);
    case Keyword::dataformat:
        return one(data_format_of(*o, nm->text));
    case Keyword::objtype:
        return one(h.type());
    case Keyword::text:
        if (value != nullptr)
            text::copy_cstr(static_cast<char *>(value), oh::text_len + 1, object_text(h));
        return;
    case Keyword::size: {
        auto s = size_of(h);
        if (!s) return c.fail(not_applicable);
        return one(*s);
    }
    case Keyword::indices:
        // SIGNAL is absent from this switch, so only SIG_GROUP, QUALIFIER and AREA_BASE answer. An
        // area base reports its x, y and z sizes in place of indices.
        switch (h.type()) {
        case SIG_GROUP:
            return three(h.get(signal::index_2), h.get(signal::index_3), h.get(signal::index_4));
        case QUALIFIER:
            return three(h.get(qualifier::index_2), h.get(qualifier::index_3),
                         h.get(qualifier::index_4));
        case AREA_BASE:
            return three(h.get(areabase::size_x), h.get(areabase::size_y), h.get(areabase::size_z));
        default:
            return c.fail(not_applicable);
        }
    case Keyword::items: {
        auto n = items_of(*o, nm->text);
        // EXTD_MAP_FUNC fails even when sfr_items returned a count.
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
    // The number is narrowed to 16 bits first, so 65537 becomes 1, and 40000 becomes -25536, which
    // is rejected as out of range.
    const auto nr = static_cast<std::int16_t>(objnr);
    auto o = nr < 0 ? std::nullopt : object_by_nr(*sfid, static_cast<unsigned>(nr));
    if (!o) return c.fail(dd::objname::value_objectindex_out_range);
    // The buffer size is checked only after the lookup, so a bad number is reported ahead of a
    // short buffer. A buffer of fewer than max_name bytes fails.
    if (room < max_name) return c.fail(dd::objname::buffer_name_too_short);
    put_field(name, room, text::trim_right(o->h.name()), max_name);
}

} // namespace
} // namespace sfkit::read

using namespace sfkit;
using namespace sfkit::read;

extern "C" {

// The underscored entry takes its scalars by pointer and the lengths of its character arguments as
// trailing ints, which is the layout Fortran callers pass. text::fortran builds the view from the
// pointer and its length.
SFKIT_API int ddobjhdr_(int *error, int *diaref, const char *name, int *buffer, char *text,
                        int name_l, int text_l) {
    return run(error, dd::Objhdr, dd::objhdr::object_not_found, [&](Call &c) {
        object_header(c, arg(diaref), text::fortran(name, name_l), buffer, text, room_of(text_l));
    });
}
// The C entry takes scalars by value and NUL-terminated strings. Its text room is derived by
// room_of from the pointer alone.
SFKIT_API int ddobjhdr(int *error, int diaref, const char *name, int *buffer, char *text) {
    return run(error, dd::Objhdr, dd::objhdr::object_not_found, [&](Call &c) {
        object_header(c, diaref, text::cstr(name), buffer, text, room_of(text));
    });
}

// field_l bounds the keyword view, so a Fortran keyword padded with blanks still matches on its
// first four letters.
SFKIT_API int ddobjval_(int *error, int *diaref, const char *name, const char *field, void *value,
                        int name_l, int field_l) {
    return run(error, dd::Objval, dd::objval::object_not_found, [&](Call &c) {
        object_value(c, arg(diaref), text::fortran(name, name_l), text::fortran(field, field_l),
                     value);
    });
}
SFKIT_API int ddobjval(int *error, int diaref, const char *name, const char *field, void *value) {
    return run(error, dd::Objval, dd::objval::object_not_found, [&](Call &c) {
        object_value(c, diaref, text::cstr(name), text::cstr(field), value);
    });
}

// Both entries hand run value_objectindex_out_range as the error code to pass along, in place of
// object_not_found.
SFKIT_API int ddobjname_(int *error, int *diaref, int *objnr, char *name, int name_l) {
    return run(error, dd::Objname, dd::objname::value_objectindex_out_range,
               [&](Call &c) { name_by_number(c, arg(diaref), arg(objnr), name, room_of(name_l)); });
}
SFKIT_API int ddobjname(int *error, int diaref, int objnr, char *name) {
    return run(error, dd::Objname, dd::objname::value_objectindex_out_range,
               [&](Call &c) { name_by_number(c, diaref, objnr, name, room_of(name)); });
}
} // extern "C"
