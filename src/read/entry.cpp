// The shared steps of the dd entry points.
#include "read/entry.hpp"

#include "common/fileio.hpp"
#include "common/text.hpp"
#include "container/guard.hpp"
#include "container/params.hpp"
#include "container/populate.hpp"
#include "container/table.hpp"
#include "container/xfer.hpp"
#include "errors/report.hpp"
#include "read/calshot.hpp"
#include "site/paths.hpp"

#include <sfkit/errors.h>
#include <sfkit/read.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <unistd.h>
#include <mutex>
#include <cstring>

namespace sfkit::read {

namespace fmt = sfkit::container;

std::uint8_t lost_file_error(std::uint8_t routine) {
    struct Row {
        std::uint8_t routine, number;
    };
    using namespace err::dd;
    static constexpr Row rows[] = {
        {Open, open::read_failed},          {Close, close::calibration},
        {Tbase, tbase::read_failed},        {Signal, signal::read_failed},
        {Sgroup, sgroup::read_failed},      {Xtrsignal, xtrsignal::read_failed},
        {Objdata, objdata::unreadable},     {Uprot, uprot::unreadable},
        {Event, event::unreadable},         {Csgnl, csgnl::failed_get_data},
        {Csgrp, csgrp::failed_get_data},    {Cxsig, cxsig::failed_get_data},
        {Ccsgnl, ccsgnl::failed_get_data},  {Ccsgrp, ccsgrp::failed_get_data},
        {Ccxsig, ccxsig::failed_get_data},  {Getsig, getsig::diaref_illegal},
        {Getsgr, getsgr::diaref_illegal},   {Dgetsig, dgetsig::diaref_illegal},
        {Dgetsgr, dgetsgr::diaref_illegal}, {Agroup, agroup::read_failed},
        {Getkyr, getkyr::bad_handle},       {Flist, flist::incomplete},
        {Qget, qget::unreadable},
    };
    for (const Row &r : rows)
        if (r.routine == routine) return r.number;
    return 1;
}

descr::diag_descr *slot_of(Call &c, std::int32_t diaref, std::uint8_t number,
                           descr::Access access) {
    descr::diag_descr *d = descr::lookup(diaref, access);
    const fmt::sfrwio *s = d != nullptr ? fmt::open_slot(d->sfid) : nullptr;
    if (s == nullptr) {
        c.fail(number);
        return nullptr;
    }
    if (s->lost) container::note_lost();
    return d;
}

std::optional<int> sfid_of(Call &c, std::int32_t diaref, std::uint8_t number) {
    const descr::diag_descr *d = slot_of(c, diaref, number);
    if (d == nullptr) return std::nullopt;
    return d->sfid;
}

std::optional<Name> object_name(Call &c, std::string_view given, std::uint8_t number, Case how) {
    if (given.empty() || given.size() > max_name) {
        c.fail(number);
        return std::nullopt;
    }
    Name n;
    xfer::to_cstring(given.data(), given.size(), n.text, sizeof n.text);
    if (how == Case::upper) {
        const std::string up = paths::upper(n.view());
        std::memcpy(n.text, up.data(), up.size());
    }
    return n;
}

std::optional<Object> find_object(Call &c, int sfid, const Name &name, std::uint8_t number,
                                  std::optional<std::uint16_t> type) {
    auto h = container::header_by_name(sfid, name.view());
    if (!h || (type && h->type() != *type)) {
        c.fail(number);
        return std::nullopt;
    }
    return Object{sfid, *h};
}

std::optional<Object> open_object(Call &c, std::int32_t diaref, std::string_view given,
                                  Opening numbers) {
    auto sfid = sfid_of(c, diaref, numbers.diaref);
    if (!sfid) return std::nullopt;
    auto name = object_name(c, given, numbers.name);
    if (!name) return std::nullopt;
    return find_object(c, *sfid, *name, numbers.missing);
}

std::string_view Object::name() const {
    return text::trim_right(h.name());
}

std::optional<Object> object_by_nr(int sfid, unsigned nr) {
    if (nr == fmt::oh::no_relation) return std::nullopt;
    auto h = container::header_by_nr(sfid, nr);
    if (!h) return std::nullopt;
    return Object{sfid, *h};
}

std::optional<Object> first_related(const Object &o, std::uint16_t type) {
    for (std::size_t i = 0; i < fmt::oh::rel_count; ++i) {
        auto r = object_by_nr(o.sfid, o.h.relation(i));
        if (r && r->type() == type) return r;
    }
    return std::nullopt;
}

std::optional<Object> first_related(const Object &o, std::initializer_list<std::uint16_t> types) {
    for (std::size_t i = 0; i < fmt::oh::rel_count; ++i) {
        auto r = object_by_nr(o.sfid, o.h.relation(i));
        if (r && std::find(types.begin(), types.end(), r->type()) != types.end()) return r;
    }
    return std::nullopt;
}

std::optional<Object> local_timer(Call &c, const Object &o) {
    // DDevent's numbers, which every routine that reads timer records shares.
    using namespace err::dd::event;
    static_assert(no_timebase == err::dd::uprot::no_timebase &&
                  no_timer == err::dd::uprot::no_timer &&
                  wrong_type == err::dd::uprot::wrong_type && barred == err::dd::uprot::barred);
    std::optional<Object> timer;
    switch (o.type()) {
    case fmt::LOC_TIMER:
        timer = o;
        break;
    case fmt::TIME_BASE:
        timer = first_related(o, fmt::LOC_TIMER);
        break;
    case fmt::SIGNAL:
    case fmt::SIG_GROUP: {
        auto tb = first_related(o, fmt::TIME_BASE);
        if (!tb) {
            c.fail(no_timebase);
            return std::nullopt;
        }
        timer = first_related(*tb, fmt::LOC_TIMER);
        break;
    }
    default:
        c.fail(wrong_type);
        return std::nullopt;
    }
    if (!timer) {
        c.fail(no_timer);
        return std::nullopt;
    }
    if (timer->status() != 0) {
        c.fail(barred);
        return std::nullopt;
    }
    return timer;
}

void log_code(std::int32_t code, const char *label) {
    if (code == 0) return;
    // Unit 1 appends to the error file; ctrl 3 prints every severity.
    const int unit = 1, ctrl = 3;
    xxerrprt_(&unit, nullptr, &code, &ctrl, label, 0, static_cast<int>(std::strlen(label)));
}

CalibrationShot calibration_shot(descr::diag_descr &d, std::string_view set) {
    // Reads of one handle share its slot; the calibration shotfile it keeps
    // is found and opened by one of them at a time.
    static std::mutex turns;
    std::lock_guard turn(turns);
    if (d.ec.diaref != 0) return {CalibrationShot::opened, d.ec.diaref, 0};
    if (d.ec.shot == 0) {
        std::int32_t lerr = 0;
        if (ddgetec(&lerr, d, d.sfid, set) != 0)
            return {lerr != 0 ? CalibrationShot::no_diagname : CalibrationShot::not_found, 0, lerr};
    }
    std::int32_t e = 0;
    int shot = d.ec.shot, edition = d.ec.ed, ref = 0;
    char time[descr::time_text_len + 1] = {};
    ddopen_(&e, d.ec.exp, d.ec.diag, &shot, &edition, &ref, time,
            static_cast<int>(std::strlen(d.ec.exp)), static_cast<int>(std::strlen(d.ec.diag)),
            static_cast<int>(sizeof time));
    if (e != 0 && xxsev(e)) return {CalibrationShot::open_failed, 0, e};
    d.ec.diaref = ref;
    d.ec.ed = edition;
    return {CalibrationShot::opened, ref, 0};
}

void put_name8(char *out, std::size_t room, std::string_view stored) {
    if (out == nullptr) return;
    const std::size_t n = std::min({room, stored.size(), max_name});
    std::memcpy(out, stored.data(), n);
    if (room > max_name) out[max_name] = '\0';
}

std::optional<std::uint64_t> mul_add(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    std::uint64_t r;
    if (__builtin_mul_overflow(a, b, &r) || __builtin_add_overflow(r, c, &r)) return std::nullopt;
    return r;
}

std::optional<Range> index_range(Call &c, std::int64_t k1, std::int64_t k2, std::int64_t extent,
                                 std::uint8_t number, Past past) {
    if (k1 < 1 || k2 < 1 || k1 > k2 || k1 > extent || (past == Past::refuse && k2 > extent)) {
        c.fail(number);
        return std::nullopt;
    }
    const auto first = static_cast<std::uint64_t>(k1 - 1);
    const auto asked = static_cast<std::uint64_t>(k2 - k1) + 1;
    const auto n = static_cast<std::uint64_t>(std::min(k2, extent) - k1) + 1;
    return Range{first, asked, n};
}

std::uint64_t lbuf_unit(std::uint32_t type, std::uint32_t stored) {
    if (type == xfer::user::raw) return stored;
    if (type == xfer::user::chars) return 1;
    return xfer::user_size(type);
}

bool lbuf_holds(std::int64_t lbuf, std::uint32_t type, std::uint64_t n, std::uint32_t stored) {
    if (lbuf < 0) return false;
    const std::uint64_t need = type == xfer::user::chars ? n * stored : n;
    return static_cast<std::uint64_t>(lbuf) >= need;
}

std::int64_t delivered(std::uint32_t type, std::uint64_t n, std::uint32_t stored) {
    return static_cast<std::int64_t>(type == xfer::user::chars ? n * stored : n);
}

bool within_area(const Header &h, std::uint32_t format, std::uint64_t end) {
    const std::uint64_t stored = fmt::element_length(format);
    if (stored == 0 || h.length() < 0) return false;
    // end * stored cannot overflow: end counts elements of a 32-bit length's worth.
    return end <= static_cast<std::uint64_t>(h.length()) / stored;
}

void note_inconsistent(const char *routine, const Object &o, std::uint64_t claimed,
                       std::uint64_t size) {
    err::log(text::format("%s: object header of %.*s inconsistent: %llu samples of %llu bytes "
                          "claimed, data area of %d bytes\n",
                          routine, static_cast<int>(o.name().size()), o.name().data(),
                          static_cast<unsigned long long>(claimed),
                          static_cast<unsigned long long>(size), o.h.length()));
}

bool area_holds(const char *routine, const Object &o, std::uint64_t claimed) {
    // The data format sits at the same place in every header that has one.
    const std::uint64_t stored = fmt::element_length(o.h.get(fmt::signal::data_format));
    std::uint64_t bytes = 0;
    const bool holds = stored != 0 && !__builtin_mul_overflow(claimed, stored, &bytes) &&
                       o.h.length() >= 0 && bytes <= static_cast<std::uint64_t>(o.h.length()) &&
                       o.h.data(0, bytes).has_value();
    if (!holds) note_inconsistent(routine, o, claimed, stored);
    return holds;
}

std::optional<const unsigned char *> samples(const Header &h, std::uint32_t format,
                                             std::uint64_t first, std::uint64_t n,
                                             std::uint32_t usertype) {
    const std::uint64_t stored = fmt::element_length(format);
    if (stored == 0 || first > UINT32_MAX || n > UINT32_MAX || !within_area(h, format, first + n))
        return std::nullopt;
    const std::uint64_t count = usertype == xfer::user::raw ? n * stored : n;
    auto span = h.data(first * stored, fmt::transfer_extent(format, usertype, count));
    if (!span) return std::nullopt;
    return span->data();
}

namespace {

// Large plain reads of a mapped file of moderate size go through its
// descriptor: pieces of the file go into a small buffer that stays in the
// processor's cache and are converted from there, so the mapping's pages
// are never faulted in and a file cut short shows as a short read (the
// routine's read error, as a vanished page). Mapping pages costs little where
// the file lies in the page cache in large pieces and several times the
// copy where it came into the cache in small ones (copied or fetched, then
// read back: a whole read of 16 MiB measured 0.2 of open/pread/close mapped,
// 0.58 through the descriptor; 0.55-0.8 in every state, against 1.0-1.2
// mapped at best), and nothing tells the two apart beforehand; reads through
// the descriptor also never wait for other threads' mappings. A file larger
// than 128 MiB read back lies in large enough pieces that the mapping wins
// (and a channel of a large group read again finds its pages mapped).
// Only for conversions that are plain byte reversals, which cannot fail
// part-way.
constexpr std::uint64_t through_min_bytes = std::uint64_t{1} << 20;
constexpr std::uint64_t through_max_file_bytes = std::uint64_t{128} << 20;
constexpr std::size_t through_piece = std::size_t{256} << 10;

bool plain_reversal(std::uint32_t format, std::uint32_t usertype) {
    const std::uint32_t base = xfer::base_format(format);
    return (base == fmt::IEEE_FLOAT && usertype == xfer::user::float32) ||
           (base == fmt::IEEE_DOUBLE && usertype == xfer::user::float64);
}

// false with `lost` set when the file ends early or cannot be read.
bool read_through(std::uint32_t format, std::uint32_t usertype, unsigned char *out,
                  std::uint64_t offset, std::uint64_t bytes, std::uint64_t stored, int fd,
                  bool *lost) {
    thread_local std::unique_ptr<unsigned char[]> buffer;
    if (!buffer) buffer.reset(new (std::nothrow) unsigned char[through_piece]);
    if (!buffer) return false;
    const std::uint64_t out_per = xfer::user_size(usertype);
    while (bytes != 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, through_piece));
        if (fileio::pread_all(fd, buffer.get(), want, static_cast<off_t>(offset)) != 0) {
            if (lost != nullptr) *lost = true;
            return false;
        }
        const std::uint64_t k = want / stored;
        if (xfer::transfer(format, usertype, out, static_cast<std::uint32_t>(k), buffer.get(), 0) !=
            xfer::done)
            return false;
        out += k * out_per;
        offset += want;
        bytes -= want;
    }
    return true;
}

} // namespace

bool transfer(std::uint32_t format, std::uint32_t usertype, void *dest, const unsigned char *src,
              std::uint64_t n, bool *lost, StoredAt from) {
    const bool mapped = from.mapped;
    const std::uint64_t stored = fmt::element_length(format);
    if (stored == 0) return false;
    // The transfer counts in 32 bits. Elements (and strings) always fit, so
    // every other type goes in one call: a checked conversion that fails then
    // leaves the whole buffer untouched. Raw bytes (user type 0) are counted
    // in bytes and may not fit; they go in pieces of 2^25 elements of at most
    // 72 stored bytes, and a raw copy never fails part-way.
    if (n > UINT32_MAX) return false;
    // The stored bytes are brought into the mapping in one step: a transfer
    // faulting them in page by page costs several times the copy. Pages that
    // cannot be read (the file cut short under the mapping, an I/O error) are
    // a lost read already here. A file read whole into a copy has them all.
    const std::uint64_t extent =
        fmt::transfer_extent(format, usertype, usertype == xfer::user::raw ? n * stored : n);
    if (lost != nullptr) *lost = false;
    if (mapped && from.fd >= 0 && from.base != nullptr && src >= from.base &&
        extent >= through_min_bytes && from.size <= through_max_file_bytes &&
        extent == n * stored && plain_reversal(format, usertype)) {
        return read_through(format, usertype, static_cast<unsigned char *>(dest),
                            static_cast<std::uint64_t>(src - from.base), extent, stored, from.fd,
                            lost);
    }
    if (mapped && extent >= container::populate_min_bytes &&
        !container::populate(src, static_cast<std::size_t>(extent), container::Access::read)) {
        if (lost != nullptr) *lost = true;
        return false;
    }
    const std::uint64_t piece =
        usertype == xfer::user::raw ? std::uint64_t{1} << 25 : std::max<std::uint64_t>(n, 1);
    const std::uint64_t out_unit = lbuf_unit(usertype, static_cast<std::uint32_t>(stored));
    const std::uint64_t out_per = usertype == xfer::user::chars ? stored : out_unit;
    auto *out = static_cast<unsigned char *>(dest);
    bool refused = false;
    // The file may have been cut short by another process since it was
    // mapped: its vanished pages end the copy as a lost read, not the program.
    const bool read = container::guarded([&] {
        do {
            const std::uint64_t k = std::min(n, piece);
            const std::uint64_t count = usertype == xfer::user::raw ? k * stored : k;
            if (xfer::transfer(format, usertype, out, static_cast<std::uint32_t>(count), src, 0) !=
                xfer::done) {
                refused = true;
                return;
            }
            src += k * stored;
            out += k * out_per;
            n -= k;
        } while (n != 0);
    });
    if (lost != nullptr) *lost = !read;
    return read && !refused;
}

std::optional<const unsigned char *> records(const Header &h, std::uint64_t count,
                                             std::size_t size) {
    if (h.length() < 0 || count * size > static_cast<std::uint64_t>(h.length()))
        return std::nullopt;
    auto span = h.data(0, count * size);
    if (!span) return std::nullopt;
    return span->data();
}

std::optional<std::span<unsigned char>> words_at(const Header &h, std::uint64_t at,
                                                 std::uint64_t count) {
    if (count > UINT32_MAX) return std::nullopt;
    return h.data(at, count * fmt::status_word_size);
}

std::optional<const unsigned char *> status_words(const Header &h, std::uint64_t first,
                                                  std::uint64_t count) {
    if (h.length() < 0 || first > UINT32_MAX) return std::nullopt;
    auto span =
        words_at(h, static_cast<std::uint64_t>(h.length()) + first * fmt::status_word_size, count);
    if (!span) return std::nullopt;
    return span->data();
}

} // namespace sfkit::read
