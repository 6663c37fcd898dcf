// Verification and quality of a shotfile, from the status of the qualifier
// that each signal and signal group owns.
#include "net/ddb.hpp"

#include "container/format.hpp"
#include "container/lookup.hpp"
#include <sfkit/container.h>
#include <sfkit/read.h>

#include <algorithm>
#include <new>
#include <vector>

namespace sfkit::net::ddb {
namespace {

namespace fmt = sfkit::container;

// Codes of the computation, besides the packed code.
enum Result { done = 0, bad_handle = 1, no_memory = 2, signal_without = 3, qualifier_unused = 4 };

// The bit of a qualifier's status in the mask.
unsigned status_bit(int status) {
    // Each status from -1 to 3 has its own bit, so the mask records which statuses occur among the
    // owned qualifiers. For example, statuses 1 and 3 give 4 | 1 = 5. Any other status adds
    // nothing.
    switch (status) {
    case -1:
        return 16;
    case 0:
        return 8;
    case 1:
        return 4;
    case 2:
        return 2;
    case 3:
        return 1;
    default:
        return 0;
    }
}

// (verification, quality) of a mask; false for a mask without a row.
bool rating(unsigned mask, int *verification, int *quality) {
    struct Row {
        unsigned low, high;
        int verification, quality;
    };
    // The ranges are searched in order. Mask 5 falls in 4..7 and gives verification 1, quality 0.
    // Mask 24 (statuses -1 and 0) falls in 18..31 and gives 1, 1. Only mask 0 has no row.
    static constexpr Row rows[] = {{1, 1, 0, -1},   {2, 3, 0, 2},   {4, 7, 1, 0},
                                   {8, 9, 0, 0},    {10, 15, 1, 0}, {16, 16, -1, -1},
                                   {17, 17, 1, -1}, {18, 31, 1, 1}};
    for (const Row &r : rows) {
        if (mask >= r.low && mask <= r.high) {
            *verification = r.verification;
            *quality = r.quality;
            return true;
        }
    }
    return false;
}

// Both results start as DDB_NOT_GIVEN, so every early return leaves them that way.
int compute(int *err, int diaref, int *verification, int *quality) {
    *err = 0;
    *verification = DDB_NOT_GIVEN;
    *quality = DDB_NOT_GIVEN;
    // The handle through the read family's public lookup, as any caller
    // holding a handle would.
    const int sfid = ww_get_sfid(diaref);
    if (sfid < 0 || !is_sfid_legal(sfid)) {
        fail(err, err::ddb::Insert, err::ddb::insert::system);
        return bad_handle;
    }
    // A negative object count is read as no objects.
    const int count = std::max(0, sfrw_numobjs(sfid));

    std::vector<std::uint16_t> qualifiers;
    std::vector<bool> used;
    // The first pass collects the object numbers of all qualifiers as 16-bit values, since
    // relations are compared against them. `used` runs parallel to this list.
    try {
        for (int nr = 0; nr < count; ++nr)
            if (auto h = fmt::header_by_nr(sfid, static_cast<unsigned>(nr));
                h && h->type() == fmt::QUALIFIER)
                qualifiers.push_back(static_cast<std::uint16_t>(nr));
        used.assign(qualifiers.size(), false);
    } catch (const std::bad_alloc &) {
        fail(err, err::ddb::Insert, err::ddb::insert::system);
        return no_memory;
    }
    // A file with no qualifier at all succeeds with -2 and -1, and its signals are not checked.
    if (qualifiers.empty()) {
        *verification = -2;
        *quality = -1;
        return done;
    }

    unsigned mask = 0;
    // In the second pass, every signal and signal group must claim one qualifier among its
    // relations. The first qualifier it finds that no earlier object has claimed ends its search,
    // and that qualifier's status bit joins the mask.
    for (int nr = 0; nr < count; ++nr) {
        auto h = fmt::header_by_nr(sfid, static_cast<unsigned>(nr));
        if (!h || (h->type() != fmt::SIGNAL && h->type() != fmt::SIG_GROUP)) continue;
        bool owned = false;
        for (std::size_t i = 0; i < fmt::oh::rel_count && !owned; ++i) {
            const auto it = std::find(qualifiers.begin(), qualifiers.end(), h->relation(i));
            if (it == qualifiers.end()) continue;
            const auto q = static_cast<std::size_t>(it - qualifiers.begin());
            // An already claimed qualifier is passed over, so two signals never share one. The
            // later signal goes on to its next relation.
            if (used[q]) continue;
            used[q] = true;
            owned = true;
            if (auto qh = fmt::header_by_nr(sfid, *it))
                mask |= status_bit(qh->get(fmt::oh::status));
        }
        // A signal or group that finds no free qualifier ends the computation with code 3.
        if (!owned) {
            fail(err, err::ddb::Insert, err::ddb::insert::signals);
            return signal_without;
        }
    }
    // A qualifier that no signal or group claimed ends the computation with code 4.
    if (std::find(used.begin(), used.end(), false) != used.end()) {
        fail(err, err::ddb::Insert, err::ddb::insert::qualifiers);
        return qualifier_unused;
    }
    // The false result of rating is not looked at. A mask of 0 returns done with both values still
    // DDB_NOT_GIVEN.
    rating(mask, verification, quality);
    return done;
}

} // namespace
} // namespace sfkit::net::ddb

// The return value is the Result code; *err holds the packed code.
extern "C" SFKIT_API int ddb_vq_get(int *err, int diaref, int *verification, int *quality) {
    return sfkit::net::ddb::compute(err, diaref, verification, quality);
}
