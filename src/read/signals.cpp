// Reading measured values: whole signals or ranges of their samples, every
// signal of a signal group as the columns of the caller's buffer, one signal
// of a group, the coordinates of an area base, and the description of the
// area base behind a signal.
#include "read/entry.hpp"

#include "common/bytes.hpp"
#include "common/text.hpp"
#include "container/format.hpp"
#include "container/xfer.hpp"
#include "errors/report.hpp"
#include "site/site.hpp"

#include <sfkit/container.h>
#include <sfkit/read.h>

#include <array>
#include <cstdio>

namespace dd = sfkit::err::dd;

namespace sfkit::read {
namespace {

using namespace sfkit::container;

// The stored format and its element size of a signal, group or area base
// (all three keep the format at the same offset).
struct Stored {
    std::uint32_t format;
    std::uint32_t size;
    explicit Stored(const Header &h)
        : format(h.get(signal::data_format)), size(element_length(format)) {}
};

// Start of column j of a caller's buffer with leading dimension LBUF.
unsigned char *column(void *buffer, std::uint64_t j, std::int32_t lbuf, std::uint32_t type,
                      std::uint32_t stored) {
    // The offset is j x LBUF x the unit lbuf_unit gives for the user type and stored size, taken
    // in 64 bits. If that unit were 4, column 2 with LBUF 100 would start at byte 800. LBUF is not
    // checked here, so callers must have checked it before this is called.
    return static_cast<unsigned char *>(buffer) +
           j * static_cast<std::uint64_t>(lbuf) * lbuf_unit(type, stored);
}

// Moves samples [first, first + n) of the data area into `dest`: false when
// they lie outside the object or the file or the transfer refuses.
bool move(const Header &h, const Stored &s, std::uint64_t first, std::uint64_t n,
          std::uint32_t type, void *dest, bool *lost = nullptr) {
    // When samples() finds the range out of reach, the transfer is skipped and *lost stays as the
    // caller set it. Callers start it at false, so they report conversion rather than read_failed.
    auto src = samples(h, s.format, first, n, type);
    return src && transfer(h, s.format, type, dest, *src, n, lost);
}

// ---- signals ----------------------------------------------------------------------------

void read_signal(Call &c, std::int32_t diaref, std::string_view name, std::int32_t k1,
                 std::int32_t k2, std::int32_t type, std::int32_t lbuf, void *buffer,
                 std::int32_t *leng) {
    using namespace dd::signal;
    // open_object reports its own failure on the call, so an empty result only returns.
    auto o = open_object(c, diaref, name);
    if (!o) return;
    // The order of these checks decides which code a caller sees: object type, then status, then
    // user type, then range, then buffer.
    if (o->type() != SIGNAL) return c.fail(missing);
    if (o->status() != 0) return c.fail(barred);
    const auto utype = static_cast<std::uint32_t>(type);
    if (!xfer::user_type_accepted(utype)) return c.fail(conversion);
    const Header &h = o->h;
    // index_range turns K1..K2 into a 0-based first sample and a count n, checked against index_1,
    // and reports failures itself.
    auto r = index_range(c, k1, k2, h.get(signal::index_1), range);
    if (!r) return;
    const Stored s(h);
    // Unlike read_group, the buffer is measured against the count left after K2 is lowered, not
    // against the count asked for.
    if (!lbuf_holds(lbuf, utype, r->n, s.size)) return c.fail(short_buffer);
    // A data area shorter than the range has always been reported on this
    // line; the samples outside it are not read.
    if (h.length() < 0 || static_cast<std::uint64_t>(h.length()) < r->n * s.size) {
        // A short data area is only reported, and the read goes on. move() still checks every
        // sample against the object and the file, so the read can still fail.
        site::write_output("HELP ME : internal error in DDSIGNAL \n");
        note_inconsistent("DDsignal", *o, r->n, s.size);
    }
    // lost separates a transfer that failed while reading (read_failed) from a refused one
    // (conversion).
    bool lost = false;
    if (!move(h, s, r->first, r->n, utype, buffer, &lost))
        return c.fail(lost ? read_failed : conversion);
    // LENG is written only here. Every failure above returns before it is set.
    put(leng, delivered(utype, r->n, s.size));
}

// ---- signal groups ----------------------------------------------------------------------

// The extents of a group; nothing when one is negative or their product
// does not fit in 64 bits.
struct Shape {
    // index_1 is the number of samples in each signal. The other three extents are the group's
    // dimensions.
    std::uint64_t index_1, index_2, index_3, index_4;
    std::uint64_t signals; // index_2 x index_3 x index_4
};
// For example, extents 1000, 2, 3, 4 give 24 signals of 1000 samples each.
std::optional<Shape> shape_of(const Header &h) {
    const std::int32_t e[4] = {h.get(signal::index_1), h.get(signal::index_2),
                               h.get(signal::index_3), h.get(signal::index_4)};
    for (std::int32_t v : e)
        if (v < 0) return std::nullopt;
    Shape sh{std::uint64_t(e[0]), std::uint64_t(e[1]), std::uint64_t(e[2]), std::uint64_t(e[3]), 0};
    // mul_add(a, b, c) gives a x b + c, and gives nothing on overflow. The product is built as
    // (index_2 x index_3) x index_4.
    auto n23 = mul_add(sh.index_2, sh.index_3, 0);
    auto n = n23 ? mul_add(*n23, sh.index_4, 0) : std::nullopt;
    if (!n) return std::nullopt;
    sh.signals = *n;
    return sh;
}

// First stored element of sample `first` of signal number `flat`.
std::optional<std::uint64_t> signal_start(const Shape &sh, std::uint64_t flat,
                                          std::uint64_t first) {
    // Signals are stored one after another, each index_1 samples long. With index_1 1000, signal 5
    // from sample 10 starts at element 5010.
    return mul_add(flat, sh.index_1, first);
}

// Numbers 1 to 3 are those of the opening checks.

void read_group(Call &c, std::int32_t diaref, std::string_view name, std::int32_t k1,
                std::int32_t k2, std::int32_t type, std::int32_t lbuf, void *buffer,
                std::int32_t *leng) {
    using namespace dd::sgroup;
    auto o = open_object(c, diaref, name);
    if (!o) return;
    if (o->type() != SIG_GROUP) return c.fail(not_a_group);
    const Header &h = o->h;
    // r->asked keeps the count before K2 is lowered. r->n is the count that is read.
    auto r = index_range(c, k1, k2, h.get(signal::index_1), range);
    if (!r) return;
    const auto utype = static_cast<std::uint32_t>(type);
    const Stored s(h);
    // LBUF counts samples first, before K2 is lowered; for characters it
    // must hold their bytes as well.
    if (lbuf < 0 || static_cast<std::uint64_t>(lbuf) < r->asked) return c.fail(short_buffer);
    // The check order differs from read_signal: first the buffer, then the user type, then the
    // status.
    if (!xfer::user_type_accepted(utype)) return c.fail(illegal_type);
    if (o->status() != 0) return c.fail(barred);
    // lbuf_holds measures the requested count again, this time in the buffer's units for the type.
    if (!lbuf_holds(lbuf, utype, r->asked, s.size)) return c.fail(short_buffer);

    // Every column and every status word is in reach before anything moves.
    auto sh = shape_of(h);
    if (!sh) return c.fail(conversion);
    // The group keeps one status word per signal, each status_word_size bytes long, in the same
    // order as the signals.
    auto words = status_words(h, 0, sh->signals);
    if (!words) return c.fail(conversion);
    // The last signal starts furthest into the data area, so if its samples are in reach, so are
    // every earlier column's samples. An empty group moves nothing and still sets LENG.
    if (sh->signals != 0) {
        auto last = signal_start(*sh, sh->signals - 1, r->first);
        if (!last || !samples(h, s.format, *last, r->n, utype)) {
            note_inconsistent("DDsgroup", *o, r->n * sh->signals, s.size);
            return c.fail(conversion);
        }
    }
    for (std::uint64_t j = 0; j < sh->signals; ++j) {
        bool lost = false;
        // The start is dereferenced without a check. j never passes the last signal, and the last
        // signal's start already fit in 64 bits.
        if (!move(h, s, *signal_start(*sh, j, r->first), r->n, utype,
                  column(buffer, j, lbuf, utype, s.size), &lost))
            return c.fail(lost ? read_failed : conversion);
    }
    // LENG counts one column, not the whole group.
    put(leng, delivered(utype, r->n, s.size));

    // Barred signals are delivered all the same, and named in the error file.
    bool barred_found = false;
    // j walks the columns in their flat order, with i2 varying fastest: j = i2 + index_2 x (i3 +
    // index_3 x i4).
    std::uint64_t j = 0;
    for (std::uint64_t i4 = 0; i4 < sh->index_4; ++i4)
        for (std::uint64_t i3 = 0; i3 < sh->index_3; ++i3)
            for (std::uint64_t i2 = 0; i2 < sh->index_2; ++i2, ++j) {
                // Any non-zero status bars a signal here. Its column has still been filled above.
                if (bytes::load_i16(*words + j * status_word_size) == 0) continue;
                barred_found = true;
                // The indices printed are 0-based. The third signal of a 2 x 3 group at the first
                // i4 prints as [0,1,0].
                err::log(text::format("%.*s: status of signal[%d,%d,%d] does not permit access.\n",
                                      static_cast<int>(o->name().size()), o->name().data(),
                                      static_cast<int>(i2), static_cast<int>(i3),
                                      static_cast<int>(i4)));
            }
    // A barred signal only gives a warning here, after the data and LENG are in place.
    if (barred_found) c.warn(some_barred);
}

// ---- one signal of a group ------------------------------------------------------------

void read_group_signal(Call &c, std::int32_t diaref, std::string_view name, std::int32_t k1,
                       std::int32_t k2, const std::int32_t *indices, std::int32_t type,
                       std::int32_t lbuf, void *buffer, std::int32_t *leng) {
    using namespace dd::xtrsignal;
    // The name and the file are resolved step by step, so a bad name is reported as name_length.
    auto nm = object_name(c, name, name_length);
    if (!nm) return;
    auto sfid = sfid_of(c, diaref);
    if (!sfid) return;
    auto o = find_object(c, *sfid, *nm, missing);
    if (!o) return;
    if (o->type() != SIG_GROUP) return c.fail(not_a_group);
    if (o->status() != 0) return c.fail(barred);
    const auto utype = static_cast<std::uint32_t>(type);
    if (!xfer::user_type_accepted(utype)) return c.fail(bad_type);
    const Header &h = o->h;
    auto r = index_range(c, k1, k2, h.get(signal::index_1), range);
    if (!r) return;
    const Stored s(h);
    // As in read_signal, the buffer is measured against the lowered count.
    if (!lbuf_holds(lbuf, utype, r->n, s.size)) return c.fail(short_buffer);

    // Indices beyond the group's dimensions keep their default 1.
    std::array<std::int64_t, 3> ind = {1, 1, 1};
    const std::array<std::int32_t, 3> extent = {h.get(signal::index_2), h.get(signal::index_3),
                                                h.get(signal::index_4)};
    // num_dimension 2, 3 or 4 uses 1, 2 or 3 caller indices. Any other value uses none, which
    // reads signal (1,1,1), flat index 0.
    const std::uint16_t dims = h.get(signal::num_dimension);
    const std::size_t used = dims >= 2 && dims <= 4 ? dims - 1u : 0;
    for (std::size_t k = 0; k < used; ++k) {
        // A null index array counts as all ones, but the extents still bind it. An extent of 0
        // fails with bad_index.
        ind[k] = indices != nullptr ? indices[k] : 1;
        if (ind[k] < 1 || ind[k] > extent[k]) return c.fail(bad_index);
    }
    auto sh = shape_of(h);
    if (!sh) return c.fail(conversion);
    // flat = ((i4-1) x index_3 + (i3-1)) x index_2 + (i2-1). For a 2 x 3 x 4 group, indices
    // (2,3,4) give (3x3+2)x2+1 = 23, the last signal.
    auto flat = mul_add(static_cast<std::uint64_t>(ind[2] - 1), sh->index_3,
                        static_cast<std::uint64_t>(ind[1] - 1));
    flat = flat ? mul_add(*flat, sh->index_2, static_cast<std::uint64_t>(ind[0] - 1)) : flat;
    if (!flat) return c.fail(conversion);
    auto word = status_words(h, *flat, 1);
    if (!word) return c.fail(conversion);
    // Unlike read_group, a barred signal fails the call here.
    if (bytes::load_i16(*word) != 0) return c.fail(barred);
    auto start = signal_start(*sh, *flat, r->first);
    bool lost = false;
    if (!start || !move(h, s, *start, r->n, utype, buffer, &lost))
        return c.fail(lost ? read_failed : conversion);
    put(leng, delivered(utype, r->n, s.size));
}

// ---- area bases ------------------------------------------------------------------------

// A time step whose status word has every bit set may not be read.
constexpr std::int16_t step_barred = -1;

// The values of one time step: size x + size y + size z; nothing when an
// extent is negative.
std::optional<std::uint64_t> step_size(const Header &ab) {
    // Each extent fits in 31 bits, so the sum of the three cannot overflow. For example, 10 + 20 +
    // 0 gives 30 values per step.
    const std::int32_t e[3] = {ab.get(areabase::size_x), ab.get(areabase::size_y),
                               ab.get(areabase::size_z)};
    if (e[0] < 0 || e[1] < 0 || e[2] < 0) return std::nullopt;
    return std::uint64_t(e[0]) + std::uint64_t(e[1]) + std::uint64_t(e[2]);
}

// Each time step is one column of the buffer, holding its x, then y, then z values.
void read_area(Call &c, std::int32_t diaref, std::string_view name, std::int32_t k1,
               std::int32_t k2, std::int32_t type, std::int32_t lbuf, void *buffer,
               std::int32_t *leng) {
    using namespace dd::agroup;
    auto o = open_object(c, diaref, name);
    if (!o) return;
    // A signal or group is read through an area base related to it. Any other object type is
    // refused.
    if (o->type() != AREA_BASE && o->type() != SIGNAL && o->type() != SIG_GROUP)
        return c.fail(wrong_object);
    if (o->status() != 0) return c.fail(barred);
    // A signal's area base is the last one related to it; all must be readable.
    std::optional<Object> ab = o->type() == AREA_BASE ? o : std::nullopt;
    if (!ab) {
        // A relation that names no object, or not an area base, is skipped. Each later area base
        // replaces the earlier one, and every one of them is checked for a barred status.
        for (std::size_t i = 0; i < oh::rel_count; ++i) {
            auto r = object_by_nr(o->sfid, o->h.relation(i));
            if (!r || r->type() != AREA_BASE) continue;
            if (r->status() != 0) return c.fail(barred);
            ab = r;
        }
        if (!ab) return c.fail(missing);
    }
    const auto utype = static_cast<std::uint32_t>(type);
    if (!xfer::user_type_accepted(utype)) return c.fail(bad_type);
    const Header &h = ab->h;
    // K1 and K2 count time steps here, not samples.
    const std::int32_t n_steps = h.get(areabase::n_steps);
    auto r = index_range(c, k1, k2, n_steps, range, Past::refuse);
    if (!r) return;
    const Stored s(h);
    auto size = step_size(h);
    if (!size) return c.fail(conversion);
    // The buffer must hold one whole step per column: with a step size of 30, LBUF is measured
    // against 30 values.
    if (!lbuf_holds(lbuf, utype, *size, s.size)) return c.fail(short_buffer);
    // Status words are fetched for all steps, but only the requested steps are tested. Only the
    // value step_barred bars a step; any other non-zero status still reads.
    auto words = status_words(h, 0, static_cast<std::uint64_t>(n_steps));
    if (!words) return c.fail(conversion);
    for (std::uint64_t k = 0; k < r->n; ++k)
        if (bytes::load_i16(*words + (r->first + k) * status_word_size) == step_barred)
            return c.fail(barred);
    // A step without values delivers nothing, which counts as a failed read.
    auto last = mul_add(r->first + r->n - 1, *size, 0);
    if (*size == 0 || !last || !samples(h, s.format, *last, *size, utype))
        return c.fail(conversion);
    // No lost flag is passed, so every failed step reports conversion.
    for (std::uint64_t k = 0; k < r->n; ++k)
        if (!move(h, s, (r->first + k) * *size, *size, utype,
                  column(buffer, k, lbuf, utype, s.size)))
            return c.fail(conversion);
    // LENG is the number of steps, not the value that delivered() would give.
    put(leng, r->n);
}

// ---- area base descriptions -----------------------------------------------------------

// sfr_baseorder's answer when neither a time base nor an area base is related.
constexpr int no_base = 99;

// Either output may be null and is then skipped. sizes takes 3 entries and units takes
// phys_unit_count entries.
void describe(const Header &ab, std::int32_t *sizes, std::int32_t *units) {
    if (sizes != nullptr) {
        sizes[0] = ab.get(areabase::size_x);
        sizes[1] = ab.get(areabase::size_y);
        sizes[2] = ab.get(areabase::size_z);
    }
    if (units != nullptr)
        for (std::size_t i = 0; i < areabase::phys_unit_count; ++i)
            units[i] = ab.get(areabase::phys_unit[i]);
}

void area_info(Call &c, std::int32_t diaref, std::string_view name, std::int32_t *sizes,
               std::int32_t *units, std::int32_t *dimindex) {
    using namespace dd::ainfo;
    auto o = open_object(c, diaref, name);
    if (!o) return;
    // An area base itself is refused as missing. Only signals and groups are described.
    if (o->type() != SIGNAL && o->type() != SIG_GROUP) return c.fail(missing);
    if (o->status() != 0) return c.fail(barred);
    bool found = false;
    // Every related area base is written out in turn, so the last one leaves its values in sizes
    // and units.
    for (std::size_t i = 0; i < oh::rel_count; ++i) {
        auto r = object_by_nr(o->sfid, o->h.relation(i));
        if (!r || r->type() != AREA_BASE) continue;
        describe(r->h, sizes, units); // the last related area base wins
        found = true;
    }
    // sfr_baseorder takes a terminated name, so the header's name is copied without its padding
    // into a buffer of max_name + 1 bytes.
    char nm[max_name + 1];
    copy_trimmed(nm, o->h.name());
    int st = 0;
    const int order = sfr_baseorder(&st, o->sfid, nm);
    // DIMINDEX keeps the caller's value when the order cannot be found or no base is related.
    if (st == status::ok && order != no_base) put(dimindex, order);
    // Without an area base, sizes and units are left untouched and the call only warns.
    if (!found) c.warn(no_area_base);
}

void area_info2(Call &c, std::int32_t diaref, std::string_view name, std::int32_t *nsteps,
                std::int32_t *sizes, std::int32_t *units, char *abname, std::size_t room,
                std::int32_t *count) {
    using namespace dd::ainfo2;
    auto o = open_object(c, diaref, name);
    if (!o) return;
    if (o->type() != AREA_BASE && o->type() != SIGNAL && o->type() != SIG_GROUP)
        return c.fail(missing);
    if (o->status() != 0) return c.fail(barred);
    // COUNT is zeroed first, so an area base described directly reports 0.
    put(count, 0);
    // An area base describes itself; a signal or group its first related one.
    std::optional<Object> ab;
    if (o->type() == AREA_BASE) {
        ab.emplace(*o);
    } else {
        // Every related area base is counted, but only the first one is described.
        std::int32_t related = 0;
        for (std::size_t i = 0; i < oh::rel_count; ++i) {
            auto r = object_by_nr(o->sfid, o->h.relation(i));
            if (!r || r->type() != AREA_BASE) continue;
            if (related++ == 0) ab.emplace(*r);
        }
        put(count, related);
    }
    // With no area base, NSTEPS, sizes, units and the name stay as the caller passed them.
    if (!ab) return c.warn(no_area_base);
    put(nsteps, ab->h.get(areabase::n_steps));
    describe(ab->h, sizes, units);
    // The name is written into at most `room` bytes.
    put_name8(abname, room, ab->h.name());
}

// ---- case of names ---------------------------------------------------------------------

void change_case(char *s, std::int64_t n, bool upper) {
    // Only ASCII letters change. A count of zero or less changes nothing.
    if (s == nullptr) return;
    for (std::int64_t i = 0; i < n; ++i) {
        char &ch = s[i];
        if (upper && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        if (!upper && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
}

} // namespace
} // namespace sfkit::read

using namespace sfkit;
using namespace sfkit::read;

extern "C" {

// The underscore entry points take every argument by pointer plus a trailing hidden name length.
// arg() reads each value, and text::fortran uses the length for the name.
SFKIT_API int ddsignal_(int *error, int *diaref, const char *name, int *k1, int *k2, int *type,
                        int *lbuf, void *buffer, int *leng, int name_l) {
    return run(error, dd::Signal, dd::signal::conversion, [&](Call &c) {
        read_signal(c, arg(diaref), text::fortran(name, name_l), arg(k1), arg(k2), arg(type),
                    arg(lbuf), buffer, leng);
    });
}
// The C entry points take values and a terminated name.
SFKIT_API int ddsignal(int *error, int diaref, const char *name, int k1, int k2, int type, int lbuf,
                       void *buffer, int *leng) {
    return run(error, dd::Signal, dd::signal::conversion, [&](Call &c) {
        read_signal(c, diaref, text::cstr(name), k1, k2, type, lbuf, buffer, leng);
    });
}

SFKIT_API int ddsgroup_(int *error, int *diaref, const char *name, int *k1, int *k2, int *type,
                        int *lbuf, void *buffer, int *leng, int name_l) {
    return run(error, dd::Sgroup, dd::sgroup::conversion, [&](Call &c) {
        read_group(c, arg(diaref), text::fortran(name, name_l), arg(k1), arg(k2), arg(type),
                   arg(lbuf), buffer, leng);
    });
}
SFKIT_API int ddsgroup(int *error, int diaref, const char *name, int k1, int k2, int type, int lbuf,
                       void *buffer, int *leng) {
    return run(error, dd::Sgroup, dd::sgroup::conversion, [&](Call &c) {
        read_group(c, diaref, text::cstr(name), k1, k2, type, lbuf, buffer, leng);
    });
}

SFKIT_API int ddxtrsignal_(int *error, int *diaref, const char *name, int *k1, int *k2,
                           const int *indices, int *type, int *lbuf, void *buffer, int *leng,
                           int name_l) {
    return run(error, dd::Xtrsignal, dd::xtrsignal::conversion, [&](Call &c) {
        read_group_signal(c, arg(diaref), text::fortran(name, name_l), arg(k1), arg(k2), indices,
                          arg(type), arg(lbuf), buffer, leng);
    });
}
SFKIT_API int ddxtrsignal(int *error, int diaref, const char *name, int k1, int k2,
                          const int *indices, int type, int lbuf, void *buffer, int *leng) {
    return run(error, dd::Xtrsignal, dd::xtrsignal::conversion, [&](Call &c) {
        read_group_signal(c, diaref, text::cstr(name), k1, k2, indices, type, lbuf, buffer, leng);
    });
}

SFKIT_API int ddagroup_(int *error, int *diaref, const char *name, int *k1, int *k2, int *type,
                        int *lbuf, void *buffer, int *leng, int name_l) {
    return run(error, dd::Agroup, dd::agroup::conversion, [&](Call &c) {
        read_area(c, arg(diaref), text::fortran(name, name_l), arg(k1), arg(k2), arg(type),
                  arg(lbuf), buffer, leng);
    });
}
SFKIT_API int ddagroup(int *error, int diaref, const char *name, int k1, int k2, int type, int lbuf,
                       void *buffer, int *leng) {
    return run(error, dd::Agroup, dd::agroup::conversion, [&](Call &c) {
        read_area(c, diaref, text::cstr(name), k1, k2, type, lbuf, buffer, leng);
    });
}

SFKIT_API int ddainfo_(int *error, int *diaref, const char *name, int *sizes, int *units,
                       int *dimindex, int name_l) {
    return run(error, dd::Ainfo, dd::ainfo::missing, [&](Call &c) {
        area_info(c, arg(diaref), text::fortran(name, name_l), sizes, units, dimindex);
    });
}
SFKIT_API int ddainfo(int *error, int diaref, const char *name, int *sizes, int *units,
                      int *dimindex) {
    return run(error, dd::Ainfo, dd::ainfo::missing,
               [&](Call &c) { area_info(c, diaref, text::cstr(name), sizes, units, dimindex); });
}

SFKIT_API int ddainfo2_(int *error, int *diaref, const char *name, int *nsteps, int *sizes,
                        int *units, char *abname, int *count, int name_l, int abname_l) {
    return run(error, dd::Ainfo2, dd::ainfo2::missing, [&](Call &c) {
        // A negative hidden length for ABNAME leaves no room for the name.
        area_info2(c, arg(diaref), text::fortran(name, name_l), nsteps, sizes, units, abname,
                   abname_l > 0 ? static_cast<std::size_t>(abname_l) : 0, count);
    });
}
SFKIT_API int ddainfo2(int *error, int diaref, const char *name, int *nsteps, int *sizes,
                       int *units, char *abname, int *count) {
    return run(error, dd::Ainfo2, dd::ainfo2::missing, [&](Call &c) {
        // The C caller's ABNAME is taken to hold max_name + 1 bytes.
        area_info2(c, diaref, text::cstr(name), nsteps, sizes, units, abname, max_name + 1, count);
    });
}

SFKIT_API void dd_UpperCase_(char *string, int *length, int string_l) {
    // The count is clamped to the hidden Fortran length of the string, so LENGTH cannot walk past
    // it.
    change_case(string, std::min<std::int64_t>(arg(length), string_l), true);
}
SFKIT_API void dd_UpperCase(char *string, int length) {
    // The C version trusts LENGTH as given.
    change_case(string, length, true);
}
SFKIT_API void dd_LowerCase_(char *string, int *length, int string_l) {
    change_case(string, std::min<std::int64_t>(arg(length), string_l), false);
}
SFKIT_API void dd_LowerCase(char *string, int length) {
    change_case(string, length, false);
}

} // extern "C"
