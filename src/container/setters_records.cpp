// Record setters of the writer: object headers by number, status words, map
// and modification records, SF_LIST records, parameter records and their
// values, and the bulk data store. Every record is checked to lie inside its
// object's area and the file before anything is written; a failing setter
// leaves the file as it was.
#include "container/writer.hpp"
#include "container/wxfer.hpp"
#include "container/xfer.hpp"

#include "common/text.hpp"
#include "sfkit/container.h"

#include <cmath>
#include <cstring>

namespace sfkit::container {
namespace {

// Record `i` of `size` bytes of the object `name` of type `type`, whose record
// count is the header field `count`.
std::optional<std::span<unsigned char>> typed_record(Status &st, int sfid, const char *name,
                                                     std::uint16_t type, Field<std::uint16_t> count,
                                                     int i, std::size_t size) {
    // The object must be of exactly `type`; any other type fails here.
    auto h = typed_for_write(st, sfid, name_arg(name), {type});
    if (!h) return std::nullopt;
    // The record count comes from the header's own `count` field. `record_for_write` refuses an
    // index outside that count or a record lying outside the object's area.
    auto r = record_for_write(st, *h, i, h->get(count), size);
    // Status becomes ok as soon as the record is found. Callers that write afterwards do not set
    // it again.
    if (r) st.set(status::ok);
    return r;
}

// An SF_LIST record field: 16-bit, 32-bit or 8 characters.
std::optional<std::span<unsigned char>> sf_record(Status &st, int sfid, const char *name, int i) {
    // Each SF_LIST record has the fixed size `sfrec::size`, and its item count is read from
    // `sflist::items`.
    return typed_record(st, sfid, name, SF_LIST, sflist::items, i, sfrec::size);
}

int sf_set16(int *ierp, int sfid, const char *name, int i, Field<std::int16_t> f, std::int32_t v) {
    Status st{ierp};
    auto r = sf_record(st, sfid, name, i);
    if (!r) return 0;
    // Only the low 16 bits of `v` are kept.
    f.store(r->data(), static_cast<std::int16_t>(v));
    return 1;
}

int sf_set_chars(int *ierp, int sfid, const char *name, int i, std::size_t off, const char *s) {
    Status st{ierp};
    auto r = sf_record(st, sfid, name, i);
    if (!r) return 0;
    // The character field is `sfrec::field_len` bytes, blank-padded after at most that many
    // characters of `s`.
    put_chars(r->data() + off, sfrec::field_len, bounded(s, sfrec::field_len));
    return 1;
}

// ---- parameter limits ---------------------------------------------------------

// Ways a caller passes the limits to sfw_par_minmax.
enum LimitKind { int32_limits = 1, float_limits = 2, double_limits = 3, char_limits = 6 };

// Results of sfw_par_minmax besides success (0).
constexpr int minmax_unfound = -1;
constexpr int minmax_range = -2;
constexpr int minmax_format = -3;
constexpr int minmax_kind = -4;

// `memcpy` reads the caller's value in host byte order without assuming the pointer is aligned for
// `T`.
template <class T> T host(const void *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A numeric limit as the caller passed it.
double numeric_limit(int kind, const void *p) {
    // `kind` has already been checked by `sfw_par_minmax`, so `default` serves `double_limits`.
    // `char_limits` never reaches this function.
    switch (kind) {
    case int32_limits:
        return host<std::int32_t>(p);
    case float_limits:
        return host<float>(p);
    default:
        return host<double>(p);
    }
}

// True when `v` (truncated toward zero) is an integer of [lo, hi]; false
// for NaN.
bool integral_within(double v, double lo, double hi) {
    // Example with hi = 32767: v = 32767.9 passes because it is below 32768 and truncates to
    // 32767, while v = 32768 fails. For NaN both comparisons are false.
    return v >= lo && v < hi + 1;
}

// Stores one numeric limit at `p` in `format`; minmax_range when it does not
// fit, minmax_format for a format without limits of this kind.
int store_limit(std::uint16_t format, unsigned char *p, double v) {
    switch (format) {
    case SHORT_INT:
        if (!integral_within(v, INT16_MIN, INT16_MAX)) return minmax_range;
        bytes::store_i16(p, static_cast<std::int16_t>(std::trunc(v)));
        return 0;
    case U_SHORT:
        if (!integral_within(v, 0, UINT16_MAX)) return minmax_range;
        bytes::store_u16(p, static_cast<std::uint16_t>(std::trunc(v)));
        return 0;
    case INTEGER:
        if (!integral_within(v, INT32_MIN, INT32_MAX)) return minmax_range;
        bytes::store_i32(p, static_cast<std::int32_t>(std::trunc(v)));
        return 0;
    // Float and double limits are not range-checked; the value is converted to the stored width.
    case IEEE_FLOAT:
        bytes::store_f32(p, static_cast<float>(v));
        return 0;
    case IEEE_DOUBLE:
        bytes::store_f64(p, v);
        return 0;
    // Any other format, such as a character format, has no numeric limits.
    default:
        return minmax_format;
    }
}

// Both limits, checked before either is stored.
int store_limits(std::uint16_t format, std::span<unsigned char> part, double lo, double hi) {
    const std::size_t len = element_length(format);
    // An element length of 0 marks an unknown format. The value part must hold a low and a high
    // limit of `len` bytes each.
    if (len == 0 || part.size() < 2 * len) return minmax_format;
    unsigned char scratch[2 * sizeof(double)];
    // Both limits are built in `scratch` first. If the high one is out of range, the low one never
    // reaches the record.
    int rc = store_limit(format, scratch, lo);
    if (rc == 0) rc = store_limit(format, scratch + len, hi);
    // Only after both encodings succeed are the `2 * len` bytes copied into the record.
    if (rc == 0) std::memcpy(part.data(), scratch, 2 * len);
    return rc;
}

} // namespace
} // namespace sfkit::container

using namespace sfkit::container;
namespace bytes = sfkit::bytes;
namespace wxfer = sfkit::wxfer;

extern "C" {

// ---- object headers by number and status words ----------------------------------

int sfw_name_type_at_index(int *ierp, int sfid, int i, const char *name, int objtype) {
    Status st{ierp};
    // Object headers by number live in the diagnostic slot, and `num_objs` gives their count.
    auto d = diag_for_write(st, sfid);
    if (!d) return 0;
    std::optional<std::span<unsigned char>> h;
    // Indices from 0 up to and including `num_objs` are accepted. The offset `i * oh::size` is
    // computed in 64 bits, and `span_at` is empty when those bytes lie outside the slot.
    if (i >= 0 && i <= d->get(diag::num_objs))
        h = span_at(d->slot(), std::uint64_t(static_cast<unsigned>(i)) * oh::size, oh::size);
    if (!h) {
        st.set(status::outrange);
        return 0;
    }
    put_chars(h->data() + oh::name, oh::name_len, bounded(name, oh::name_len));
    // The object type is written as a 16-bit value.
    oh::obj_type.store(h->data(), static_cast<std::int16_t>(objtype));
    st.set(status::ok);
    return 1;
}

int sfw_status_at_index(int *ierp, int sfid, const char *name, int i, int value) {
    Status st{ierp};
    // Status words exist only for SIG_GROUP and AREA_BASE objects.
    auto h = typed_for_write(st, sfid, name_arg(name), {SIG_GROUP, AREA_BASE});
    if (!h) return 0;
    // `status_word` is empty for an index outside the object's words. That case reports outrange
    // and writes nothing.
    auto w = status_word(*h, i);
    if (!w) {
        st.set(status::outrange);
        return 0;
    }
    // Only the low 16 bits of `value` are stored.
    bytes::store_u16(w->data(), static_cast<std::uint16_t>(value));
    st.set(status::ok);
    return 1;
}

// ---- map and modification records ---------------------------------------------------

int sfw_mtr(int *ierp, int sfid, const char *name, int i, const mtr *record) {
    Status st{ierp};
    auto r = typed_record(st, sfid, name, MAP_FUNC, mapping::items, i, maprec::size);
    if (!r) return 0;
    // The record position is validated before the record pointer is checked. A null `record`
    // reports outrange.
    if (record == nullptr) {
        st.set(status::outrange);
        return 0;
    }
    unsigned char *p = r->data();
    maprec::device.store(p, record->device);
    maprec::channel.store(p, record->channel);
    maprec::address.store(p, record->address);
    maprec::sgroup.store(p, record->sgroup);
    for (std::size_t k = 0; k < maprec::ind_count; ++k) maprec::ind[k].store(p, record->ind[k]);
    // Status was already set to ok by `typed_record`.
    return 1;
}

int sfw_extd_mtr(int *ierp, int sfid, const char *name, int i, const extd_mtr *record) {
    Status st{ierp};
    auto h = typed_for_write(st, sfid, name_arg(name), {EXTD_MAP_FUNC});
    if (!h) return 0;
    // The count comes from `extmap::items`, and each record is `extmtr::size` bytes.
    auto r = record_for_write(st, *h, i, h->get(extmap::items), extmtr::size);
    if (!r) return 0;
    // Coefficients exist only for the defined algorithms: anything else is
    // refused before a word is written.
    if (record == nullptr || h->get(extmap::mapalg) > extmtr::max_algorithm) {
        st.set(status::outrange);
        return 0;
    }
    unsigned char *p = r->data();
    // Fields are written in record order: the first 16-bit group, the first 32-bit group, the
    // second 16-bit group, a single 32-bit word, then the coefficients.
    for (std::size_t k = 0; k < extmtr::w16a_count; ++k) extmtr::w16a[k].store(p, record->w16a[k]);
    for (std::size_t k = 0; k < extmtr::w32a_count; ++k) extmtr::w32a[k].store(p, record->w32a[k]);
    for (std::size_t k = 0; k < extmtr::w16b_count; ++k) extmtr::w16b[k].store(p, record->w16b[k]);
    extmtr::w32b.store(p, record->w32b);
    for (std::size_t k = 0; k < extmtr::coef_count; ++k)
        bytes::store_u64_words(p + extmtr::coef + 8 * k,
                               static_cast<std::uint64_t>(record->coef[k]));
    // Unlike the `typed_record` path, this path sets ok itself, after the whole record is written.
    st.set(status::ok);
    return 1;
}

int sfw_modpar(int *ierp, int sfid, const char *name, int i, const modpar *rec) {
    Status st{ierp};
    auto r = typed_record(st, sfid, name, MODOBJ, modobj::items, i, modrec::size);
    if (!r) return 0;
    // A null record reports outrange after the record position has been validated.
    if (rec == nullptr) {
        st.set(status::outrange);
        return 0;
    }
    unsigned char *p = r->data();
    // Exactly `modrec::name_len` bytes are copied from the caller's buffer, with no blank padding
    // or bounding.
    std::memcpy(p + modrec::previewname, rec->previewname, modrec::name_len);
    modrec::status.store(p, rec->status);
    modrec::typ.store(p, rec->typ);
    modrec::unused.store(p, rec->unused);
    std::memcpy(p + modrec::case_min, rec->case_min, modrec::case_len);
    std::memcpy(p + modrec::case_max, rec->case_max, modrec::case_len);
    modrec::objnr.store(p, rec->objnr);
    std::memcpy(p + modrec::recname, rec->recname, modrec::name_len);
    modrec::index.store(p, rec->index);
    // The record's public form holds the format code signed.
    modrec::format.store(p, static_cast<std::uint16_t>(rec->format));
    modrec::unused2.store(p, rec->unused2);
    // The value takes the width of its format's elements: 16 bits for 2-byte
    // elements, else the field's 32 bits.
    if (element_length(static_cast<std::uint16_t>(rec->format)) == 2)
        modrec::value16.store(p, static_cast<std::int16_t>(rec->value));
    else
        modrec::value32.store(p, rec->value);
    return 1;
}

// ---- SF_LIST records -------------------------------------------------------------------

int sfw_sf_hierarchy(int *ierp, int sfid, const char *name, int i, int value) {
    // `hierarchy`, `edition` and `level` are 16-bit fields written through `sf_set16`.
    return sf_set16(ierp, sfid, name, i, sfrec::hierarchy, value);
}
int sfw_sf_userid(int *ierp, int sfid, const char *name, int i, const char *value) {
    return sf_set_chars(ierp, sfid, name, i, sfrec::user_id, value);
}
int sfw_sf_filename(int *ierp, int sfid, const char *name, int i, const char *value) {
    return sf_set_chars(ierp, sfid, name, i, sfrec::filename, value);
}
int sfw_sf_segname(int *ierp, int sfid, const char *name, int i, const char *value) {
    return sf_set_chars(ierp, sfid, name, i, sfrec::segname, value);
}
int sfw_sf_segclass(int *ierp, int sfid, const char *name, int i, const char *value) {
    return sf_set_chars(ierp, sfid, name, i, sfrec::seg_class, value);
}
int sfw_sf_edition(int *ierp, int sfid, const char *name, int i, int value) {
    return sf_set16(ierp, sfid, name, i, sfrec::edition, value);
}
// The time field is the one 32-bit SF_LIST field, so it is stored directly rather than through
// `sf_set16`.
int sfw_sf_time(int *ierp, int sfid, const char *name, int i, int32_t value) {
    Status st{ierp};
    auto r = sf_record(st, sfid, name, i);
    if (!r) return 0;
    sfrec::time.store(r->data(), value);
    return 1;
}
int sfw_sf_level(int *ierp, int sfid, const char *name, int i, int value) {
    return sf_set16(ierp, sfid, name, i, sfrec::level, value);
}

// ---- parameter records ----------------------------------------------------------------

int sfw_par_dimension(int *ierp, int sfid, const char *setname, const char *parname, int value) {
    Status st{ierp};
    // Here `param_for_write` is called with `true`, while the other parameter setters pass
    // `false`.
    auto rec = param_for_write(st, sfid, name_arg(setname), name_arg(parname), true);
    if (!rec) return 0;
    // The dimension is truncated to 16 bits.
    objpar::dimension.store(rec->p, static_cast<std::int16_t>(value));
    return 1;
}

int sfw_par_status(int *ierp, int sfid, const char *setname, const char *parname, int value) {
    Status st{ierp};
    auto rec = param_for_write(st, sfid, name_arg(setname), name_arg(parname), false);
    if (!rec) return 0;
    objpar::status.store(rec->p, static_cast<std::int16_t>(value));
    return 1;
}

int sfw_par_minmax(int *ierp, int sfid, const char *setname, const char *parname, const void *min,
                   const void *max, int kind) {
    Status st{ierp};
    // The limit kind and both pointers are checked before any lookup. A failure here reports
    // notfound and returns `minmax_kind` (−4).
    if ((kind != int32_limits && kind != float_limits && kind != double_limits &&
         kind != char_limits) ||
        min == nullptr || max == nullptr) {
        st.set(status::notfound);
        return minmax_kind;
    }
    bool empty = false;
    auto rec = param_for_write(st, sfid, name_arg(setname), name_arg(parname), false, &empty);
    // A failed lookup keeps its own status and returns −1.
    if (!rec) return minmax_unfound;
    // Status is ok once the record is found. The range and format results that follow are reported
    // only through the return value.
    st.set(status::ok);
    if (kind == char_limits) {
        // Character limits need a CHAR-class format with a known element length and at least two
        // bytes of value part.
        if (format_class(rec->format) != CHAR || element_length(rec->format) == 0 ||
            rec->value_part.size() < 2)
            return minmax_format;
        // Only the first byte behind each pointer is read. A low of 'z' and a high of 'a' are
        // swapped and stored as 'a', 'z'.
        auto lo = host<signed char>(min), hi = host<signed char>(max);
        if (lo > hi) std::swap(lo, hi);
        rec->value_part[0] = static_cast<unsigned char>(lo);
        rec->value_part[1] = static_cast<unsigned char>(hi);
        return 0;
    }
    double lo = numeric_limit(kind, min), hi = numeric_limit(kind, max);
    // The limits are ordered so that the lower one is always stored first.
    if (lo > hi) std::swap(lo, hi);
    return store_limits(rec->format, rec->value_part, lo, hi);
}

int sfw_par_values(int *ierp, int sfid, const char *setname, const char *parname, const void *data,
                   int usertype, int n) {
    Status st{ierp};
    auto rec = param_for_write(st, sfid, name_arg(setname), name_arg(parname), false);
    if (!rec) return 0;
    // Numbers count values, characters bytes; checked at full width.
    const std::uint64_t len = element_length(rec->format);
    // Example: a CHAR parameter of 4 items with 8-byte elements accepts up to 32 bytes. A numeric
    // parameter of 4 items accepts up to 4 values.
    const std::uint64_t most = is_char_class(rec->format) ? rec->items * len : rec->items;
    // The comparison is made at 64-bit width, so a large `items * len` cannot wrap.
    if (n < 0 || static_cast<std::uint64_t>(n) > most) {
        st.set(status::outrange);
        return 0;
    }
    // The transfer works on the base format derived from the record's format code.
    const auto base = static_cast<std::int32_t>(sfkit::xfer::base_format(rec->format));
    switch (wxfer::store_param(base, usertype, rec->value_part, static_cast<std::uint32_t>(n), data,
                               1)) {
    case wxfer::done:
        st.set(status::ok);
        return 1;
    // A refused conversion between the caller's type and the stored format is reported as
    // wrongtype.
    case wxfer::refused:
        st.set(status::wrongtype);
        return 0;
    case wxfer::outside_limits:
    case wxfer::no_room:
        st.set(status::outrange);
        return 0;
    // Any other transfer result returns 0 while leaving the status ok.
    default:
        st.set(status::ok);
        return 0;
    }
}

void *sfw_par_abs_val_addr(int *ierp, int sfid, const char *setname, const char *parname) {
    Status st{ierp};
    auto rec = param_for_write(st, sfid, name_arg(setname), name_arg(parname), false);
    // The caller gets a pointer to the value part inside the file's mapping, or null when the
    // lookup failed, in which case the lookup's status stays in `ierp`.
    return rec ? rec->value_part.data() : nullptr;
}

// ---- bulk data ----------------------------------------------------------------------------

int sfw_data(int *ierp, int sfid, const void *data, uint32_t address, int usertype,
             int stored_format, uint32_t nbytes, uint32_t stride) {
    // `store_data` does all checks and the write. It returns both the status for `ierp` and the
    // function's result.
    const StoreResult r = store_data(sfid, address, data, usertype, stored_format, nbytes, stride);
    set_status(ierp, r.status);
    return r.result;
}

} // extern "C"
