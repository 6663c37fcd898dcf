// wwsignal, wwinsert and wwainsert: a signal, one signal of a group and time
// steps of an area base, converted from the caller's values straight into
// the data areas the template declares. Every check runs before the store,
// and the header fields that describe the data change only after it.
#include "common/bytes.hpp"
#include "common/text.hpp"
#include "container/format.hpp"
#include "container/writer.hpp"
#include "container/xfer.hpp"
#include "write/entry.hpp"
#include "write/values.hpp"

#include <algorithm>

#include <sfkit/write.h>

namespace sfkit::write {

namespace fmt = sfkit::container;

namespace {

// The third value is each routine's internal error code, which its entry also passes to run.
constexpr StoreReport signal_report{"WWSIGNAL", false, 14};
constexpr StoreReport insert_report{"WWINSERT", true, 16};
constexpr StoreReport ainsert_report{"WWAINSERT", true, 15};

// Object and status word states.
constexpr std::int16_t written = 0, unwritten = -1;

void set_status(const Header &h, std::int16_t v) {
    h.set(fmt::oh::status, v);
}

// Writes v into each status word; a last word with fewer than two bytes left is skipped.
void fill_words(std::span<unsigned char> words, std::int16_t v) {
    for (std::size_t i = 0; i + 1 < words.size(); i += fmt::status_word_size)
        bytes::store_i16(words.data() + i, v);
}

// Writes a signal once: an already written signal (status 0 or more) only gets a warning. The
// count must fit index_1, and a related time base must be written with exactly that many steps.
// After the store, index_1 shrinks to the count and the status becomes 0, so index_1 1000 with 800
// values becomes 800.
void write_signal(Call &c, std::int32_t diaref, std::string_view given, std::int32_t type,
                  std::int32_t length, const void *data, std::int32_t stride) {
    using namespace err::ww::signal;
    auto w = write_handle(c, diaref, not_permitted, illegal);
    if (!w) return;
    auto name = object_name(c, given, err::ww::signal::name);
    if (!name) return;
    auto o = find_object(c, w->sfid, *name, missing, fmt::SIGNAL);
    if (!o) return;
    const Header &h = o->h;
    if (h.address() == 0) return c.fail(address);
    if (o->status() >= 0) return c.warn(already);
    auto n = value_count(length, stride);
    if (!n || std::int64_t{*n} > h.get(fmt::signal::index_1))
        return c.fail(err::ww::signal::length);
    if (auto tb = read::first_related(*o, fmt::TIME_BASE)) {
        if (tb->status() < 0) return c.fail(no_tbase);
        if (tb->h.get(fmt::timebase::n_steps) != static_cast<std::int32_t>(*n))
            return c.fail(tbase_length);
    }
    if (!xfer::user_type_accepted(static_cast<std::uint32_t>(type)))
        return c.fail(err::ww::signal::type);
    // Stores from offset 0 within the whole area; on failure nothing in the header changes.
    if (!store(c, signal_report, *o, 0, area_length(h), data, type,
               transfer_count(type, *n, stride), static_cast<std::uint32_t>(stride)))
        return;
    h.set(fmt::signal::index_1, static_cast<std::int32_t>(*n));
    set_status(h, written);
}

// The first time base and area base among a group's relations, up to the
// first empty one; a time base must have been written.
struct GroupRelations {
    // Positions in the relation table, or -1 when absent.
    int tb_slot = -1, ab_slot = -1;
    std::int64_t steps = 0; // of the time base
};

// Keeps only the first time base and first area base positions, but every time base up to the
// first empty slot must be written. Relations that cannot be loaded are skipped.
std::optional<GroupRelations> group_relations(Call &c, const Object &o) {
    GroupRelations g;
    for (std::size_t i = 0; i < fmt::oh::rel_count; ++i) {
        const std::uint16_t nr = o.h.relation(i);
        if (nr == fmt::oh::no_relation) break;
        auto r = read::object_by_nr(o.sfid, nr);
        if (!r) continue;
        if (r->type() == fmt::TIME_BASE) {
            if (r->status() < 0) {
                c.fail(err::ww::insert::no_tbase);
                return std::nullopt;
            }
            if (g.tb_slot < 0) {
                g.tb_slot = static_cast<int>(i);
                g.steps = r->h.get(fmt::timebase::n_steps);
            }
        } else if (r->type() == fmt::AREA_BASE && g.ab_slot < 0) {
            g.ab_slot = static_cast<int>(i);
        }
    }
    return g;
}

// Places one signal of a group: the indices select it, its values go to position p times the count
// times the element length, and its status word is marked written. The first insert also marks
// every other signal unwritten and sets index_1 to its count.
void insert_signal(Call &c, std::int32_t diaref, std::string_view given, std::int32_t type,
                   std::int32_t length, const void *data, std::int32_t stride, const int *indices) {
    using namespace err::ww::insert;
    auto w = write_handle(c, diaref, not_permitted, illegal);
    if (!w) return;
    auto name = object_name(c, given, err::ww::insert::name);
    if (!name) return;
    auto o = find_object(c, w->sfid, *name, missing, fmt::SIG_GROUP);
    if (!o) return;
    const Header &h = o->h;
    if (h.address() == 0) return c.fail(address);
    auto n = value_count(length, stride);
    if (!n) return c.fail(err::ww::insert::length);
    if (!xfer::user_type_accepted(static_cast<std::uint32_t>(type)))
        return c.fail(err::ww::insert::type);
    auto rel = group_relations(c, *o);
    if (!rel) return;
    const std::int64_t N = *n;
    // T is 0 when the group has no time base.
    const std::int64_t T = rel->steps;
    // Extents as the header states them, with the time-related one as it will be.
    std::int64_t idx[4] = {h.get(fmt::signal::index_1), h.get(fmt::signal::index_2),
                           h.get(fmt::signal::index_3), h.get(fmt::signal::index_4)};
    if (N > idx[0]) return c.fail(too_long);
    if (indices == nullptr) return c.fail(err::ww::insert::indices);
    // Taken signed: a stored count with the top bit set clamps to one
    // dimension, not to four.
    const int dims =
        std::clamp<int>(static_cast<std::int16_t>(h.get(fmt::signal::num_dimension)), 1, 4);
    // Reads dims - 1 indices, but at least one; unused dimensions take index 1.
    const std::int64_t k[3] = {indices[0], dims > 2 ? indices[1] : 1, dims == 4 ? indices[2] : 1};

    const bool has_tb = rel->tb_slot >= 0, has_ab = rel->ab_slot >= 0;
    // Time is the last dimension when the time base comes after the area base among the relations.
    // Otherwise a time base runs along the values, which must then number exactly T.
    const bool time_last = has_tb && has_ab && rel->tb_slot > rel->ab_slot;
    if (has_tb && !time_last && N != T) return c.fail(tbase_length);
    if (time_last) {
        // The declared last extent must hold T steps and is then taken as T. With one dimension,
        // the values themselves must fit within T.
        if (idx[dims - 1] < T) return c.fail(time_dim);
        if (dims == 1) {
            if (N > T) return c.fail(too_long);
        } else {
            const std::int64_t pos = k[dims - 2];
            if (pos < 1 || pos > T) return c.fail(err::ww::insert::indices);
        }
        idx[dims - 1] = T;
    }
    // Each index runs from 1 to the extent it selects in: k[0] in index_2, k[1] in index_3, k[2]
    // in index_4.
    for (int i = 0; i < 3; ++i)
        if (k[i] < 1 || k[i] > idx[i + 1]) return c.fail(err::ww::insert::indices);

    std::uint64_t signals = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(idx[1]),
                               static_cast<std::uint64_t>(idx[2]), &signals) ||
        __builtin_mul_overflow(signals, static_cast<std::uint64_t>(idx[3]), &signals))
        signals = UINT64_MAX; // no file holds their status words
    const bool first = o->status() < 0;
    // Every signal of a group takes as many values as the first one did:
    // placed by a count of its own, it would overrun its neighbours.
    if (!first && signals > 1 && N != h.get(fmt::signal::index_1))
        return c.fail(err::ww::insert::length);
    auto words = words_at(h, area_length(h), signals);
    if (!words) {
        log_store_failure(insert_report, o->name(), fmt::status::illaddr);
        return c.fail(insert_report.internal);
    }
    // Below `signals`, which is below 2^32: no overflow.
    const std::uint64_t p =
        static_cast<std::uint64_t>(((k[2] - 1) * idx[2] + (k[1] - 1)) * idx[1] + (k[0] - 1));
    // For extents 4, 3, 2 and indices {2, 3, 1}, p = (0*3 + 2)*4 + 1 = 9, so this is the tenth
    // word.
    unsigned char *word = words->data() + p * fmt::status_word_size;
    // The first insert skips this check, since every word is rewritten after its store.
    if (!first && bytes::load_i16(word) >= 0) return c.warn(inserted);

    // Signal 9 with 100 values of 4 bytes starts 3600 bytes into the area.
    const auto offset = read::mul_add(p * static_cast<std::uint64_t>(N), element_length(h), 0);
    if (!offset) {
        log_store_failure(insert_report, o->name(), fmt::status::illaddr);
        return c.fail(insert_report.internal);
    }
    if (!store(c, insert_report, *o, *offset, area_length(h), data, type,
               transfer_count(type, *n, stride), static_cast<std::uint32_t>(stride)))
        return;

    // The time extent is written as T, and only after the store.
    if (time_last) {
        constexpr fmt::Field<std::int32_t> dim_field[4] = {
            fmt::signal::index_1, fmt::signal::index_2, fmt::signal::index_3, fmt::signal::index_4};
        h.set(dim_field[dims - 1], static_cast<std::int32_t>(T));
    }
    // On the first insert all words go to -1, then only this signal's word is set to 0 below.
    if (first) {
        fill_words(*words, unwritten);
        h.set(fmt::signal::index_1, static_cast<std::int32_t>(N));
        set_status(h, written);
    }
    bytes::store_i16(word, written);
}

// Inserts time steps k1 to k2 of an area base, each step one vector of x + y + z values. The first
// insert also fixes the number of steps, the area length and the status words.
void insert_area(Call &c, std::int32_t diaref, std::string_view given, std::int32_t k1,
                 std::int32_t k2, std::int32_t type, const void *data, const int *sizes) {
    using namespace err::ww::ainsert;
    auto w = write_handle(c, diaref, not_permitted, illegal);
    if (!w) return;
    auto name = object_name(c, given, err::ww::ainsert::name);
    if (!name) return;
    if (!xfer::user_type_accepted(static_cast<std::uint32_t>(type)))
        return c.fail(err::ww::ainsert::type);
    auto o = find_object(c, w->sfid, *name, missing, fmt::AREA_BASE);
    if (!o) return;
    const Header &h = o->h;
    if (k1 < 1 || k2 < 1 || k1 > k2) return c.fail(range);
    if (h.address() == 0) return c.fail(address);
    const std::int64_t x = h.get(fmt::areabase::size_x), y = h.get(fmt::areabase::size_y),
                       z = h.get(fmt::areabase::size_z);
    // The caller's sizes must equal the header's three extents exactly.
    if (sizes == nullptr || sizes[0] != x || sizes[1] != y || sizes[2] != z)
        return c.fail(err::ww::ainsert::sizes);
    std::int64_t steps = h.get(fmt::areabase::n_steps);
    if (std::int64_t{k2} - k1 + 1 > steps) return c.fail(err::ww::ainsert::steps);
    auto tb = read::first_related(*o, fmt::TIME_BASE);
    if (!tb || tb->status() < 0) return c.fail(no_tbase);
    const bool first = o->status() < 0;
    const std::int64_t tsteps = tb->h.get(fmt::timebase::n_steps);
    // A first insert never lays out more steps than the written time base has: 100 declared
    // against 80 gives 80.
    if (first && steps > tsteps) steps = tsteps;
    if (k1 > steps || k2 > steps) return c.fail(range);
    const std::int64_t vec = x + y + z;
    if (vec <= 0) return c.fail(err::ww::ainsert::sizes);

    // The data area as it is, or as the first insert makes it: one vector
    // per time step, the status words right behind it.
    const std::uint64_t elem = element_length(h);
    std::uint64_t limit = area_length(h);
    if (first) {
        // With elem 4, vec 15 and 80 steps the data takes 4800 bytes, which must fit the area.
        limit = elem * static_cast<std::uint64_t>(vec) * static_cast<std::uint64_t>(steps);
        if (limit > area_length(h)) return c.fail(err::ww::ainsert::steps);
    }
    auto words = words_at(h, limit, static_cast<std::uint64_t>(steps));
    if (!words) {
        log_store_failure(ainsert_report, o->name(), fmt::status::illaddr);
        return c.fail(ainsert_report.internal);
    }
    auto word = [&](std::int64_t step) {
        return words->data() + static_cast<std::size_t>(step - 1) * fmt::status_word_size;
    };
    // A later insert fails, rather than warns, when any step in k1..k2 is already written, and
    // then stores nothing.
    if (!first)
        for (std::int64_t s = k1; s <= k2; ++s)
            if (bytes::load_i16(word(s)) >= 0) return c.fail(inserted);

    // Steps 3 to 4 with vec 15 and elem 4 give 30 values starting at byte 4*2*15 = 120.
    const auto n = static_cast<std::uint64_t>(vec) * static_cast<std::uint64_t>(k2 - k1 + 1);
    const std::uint64_t offset =
        elem * static_cast<std::uint64_t>(k1 - 1) * static_cast<std::uint64_t>(vec);
    // A count beyond 32 bits is refused as too many steps.
    if (n > UINT32_MAX) return c.fail(err::ww::ainsert::steps);
    if (!store(c, ainsert_report, *o, offset, limit, data, type,
               transfer_count(type, static_cast<std::uint32_t>(n), 1), 1))
        return;

    // Length and n_steps are committed only after a successful store.
    if (first) {
        h.set(fmt::oh::length, static_cast<std::int32_t>(limit));
        h.set(fmt::areabase::n_steps, static_cast<std::int32_t>(steps));
        fill_words(*words, unwritten);
        set_status(h, written);
    }
    for (std::int64_t s = k1; s <= k2; ++s) bytes::store_i16(word(s), written);
}

} // namespace

} // namespace sfkit::write

using namespace sfkit;
using namespace sfkit::write;

extern "C" {

// Fortran entry: values come by pointer, with the name's length last.
SFKIT_API int wwsignal_(int *error, int *diaref, const char *name, int *type, int *length,
                        const void *data, int *stride, int name_l) {
    return run(error, err::ww::Signal, signal_report.internal, [&](Call &c) {
        write_signal(c, arg(diaref), text::fortran(name, name_l), arg(type), arg(length), data,
                     arg(stride));
    });
}

// C entry: forwards by address, with the name's length taken from text::cstr.
SFKIT_API int wwsignal(int *error, int diaref, const char *name, int type, int length,
                       const void *data, int stride) {
    return wwsignal_(error, &diaref, name, &type, &length, data, &stride,
                     static_cast<int>(text::cstr(name).size()));
}

// Fortran entry: values come by pointer; indices is passed through as given.
SFKIT_API int wwinsert_(int *error, int *diaref, const char *name, int *type, int *length,
                        const void *data, int *stride, const int *indices, int name_l) {
    return run(error, err::ww::Insert, insert_report.internal, [&](Call &c) {
        insert_signal(c, arg(diaref), text::fortran(name, name_l), arg(type), arg(length), data,
                      arg(stride), indices);
    });
}

// C entry: forwards by address, with the name's length taken from text::cstr.
SFKIT_API int wwinsert(int *error, int diaref, const char *name, int type, int length,
                       const void *data, int stride, const int *indices) {
    return wwinsert_(error, &diaref, name, &type, &length, data, &stride, indices,
                     static_cast<int>(text::cstr(name).size()));
}

// Fortran entry: values come by pointer; sizes is passed through as given.
SFKIT_API int wwainsert_(int *error, int *diaref, const char *name, int *k1, int *k2, int *type,
                         const void *data, const int *sizes, int name_l) {
    return run(error, err::ww::Ainsert, ainsert_report.internal, [&](Call &c) {
        insert_area(c, arg(diaref), text::fortran(name, name_l), arg(k1), arg(k2), arg(type), data,
                    sizes);
    });
}

// C entry: forwards by address, with the name's length taken from text::cstr.
SFKIT_API int wwainsert(int *error, int diaref, const char *name, int k1, int k2, int type,
                        const void *data, const int *sizes) {
    return wwainsert_(error, &diaref, name, &k1, &k2, &type, data, sizes,
                      static_cast<int>(text::cstr(name).size()));
}

} // extern "C"
