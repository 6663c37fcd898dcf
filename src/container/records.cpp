// Record readers of the data areas (lists, maps, condensed time bases, SF
// lists, timers, modpars, status words), the parameter readers and the bulk
// data read. Every record is checked to lie inside the file before it is read,
// and a failing reader leaves the caller's output as it was.
#include "container/lookup.hpp"
#include "container/params.hpp"
#include "container/xfer.hpp"

#include "common/text.hpp"
#include "sfkit/container.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace sfkit::container {
namespace {

// The object a record reader works on, checked in the fixed order: missing
// (-1), wrong type (-3).
std::optional<Header> typed(Status &st, int sfid, const char *name,
                            std::initializer_list<std::uint16_t> types) {
    // A null name is looked up as the empty name.
    auto h = header_by_name(sfid, name_arg(name));
    if (!h) {
        st.set(status::notfound);
        return std::nullopt;
    }
    // The object is found before its type is tested, so a missing name reports notfound even when
    // the caller also asked for a wrong type.
    if (std::find(types.begin(), types.end(), h->type()) == types.end()) {
        st.set(status::wrongtype);
        return std::nullopt;
    }
    return h;
}

// Record `i` of `size` bytes of an object with `count` records: index out of
// 0..count-1 (-2), record outside the file (-10).
std::optional<std::span<unsigned char>> record(Status &st, const Header &h, int i,
                                               std::uint32_t count, std::size_t size) {
    // A negative index is refused before the cast, so -1 never becomes a huge record number; a
    // count of 0 refuses every index.
    if (i < 0 || static_cast<std::uint32_t>(i) >= count) {
        st.set(status::outrange);
        return std::nullopt;
    }
    // The index is below count, which fits 32 bits, and size is a record size, so the 64-bit
    // offset cannot overflow; data() checks that the record lies in the file.
    auto r = h.data(std::uint64_t(static_cast<unsigned>(i)) * size, size);
    if (!r) {
        st.set(status::illaddr);
        return std::nullopt;
    }
    // Only this path sets ok, so a caller that returns early keeps the failure code set here.
    st.set(status::ok);
    return r;
}

// A stored name field as delivered in records: its characters up to a NUL,
// the rest of the field NUL.
void name_field(char *out, const unsigned char *in, std::size_t len) {
    std::string_view s = text::until_nul({reinterpret_cast<const char *>(in), len});
    // The whole field is cleared first: 8 stored bytes "AB", NUL, then five other bytes give "AB"
    // and six NULs; the output has no byte beyond len.
    std::memset(out, 0, len);
    std::memcpy(out, s.data(), s.size());
}

void read_condtb(const unsigned char *p, ::condtb *out) {
    out->begin = ctbrec::begin.load(p);
    out->count = ctbrec::count.load(p);
    // The padding member is set so that no bytes of the caller's struct are left as they were.
    out->unused = 0;
    out->step = ctbrec::step.load(p);
}

// Parameter record of a set, after the checks shared by the parameter readers
// in their order; each failure has set its status except `empty`.
enum class ParamCheck { found, missing, long_name, wrong_type, empty, not_found, out_of_reach };
ParamCheck param_record(Status &st, int sfid, const char *name, const char *pname,
                        ParamRecord &rec) {
    auto set = header_by_name(sfid, name_arg(name));
    if (!set) {
        st.set(status::notfound);
        return ParamCheck::missing;
    }
    // A parameter name wider than name_width is refused after the set is found but before its type
    // is tested; this order decides which status a caller sees when several things are wrong.
    if (name_arg(pname).size() > text::name_width) {
        st.set(status::outrange);
        return ParamCheck::long_name;
    }
    if (!holds_params(set->type())) {
        st.set(status::wrongtype);
        return ParamCheck::wrong_type;
    }
    // An empty set sets no status here; each reader chooses its own for it.
    if (param_count(*set) == 0) return ParamCheck::empty;
    int rc = find_param(*set, name_arg(pname), rec);
    st.set(rc);
    if (rc == status::ok) return ParamCheck::found;
    // The walk answers only ok, notfound or illaddr, so anything that is not notfound here is the
    // out-of-reach case.
    return rc == status::notfound ? ParamCheck::not_found : ParamCheck::out_of_reach;
}

// Converts `count` stored elements at `src` (already checked to be in reach)
// into `dest`; true when the transfer was done.
bool convert(std::uint32_t format, std::uint32_t usertype, void *dest, std::uint32_t count,
             const unsigned char *src) {
    // The offset 0 is passed because each caller has already checked its own extent.
    return xfer::transfer(format, usertype, dest, count, src, 0) == xfer::done;
}

} // namespace
} // namespace sfkit::container

using namespace sfkit::container;
namespace bytes = sfkit::bytes;

extern "C" {

int16_t sfr_li_member(int *ierp, int sfid, const char *name, int nr) {
    Status st{ierp};
    auto h = typed(st, sfid, name, {LIST});
    if (!h) return 0;
    // List members are 2-byte entries counted by the list's item field.
    auto r = record(st, *h, nr, h->get(list::items), 2);
    return r ? bytes::load_i16(r->data()) : 0;
}

int sfr_mtr(int *ierp, int sfid, const char *name, int i, ::mtr *out) {
    Status st{ierp};
    auto h = typed(st, sfid, name, {MAP_FUNC});
    // Returning st.code hands back the same status the helper wrote through ierp.
    if (!h) return st.code;
    auto r = record(st, *h, i, h->get(mapping::items), maprec::size);
    if (!r) return st.code;
    const unsigned char *p = r->data();
    // A null output still runs every check and reports ok.
    if (out != nullptr) {
        out->device = maprec::device.load(p);
        out->channel = maprec::channel.load(p);
        out->address = maprec::address.load(p);
        out->sgroup = maprec::sgroup.load(p);
        for (std::size_t k = 0; k < maprec::ind_count; ++k) out->ind[k] = maprec::ind[k].load(p);
    }
    return status::ok;
}

int sfr_extd_mtr(int *ierp, int sfid, const char *name, int i, extd_mtr *out) {
    Status st{ierp};
    auto h = typed(st, sfid, name, {EXTD_MAP_FUNC});
    if (!h) return st.code;
    auto r = record(st, *h, i, h->get(extmap::items), extmtr::size);
    if (!r) return st.code;
    // The algorithm is tested after the record, so an out-of-range index is reported first.
    if (h->get(extmap::mapalg) > extmtr::max_algorithm) {
        st.set(status::outrange);
        return status::outrange;
    }
    const unsigned char *p = r->data();
    if (out != nullptr) {
        for (std::size_t k = 0; k < extmtr::w16a_count; ++k) out->w16a[k] = extmtr::w16a[k].load(p);
        for (std::size_t k = 0; k < extmtr::w32a_count; ++k) out->w32a[k] = extmtr::w32a[k].load(p);
        for (std::size_t k = 0; k < extmtr::w16b_count; ++k) out->w16b[k] = extmtr::w16b[k].load(p);
        out->w32b = extmtr::w32b.load(p);
        for (std::size_t k = 0; k < extmtr::coef_count; ++k)
            out->coef[k] = static_cast<int64_t>(bytes::load_u64_words(p + extmtr::coef + 8 * k));
    }
    return status::ok;
}

int sfr_condtb(int *ierp, int sfid, const char *name, int i, ::condtb *ctb) {
    Status st{ierp};
    auto h = typed(st, sfid, name, {TIME_BASE});
    if (!h) return st.code;
    auto r = record(st, *h, i, h->get(timebase::burstcount), ctbrec::size);
    if (!r) return st.code;
    if (ctb != nullptr) read_condtb(r->data(), ctb);
    return status::ok;
}

int sfr_tb_ctbvalues(int *ierp, int sfid, const char *name, ::condtb *ctbbuf, int n) {
    Status st{ierp};
    auto h = typed(st, sfid, name, {TIME_BASE});
    if (!h) return st.code;
    unsigned count = h->get(timebase::burstcount);
    // A time base with no records reports outrange even when n is 0.
    if (count == 0) {
        st.set(status::outrange);
        return status::outrange;
    }
    // With 5 stored records and n = 3, three are delivered; n of 0 or below delivers none.
    unsigned deliver = n <= 0 ? 0u : std::min(count, static_cast<unsigned>(n));
    // One check covers the whole run of delivered records, so either all are read or nothing is
    // written.
    auto all = h->data(0, std::uint64_t{deliver} * ctbrec::size);
    if (!all) {
        st.set(status::illaddr);
        return status::illaddr;
    }
    if (ctbbuf != nullptr)
        for (unsigned k = 0; k < deliver; ++k)
            read_condtb(all->data() + k * ctbrec::size, ctbbuf + k);
    st.set(status::ok);
    // The return is the number of records delivered, not a status.
    return static_cast<int>(deliver);
}

int sfr_sf_rec(int *ierp, int sfid, const char *name, int i, SF_list_rec *rec) {
    Status st{ierp};
    auto h = typed(st, sfid, name, {SF_LIST});
    if (!h) return st.code;
    auto r = record(st, *h, i, h->get(sflist::items), sfrec::size);
    if (!r) return st.code;
    const unsigned char *p = r->data();
    if (rec != nullptr) {
        rec->hierarchy = sfrec::hierarchy.load(p);
        name_field(rec->userID, p + sfrec::user_id, sfrec::field_len);
        name_field(rec->filename, p + sfrec::filename, sfrec::field_len);
        name_field(rec->segname, p + sfrec::segname, sfrec::field_len);
        rec->edition = sfrec::edition.load(p);
        name_field(rec->seg_class, p + sfrec::seg_class, sfrec::field_len);
        rec->time = sfrec::time.load(p);
        rec->level = sfrec::level.load(p);
        rec->unused = 0;
    }
    return status::ok;
}

int sfr_lt_entry(int *ierp, int sfid, const char *name, int i, lt_entry *entry) {
    Status st{ierp};
    auto h = typed(st, sfid, name, {LOC_TIMER});
    if (!h) return st.code;
    // The stored size bounds the index unsigned, as it always has; the data
    // area still limits what is read.
    auto r = record(st, *h, i, static_cast<std::uint32_t>(h->get(loctimer::size)), ltentry::size);
    if (!r) return st.code;
    const unsigned char *p = r->data();
    if (entry != nullptr) {
        entry->count = ltentry::count.load(p);
        entry->event = ltentry::event.load(p);
        entry->mode = ltentry::mode.load(p);
        entry->addr = ltentry::addr.load(p);
    }
    return status::ok;
}

int sfr_modpar(int *ierp, int sfid, const char *name, int i, ::modpar *rec) {
    Status st{ierp};
    auto h = typed(st, sfid, name, {MODOBJ});
    if (!h) return st.code;
    auto r = record(st, *h, i, h->get(modobj::items), modrec::size);
    if (!r) return st.code;
    const unsigned char *p = r->data();
    if (rec != nullptr) {
        // Both preview and record names are copied raw at their full width, unlike the case
        // limits, which are cut at a NUL and padded.
        std::memcpy(rec->previewname, p + modrec::previewname, modrec::name_len);
        rec->status = modrec::status.load(p);
        rec->typ = modrec::typ.load(p);
        rec->unused = 0;
        name_field(rec->case_min, p + modrec::case_min, modrec::case_len);
        name_field(rec->case_max, p + modrec::case_max, modrec::case_len);
        rec->objnr = modrec::objnr.load(p);
        std::memcpy(rec->recname, p + modrec::recname, modrec::name_len);
        rec->index = modrec::index.load(p);
        // The record's public form holds the format code signed.
        rec->format = static_cast<std::int16_t>(modrec::format.load(p));
        rec->unused2 = 0;
        // The value is read as 16 bits when the stored format is 2 bytes wide and as 32 bits
        // otherwise.
        bool narrow = element_length(modrec::format.load(p)) == 2;
        rec->value = narrow ? modrec::value16.load(p) : modrec::value32.load(p);
    }
    return status::ok;
}

int sfr_modpar_value(int *ierp, int sfid, const char *name, int i, void *value) {
    Status st{ierp};
    auto h = typed(st, sfid, name, {MODOBJ});
    if (!h) return st.code;
    auto r = record(st, *h, i, h->get(modobj::items), modrec::size);
    if (!r) return st.code;
    std::uint32_t len = element_length(modrec::format.load(r->data()));
    // Values wider than the 4-byte field read on into the following bytes,
    // which must still belong to the object's data area and the file.
    std::uint64_t width = len == 1 ? 16 : len;
    // The width is worked out first, but only lengths 1, 2, 4 and 8 are read; a character value
    // (length 1) reads 16 bytes.
    if (len != 1 && len != 2 && len != 4 && len != 8) {
        st.set(status::notyetimpl);
        return status::notyetimpl;
    }
    // The index was already bounded by record(), so the cast cannot see a negative value.
    std::uint64_t at = std::uint64_t(static_cast<unsigned>(i)) * modrec::size + modrec::value;
    auto v = h->data(at, width);
    // Two bounds apply: data() against the file and at + width against the stored length, so an
    // 8-byte value in the last record must still end inside the object's own data area.
    if (!v || at + width > static_cast<std::uint64_t>(std::max(h->length(), 0))) {
        st.set(status::illaddr);
        return status::illaddr;
    }
    if (value != nullptr) {
        const unsigned char *p = v->data();
        switch (len) {
        case 1: {
            auto *out = static_cast<char *>(value);
            // Sixteen bytes and a NUL go out, so the caller's buffer needs 17 bytes.
            std::memcpy(out, p, 16);
            out[16] = '\0';
            break;
        }
        case 2: {
            int16_t x = bytes::load_i16(p);
            std::memcpy(value, &x, sizeof x);
            break;
        }
        case 4: {
            int32_t x = bytes::load_i32(p);
            std::memcpy(value, &x, sizeof x);
            break;
        }
        default: {
            auto x = static_cast<int64_t>(bytes::load_u64_words(p));
            std::memcpy(value, &x, sizeof x);
            break;
        }
        }
    }
    return status::ok;
}

int16_t sfr_status_at_index(int *ierp, int sfid, const char *name, int indprod) {
    Status st{ierp};
    // An illegal sfid is caught before the name is looked up and returns undefined with notfound.
    if (!is_sfid_legal(sfid)) {
        st.set(status::notfound);
        return status::undefined;
    }
    auto h = typed(st, sfid, name, {SIG_GROUP, AREA_BASE});
    // A wrong type returns 0 and a missing object undefined; typed has already set the status in
    // both cases.
    if (!h) return st.code == status::wrongtype ? 0 : status::undefined;
    if (indprod < 0 || h->length() < 0) {
        st.set(status::outrange);
        return 0;
    }
    // Status words follow the data area: word 3 lies at address + length + 3 * status_word_size,
    // and the sum is formed in 64 bits.
    auto w = h->data(static_cast<std::uint64_t>(h->length()) +
                         std::uint64_t(static_cast<unsigned>(indprod)) * status_word_size,
                     status_word_size);
    // A word beyond the file is reported as outrange, not illaddr.
    if (!w) {
        st.set(status::outrange);
        return 0;
    }
    st.set(status::ok);
    return bytes::load_i16(w->data());
}

// ---- parameters ---------------------------------------------------------------

int sfrw_parlen(int sfid, const void *record) {
    const sfrwio *s = open_slot(sfid);
    // The record must be a pointer into this slot's mapping.
    if (s == nullptr || s->oh_voidp == nullptr || record == nullptr) return 0;
    const auto *p = static_cast<const unsigned char *>(record);
    // A pointer below the mapping is refused before the subtraction, which would otherwise be
    // negative.
    if (p < s->oh_voidp) return 0;
    auto at = static_cast<std::uint64_t>(p - s->oh_voidp);
    // Only the fixed part up to the values is checked; the returned length may reach beyond what
    // the file still holds.
    if (!span_at(*s, at, objpar::values)) return 0;
    return static_cast<int>(param_length(*s, objpar::format.load(p), objpar::items.load(p)));
}

int sfrw_parexists(int *ierp, int sfid, const char *name, const char *pname) {
    Status st{ierp};
    auto set = typed(st, sfid, name, {PARAM_SET, DEVICE});
    if (!set) return 0;
    ParamRecord rec{};
    int rc = find_param(*set, name_arg(pname), rec);
    // A name that is simply not there is no error here.
    st.set(rc == status::notfound ? status::ok : rc);
    // Only a record actually found returns 1; an out-of-reach walk returns 0 with illaddr.
    return rc == status::ok ? 1 : 0;
}

int sfr_parname(int *ierp, int sfid, const char *name, int parnum, char *pname) {
    Status st{ierp};
    auto set = typed(st, sfid, name, {PARAM_SET, DEVICE});
    if (!set) return st.code;
    st.set(status::ok);
    // An empty set reports ok and leaves pname untouched.
    if (param_count(*set) == 0) return status::ok;
    ParamRecord rec{};
    // A negative record number is refused before the cast to unsigned.
    int rc = parnum < 0 ? status::outrange : param_at(*set, static_cast<unsigned>(parnum), rec);
    st.set(rc);
    if (rc == status::ok && pname != nullptr) copy_trimmed(pname, rec.name);
    return rc;
}

uint16_t sfr_par_dimension(int *ierp, int sfid, const char *name, const char *pname) {
    Status st{ierp};
    ParamRecord rec{};
    switch (param_record(st, sfid, name, pname, rec)) {
    case ParamCheck::found:
        // The stored signed dimension is returned with the same 16 bits read as unsigned.
        return static_cast<uint16_t>(rec.dimension);
    // An empty set is outrange here, as for the format, but ok for the item count.
    case ParamCheck::empty:
        st.set(status::outrange);
        return 0;
    default:
        return 0;
    }
}

uint16_t sfr_par_format(int *ierp, int sfid, const char *name, const char *pname) {
    Status st{ierp};
    ParamRecord rec{};
    switch (param_record(st, sfid, name, pname, rec)) {
    case ParamCheck::found:
        return rec.format;
    case ParamCheck::empty:
        st.set(status::outrange);
        return 0;
    default:
        return 0;
    }
}

uint16_t sfr_par_items(int *ierp, int sfid, const char *name, const char *pname) {
    Status st{ierp};
    ParamRecord rec{};
    switch (param_record(st, sfid, name, pname, rec)) {
    case ParamCheck::found:
        return rec.items;
    case ParamCheck::empty:
        // An empty set has no items, which is reported as an ordinary 0.
        st.set(status::ok);
        return 0;
    default:
        return 0;
    }
}

int16_t sfr_par_status(int *ierp, int sfid, const char *name, const char *pname) {
    Status st{ierp};
    ParamRecord rec{};
    switch (param_record(st, sfid, name, pname, rec)) {
    case ParamCheck::found:
        return rec.status;
    case ParamCheck::long_name:
        // Each failure returns its own code: outrange for a long name or an empty set, notfound
        // for a name not there, and undefined for a missing set, a wrong type or a record out of
        // reach.
        return status::outrange;
    case ParamCheck::empty:
        st.set(status::ok);
        return status::outrange;
    case ParamCheck::not_found:
        return status::notfound;
    default:
        return status::undefined;
    }
}

int sfr_par_minmax(int *ierp, int sfid, const char *name, const char *pname, void *destbuf,
                   int usertype) {
    Status st{ierp};
    ParamRecord rec{};
    switch (param_record(st, sfid, name, pname, rec)) {
    case ParamCheck::found:
        break;
    case ParamCheck::long_name:
        return status::outrange;
    case ParamCheck::empty:
        st.set(status::outrange);
        return status::outrange;
    default:
        return 0;
    }
    // Character records keep single-byte limits: they are read as CHAR.
    std::uint32_t format = format_class(rec.format) == CHAR ? std::uint32_t{CHAR} : rec.format;
    std::uint32_t len = element_length(format);
    auto type = static_cast<std::uint32_t>(usertype);
    // User type 0 counts bytes, so the two limits of a 4-byte format are 8 bytes; other types
    // count the two limits as 2 elements.
    std::uint32_t count = type == 0 ? 2 * len : 2; // user type 0 counts bytes
    // Both the read format and the stored format need a length, and the limits, which open the
    // value part, must fit inside it before anything is converted.
    if (len == 0 || element_length(rec.format) == 0 ||
        transfer_extent(format, type, count) > rec.value_part.size() ||
        !convert(format, type, destbuf, count, rec.value_part.data())) {
        st.set(status::wrongtype);
        return 0;
    }
    st.set(status::ok);
    return 2;
}

int sfr_par_values(int *ierp, int sfid, const char *name, const char *pname, void *destbuf,
                   int usertype, int items, int offset) {
    Status st{ierp};
    ParamRecord rec{};
    switch (param_record(st, sfid, name, pname, rec)) {
    case ParamCheck::found:
        break;
    case ParamCheck::empty:
        st.set(status::ok);
        return 0;
    default:
        return 0;
    }
    const std::uint64_t len = element_length(rec.format);
    const bool chars = is_char_class(rec.format);
    // The limits come first in the value part: one byte each for character records, one element
    // each otherwise; the values follow them.
    const std::uint64_t limits = chars ? 2 : 2 * len; // the minimum and the maximum
    // items is 16 bits wide and len is a 64-bit element length, so this product cannot overflow.
    const std::uint64_t values = rec.items * len;     // bytes of the values
    const auto type = static_cast<std::uint32_t>(usertype);
    if (items < 0 || offset < 0) {
        st.set(status::outrange);
        return 0;
    }
    const auto count = static_cast<std::uint64_t>(items);
    const auto first =
        chars ? static_cast<std::uint64_t>(offset) : static_cast<std::uint64_t>(offset) * len;
    // The values asked for, from the first on, must lie inside the record.
    if (first > values || transfer_extent(rec.format, type, count) > values - first) {
        st.set(status::outrange);
        return 0;
    }
    // The range is checked before the format's length, so a bad range reports outrange even for a
    // format that cannot be converted.
    if (len == 0 || !convert(rec.format, type, destbuf, static_cast<std::uint32_t>(count),
                             rec.value_part.data() + limits + first)) {
        st.set(status::wrongtype);
        return 0;
    }
    st.set(status::ok);
    // Success returns the item count asked for.
    return items;
}

// ---- bulk data -------------------------------------------------------------------

int sfr_data(int *ierp, int sfid, uint32_t startaddr, void *destbuf, int sftype, int usertype,
             uint32_t items) {
    Status st{ierp};
    const sfrwio *s = open_slot(sfid);
    if (s == nullptr) {
        st.set(status::openerr);
        return 0;
    }
    const auto format = static_cast<std::uint32_t>(sftype);
    const auto type = static_cast<std::uint32_t>(usertype);
    // startaddr is a file address, and the whole extent the transfer reads is checked against the
    // slot before any conversion.
    if (!span_at(*s, startaddr, transfer_extent(format, type, items))) {
        st.set(status::outrange);
        return 0;
    }
    // A format without an element length has nothing to count by.
    const std::uint32_t len = element_length(format);
    // A format with no length and a failed conversion both report accesserr.
    if (len == 0 || !convert(format, type, destbuf, items, s->oh_voidp + startaddr)) {
        st.set(status::accesserr);
        return 0;
    }
    st.set(status::ok);
    // For user type 0, items is a byte count and the result is whole elements: 10 bytes of a
    // 4-byte format return 2.
    return static_cast<int>(type == 0 ? items / len : items);
}

} // extern "C"
