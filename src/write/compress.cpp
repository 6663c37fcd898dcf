// Compaction of a shotfile being closed: the data areas of the objects listed
// in "SIGNALS " are packed one behind the other from the start of the data
// part, each cut to what it holds, unwritten ones dropped. The whole plan is
// checked against the image before the first byte moves: a file it does not
// fit is left exactly as it was. It works on the writer's image only; the
// close cuts the file to the new end (see write_out in close.cpp for why a
// work edition is cut in place and an unversioned file is not).
#include "common/bytes.hpp"
#include "common/text.hpp"
#include "container/format.hpp"
#include "container/lookup.hpp"
#include "errors/holds.hpp"
#include "errors/report.hpp"
#include "write/entry.hpp"

#include <sfkit/write.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace sfkit::write {

namespace {

namespace fmt = sfkit::container;

constexpr const char *label = "wwcompress";
constexpr const char *signals_list = "SIGNALS ";
constexpr int no_handle = 1, failed = 15;
// Bytes kept per record of an SF_LIST, as files compacted so far keep them
// (the records themselves are 44 bytes).
constexpr std::uint64_t sflist_kept_per_record = 46;
constexpr std::int16_t unwritten = -1, fixed_by_compaction = 1;
// Kinds of time base whose stored length follows from their header.
constexpr std::uint16_t tb_datablock = 2, tb_condensed = 5;
constexpr std::uint64_t saturated = UINT64_MAX;

// a * b, or `saturated` when it does not fit.
std::uint64_t times(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > saturated / a) return saturated;
    return a * b;
}

// A stored count; nothing when it is negative (a malformed header).
std::optional<std::uint64_t> count(std::int64_t v) {
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
}

// One listed object that keeps data: where it is, what of it stays and where
// that goes.
struct Move {
    sig_address_cmp rec{};
    fmt::Header h;
    std::uint64_t keep = 0;  // data bytes kept
    std::uint64_t words = 0; // bytes of status words behind the old area
    std::uint64_t dest = 0;
    std::uint64_t source_end() const { return std::uint64_t{rec.address} + rec.length + words; }
    bool empty() const { return rec.length == 0 && words == 0; }
    std::uint64_t dest_end() const { return dest + keep + words; }
};

// Status words behind the data area of a group (one per signal) or an area
// base (one per time step); nothing when the count is malformed.
std::optional<std::uint64_t> status_word_bytes(const fmt::Header &h) {
    std::optional<std::uint64_t> n;
    switch (h.type()) {
    case fmt::SIG_GROUP: {
        auto i2 = count(h.get(fmt::signal::index_2)), i3 = count(h.get(fmt::signal::index_3)),
             i4 = count(h.get(fmt::signal::index_4));
        if (!i2 || !i3 || !i4) return std::nullopt;
        n = times(times(*i2, *i3), *i4);
        break;
    }
    case fmt::AREA_BASE:
        n = count(h.get(fmt::areabase::n_steps));
        if (!n) return std::nullopt;
        break;
    default:
        return 0;
    }
    return times(*n, fmt::status_word_size);
}

// The data bytes an object keeps, never more than its current length.
std::uint64_t kept_bytes(const fmt::Header &h, std::uint64_t length) {
    const std::uint64_t elem = element_length(h);
    std::optional<std::uint64_t> keep;
    switch (h.type()) {
    case fmt::SIGNAL:
        if (auto i1 = count(h.get(fmt::signal::index_1)); i1 && elem != 0) keep = times(elem, *i1);
        break;
    case fmt::SIG_GROUP: {
        auto i1 = count(h.get(fmt::signal::index_1)), i2 = count(h.get(fmt::signal::index_2)),
             i3 = count(h.get(fmt::signal::index_3)), i4 = count(h.get(fmt::signal::index_4));
        if (i1 && i2 && i3 && i4 && elem != 0)
            keep = times(times(elem, *i1), times(times(*i2, *i3), *i4));
        break;
    }
    case fmt::TIME_BASE: {
        const std::uint16_t kind = h.get(fmt::timebase::timebase_type);
        if (kind == tb_datablock) {
            if (auto n = count(h.get(fmt::timebase::n_steps)); n && elem != 0)
                keep = times(elem, *n);
        } else if (kind == tb_condensed) {
            keep = times(h.get(fmt::timebase::burstcount), fmt::ctbrec::size);
        }
        break;
    }
    case fmt::SF_LIST:
        keep = times(h.get(fmt::sflist::items), sflist_kept_per_record);
        break;
    case fmt::AREA_BASE: {
        auto x = count(h.get(fmt::areabase::size_x)), y = count(h.get(fmt::areabase::size_y)),
             z = count(h.get(fmt::areabase::size_z)), n = count(h.get(fmt::areabase::n_steps));
        if (x && y && z && n && elem != 0) keep = times(times(*x + *y + *z, *n), elem);
        break;
    }
    default:
        break;
    }
    // A length that cannot be worked out keeps what is there.
    return std::min(keep.value_or(length), length);
}

std::string name_of(const fmt::Header &h) {
    return std::string(text::trim_right(text::until_nul(h.name())));
}

// Refuses the compaction: one line in the log, the image untouched.
int refuse(const std::string &line) {
    err::log(line);
    return failed;
}

std::uint64_t round_up(std::uint64_t v, std::uint64_t unit) {
    return (v + unit - 1) / unit * unit;
}

// What the compaction works on: the listed objects that keep data, in the
// order they are moved, and those listed without ever being written.
struct Plan {
    std::vector<std::uint16_t> numbers; // as "SIGNALS " lists them
    std::vector<bool> listed;           // by object number
    std::vector<Move> moves;
    std::vector<fmt::Header> unwritten_listed;
};

// Where the data part starts (`start`), and what to move: the object
// numbers of the list read into `p`. 0 or `failed` (refused).
int read_list(const diag_descr &slot, Plan &p, std::uint64_t *start) {
    const int sfid = slot.sfid;
    auto diag = container::header_by_name(sfid, slot.diag);
    if (!diag)
        return refuse(text::format("%s: DIAGNOSTIC object %s not found \n", label, slot.diag));
    auto list = container::header_by_name(sfid, signals_list);
    const unsigned items = list ? list->get(fmt::list::items) : 0;
    if (items == 0) return refuse(text::format("%s: has no items \n", label));
    *start = static_cast<std::uint64_t>(std::max(0, diag->address()));

    try {
        p.numbers.reserve(items);
    } catch (const std::bad_alloc &) {
        return refuse(text::format("%s: %s: failed to malloc\n", label, signals_list));
    }
    try {
        p.moves.reserve(items);
    } catch (const std::bad_alloc &) {
        return refuse(text::format("%s: %s: failed to malloc for qsort\n", label, signals_list));
    }
    auto contents = list->data(0, std::uint64_t{items} * sizeof(std::uint16_t));
    if (!contents || list->length() < 0 ||
        static_cast<std::uint64_t>(list->length()) < contents->size())
        return refuse(
            text::format("%s: failed to read contents of %s-List\n", label, signals_list));
    for (unsigned i = 0; i < items; ++i)
        p.numbers.push_back(bytes::load_u16(contents->data() + 2 * i));
    return 0;
}

// Every listed number an object of its own, listed once, its data inside the
// file; the moves in address order. 0 or `failed`.
int gather_moves(int sfid, unsigned objects, Plan &p) {
    p.listed.assign(objects, false);
    for (std::uint16_t nr : p.numbers) {
        auto h = nr == 0 ? std::nullopt : container::header_by_nr(sfid, nr);
        if (!h)
            return refuse(text::format("%s: %s-List names object number %u, no object of the "
                                       "file\n",
                                       label, signals_list, static_cast<unsigned>(nr)));
        if (p.listed[nr])
            return refuse(text::format("%s: object %s is listed twice in %s-List\n", label,
                                       name_of(*h).c_str(), signals_list));
        p.listed[nr] = true;
        if (h->get(fmt::oh::status) == unwritten) {
            p.unwritten_listed.push_back(*h);
            continue;
        }
        const auto words = status_word_bytes(*h);
        if (h->address() < 0 || h->length() < 0 || !words || !h->data(0, h->length()) ||
            !h->data(static_cast<std::uint64_t>(h->length()), *words))
            return refuse(text::format("%s: data of object %s lie outside the file\n", label,
                                       name_of(*h).c_str()));
        Move m{.h = *h};
        text::copy_cstr(m.rec.name, sizeof m.rec.name, name_of(*h));
        m.rec.address = static_cast<std::uint32_t>(h->address());
        m.rec.length = static_cast<std::uint32_t>(h->length());
        m.keep = kept_bytes(*h, m.rec.length);
        m.words = *words;
        p.moves.push_back(m);
    }

    std::sort(p.moves.begin(), p.moves.end(), [](const Move &a, const Move &b) {
        return wwcompress_compare_addrs(&a.rec, &b.rec) < 0;
    });
    return 0;
}

// The plan: each move's destination from `start` on, at `align`. Sources are
// in address order, so the first later source that is not empty is the one
// each step must leave alone: no two listed areas share bytes, and nothing
// still to be moved is overwritten before its turn. 0 with the new end of the
// data in `end`, or `failed`.
int place_moves(std::vector<Move> &moves, std::uint64_t start, std::uint64_t align,
                std::uint64_t image, std::uint64_t *end) {
    std::vector<std::uint64_t> next_start(moves.size(), saturated);
    for (std::size_t k = moves.size(); k-- > 0;) {
        next_start[k] = k + 1 < moves.size() ? next_start[k + 1] : saturated;
        if (k + 1 < moves.size() && !moves[k + 1].empty()) next_start[k] = moves[k + 1].rec.address;
    }
    std::uint64_t w = start;
    for (std::size_t k = 0; k < moves.size(); ++k) {
        Move &m = moves[k];
        m.dest = w;
        w = round_up(w + m.keep + m.words, align);
        if (!m.empty() && m.source_end() > next_start[k])
            return refuse(text::format("%s: object %s shares data with the next object\n", label,
                                       m.rec.name));
        if (m.dest_end() > m.dest && m.dest_end() > next_start[k])
            return refuse(text::format("%s: moving object %s would overwrite the next object\n",
                                       label, m.rec.name));
    }
    if (w > image || w > UINT32_MAX)
        return refuse(text::format("%s: compacted data would end beyond the file\n", label));
    *end = w;
    return 0;
}

// Objects not listed keep their place: nothing of theirs may be overwritten
// or fall beyond the new end. The new places lie in address order, one
// behind the other. 0 or `failed`.
int check_unlisted(int sfid, const Plan &p, std::uint64_t end, std::uint64_t image) {
    const auto objects = static_cast<unsigned>(p.listed.size());
    for (unsigned nr = 1; nr < objects; ++nr) {
        if (p.listed[nr]) continue;
        auto h = container::header_by_nr(sfid, nr);
        if (!h || h->get(fmt::oh::status) == unwritten || h->length() <= 0) continue;
        const std::uint64_t a = static_cast<std::uint32_t>(h->address());
        const std::uint64_t a_end =
            a + static_cast<std::uint64_t>(h->length()) + status_word_bytes(*h).value_or(0);
        auto first = std::partition_point(p.moves.begin(), p.moves.end(),
                                          [&](const Move &m) { return m.dest_end() <= a; });
        while (first != p.moves.end() && first->dest_end() == first->dest) ++first;
        const bool overwritten = first != p.moves.end() && first->dest < a_end;
        if (overwritten || (a_end > end && a < image))
            return refuse(text::format("%s: object %s is not in %s-List and would be "
                                       "overwritten\n",
                                       label, name_of(*h).c_str(), signals_list));
    }
    return 0;
}

// The moves, on the image at `base`, and the headers that name the new
// places. 0 or `failed` (before anything moved).
int apply_moves(unsigned char *base, const Plan &p) {
    std::vector<unsigned char> words;
    try {
        std::uint64_t most = 0;
        for (const Move &m : p.moves) most = std::max(most, m.words);
        words.resize(most);
    } catch (const std::bad_alloc &) {
        return refuse(text::format("%s: %s: failed to malloc\n", label, signals_list));
    }
    for (const fmt::Header &h : p.unwritten_listed) {
        h.set(fmt::oh::address, 0);
        h.set(fmt::oh::length, 0);
    }
    for (const Move &m : p.moves) {
        const std::uint64_t old_words = std::uint64_t{m.rec.address} + m.rec.length;
        if (m.words != 0) std::memcpy(words.data(), base + old_words, m.words);
        if (m.keep != 0) std::memmove(base + m.dest, base + m.rec.address, m.keep);
        if (m.words != 0) std::memcpy(base + m.dest + m.keep, words.data(), m.words);
        m.h.set(fmt::oh::address, static_cast<std::int32_t>(m.dest));
        m.h.set(fmt::oh::length, static_cast<std::int32_t>(m.keep));
        if (m.h.type() == fmt::SF_LIST)
            m.h.set(fmt::oh::status, static_cast<std::int16_t>(fixed_by_compaction));
    }
    return 0;
}

int compact(diag_descr &slot) {
    const int sfid = slot.sfid;
    fmt::sfrwio &io = *fmt::open_slot(sfid);
    const std::uint64_t image = io.final_length;
    const std::uint64_t align = io.align > 0 ? static_cast<std::uint64_t>(io.align) : 8;

    Plan p;
    std::uint64_t start = 0;
    if (int rc = read_list(slot, p, &start); rc != 0) return rc;
    if (int rc = gather_moves(sfid, static_cast<unsigned>(std::max(0, io.num_objs)), p); rc != 0)
        return rc;
    std::uint64_t end = 0;
    if (int rc = place_moves(p.moves, start, align, image, &end); rc != 0) return rc;
    if (int rc = check_unlisted(sfid, p, end, image); rc != 0) return rc;
    if (int rc = apply_moves(io.oh_voidp, p); rc != 0) return rc;
    slot.ra_next = static_cast<std::uint32_t>(end);
    return 0;
}

} // namespace

} // namespace sfkit::write

using namespace sfkit;
using namespace sfkit::write;

extern "C" {

SFKIT_API int wwcompr_sf(int diaref) {
    err::HoldScope scope;
    diag_descr *slot = descr::lookup(diaref, descr::Access::exclusive);
    if (slot == nullptr || !may_write(Handle{slot, slot->sfid})) return no_handle;
    try {
        return compact(*slot);
    } catch (...) {
        err::log(text::format("%s: %s: failed to malloc\n", label, signals_list));
        return failed;
    }
}

SFKIT_API int wwcompress_compare_addrs(const void *a, const void *b) {
    const auto *x = static_cast<const sig_address_cmp *>(a);
    const auto *y = static_cast<const sig_address_cmp *>(b);
    if (x->address > y->address) return 1;
    if (x->address < y->address) return -1;
    return 0;
}

} // extern "C"
