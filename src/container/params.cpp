// The parameter-record walk and the extent rule of checked transfers.
#include "container/params.hpp"

#include "common/text.hpp"

namespace sfkit::container {

namespace {

// Visits the records of `set` in order until `stop` returns true.
template <class Stop> int walk(const Header &set, Stop stop) {
    auto area = set.data_area();
    // A set whose data area is out of reach fails as a whole before any record is looked at.
    if (!area) return status::illaddr;
    const sfrwio &s = set.slot();
    const std::uint64_t size = area->size();
    const unsigned n = param_count(set);
    std::uint64_t pos = 0;
    for (unsigned k = 0; k < n; ++k) {
        // A step by param_length can carry pos past size, so pos > size is tested first to keep
        // size - pos from wrapping; each record must hold at least its fixed part before
        // objpar::values.
        if (pos > size || size - pos < objpar::values) return status::illaddr;
        unsigned char *r = area->data() + pos;
        ParamRecord rec{r,
                        {reinterpret_cast<const char *>(r + objpar::name), oh::name_len},
                        objpar::dimension.load(r),
                        objpar::format.load(r),
                        objpar::items.load(r),
                        objpar::status.load(r),
                        {}};
        std::uint64_t vbytes = param_value_bytes(rec.format, rec.items);
        // The value part must fit in what the area has left after the fixed part; the subtraction
        // cannot wrap because the test above kept size - pos at or above objpar::values.
        if (vbytes > size - pos - objpar::values) return status::illaddr;
        rec.value_part = {r + objpar::values, static_cast<std::size_t>(vbytes)};
        if (stop(rec, k)) return status::ok;
        // The step is the record's length at the slot's alignment, which can exceed the value
        // bytes by padding; value_part covers only the value bytes.
        pos += param_length(s, rec.format, rec.items);
    }
    return status::notfound;
}

} // namespace

std::uint64_t param_length(const sfrwio &s, std::uint32_t format, std::uint32_t items) {
    // Only a stored alignment of 8 counts as 8; any other value, 0 included, is taken as 4.
    int align = s.align == 8 ? 8 : 4;
    return param_record_length(format, items, align);
}

int find_param(const Header &set, std::string_view pname, ParamRecord &out) {
    const text::NameKey key(pname);
    return walk(set, [&](const ParamRecord &rec, unsigned) {
        // The walk stops at the first match, so a later record with the same name is never
        // returned.
        if (!key.matches(rec.p)) return false;
        out = rec;
        return true;
    });
}

int param_at(const Header &set, unsigned k, ParamRecord &out) {
    // The index is tested against the stored count before the walk, so an index too large reports
    // outrange even when some record would be out of reach.
    if (k >= param_count(set)) return status::outrange;
    return walk(set, [&](const ParamRecord &rec, unsigned i) {
        if (i != k) return false;
        out = rec;
        return true;
    });
}

std::uint64_t transfer_extent(std::uint32_t format, std::uint32_t usertype, std::uint64_t count) {
    if (usertype == 0 || usertype == 7) return count;
    // Other user types count elements: 10 elements of a format 4 bytes wide span 40 bytes; the
    // callers here pass counts below 2^32, so the product stays below 2^35.
    std::uint64_t len = format == IBM_DOUBLE ? 8 : element_length(format);
    return count * len;
}

} // namespace sfkit::container
