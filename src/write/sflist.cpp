// Predecessor lists: the records a write handle collects (in their stored
// form, so that the merge compares and copies them as they will stand in the
// file), and their merge into the SF_LIST object at close.
#include "write/sflist.hpp"

#include "common/text.hpp"
#include "container/writer.hpp"
#include "errors/report.hpp"
#include "write/entry.hpp"
#include "write/open.hpp"

#include <sfkit/edition.h>
#include <sfkit/read.h>

#include <cstdlib>
#include <cstring>

namespace sfkit::write {

namespace fmt = sfkit::container;
namespace rec = sfkit::container::sfrec;

namespace {

// Stored in the class field of every record made here.
constexpr const char *seg_class = "SHOT";
// Prefix of the merge's log lines.
constexpr const char *eye_close = "wwclose_-";
// A file whose SF_LIST object has this level lists no predecessors of its own.
constexpr std::int16_t level_source = 2;

using Record = unsigned char[rec::size];

// One record as stored: a file named by experiment, diagnostic and shot.
void make_record(unsigned char *r, int hierarchy, std::string_view exp, std::string_view diag,
                 int shot, int edition, std::int32_t time, int level) {
    // Zeroed first so that unset fields and padding are zero, because the merge compares whole
    // records with memcmp.
    std::memset(r, 0, rec::size);
    const std::string d(diag);
    auto field = [&](std::size_t off, std::string_view s) {
        fmt::put_chars(r + off, rec::field_len, s);
    };
    rec::hierarchy.store(r, static_cast<std::int16_t>(hierarchy));
    field(rec::user_id, exp);
    // The diagnostic name followed by the shot, zero-padded to five digits: diag ABC and shot 42
    // give ABC00042. Shots above 99999 keep all their digits.
    field(rec::filename, text::format("%s%5.5d", d.c_str(), shot));
    field(rec::segname, diag);
    rec::edition.store(r, static_cast<std::int16_t>(edition));
    field(rec::seg_class, seg_class);
    rec::time.store(r, time);
    rec::level.store(r, static_cast<std::int16_t>(level));
}

std::int16_t hierarchy_of(const unsigned char *r) {
    return rec::hierarchy.load(r);
}

// The handle's list of collected records.
struct List {
    // Works on the slot's list fields: a_f_list is the buffer, fl_length its capacity and fl_index
    // the number of records in use, all counted in records.
    descr::diag_descr &slot;
    unsigned char *records() const { return static_cast<unsigned char *>(slot.IO.a_f_list); }
    // Room for one more record; false when the list cannot grow.
    bool reserve_one(const char *label) {
        // Grows by list_step records, so a full 128 becomes a capacity of 256, and zeroes the new
        // tail. On a failed realloc the old buffer and sizes stay as they were.
        if (slot.IO.fl_index < slot.IO.fl_length) return true;
        const std::size_t cap = static_cast<std::size_t>(slot.IO.fl_length) + list_step;
        void *p = std::realloc(slot.IO.a_f_list, cap * rec::size);
        if (p == nullptr) {
            err::log(text::format("%s: %s\n", label, "SF_list buffer space cannot be extended"));
            return false;
        }
        std::memset(static_cast<unsigned char *>(p) + slot.IO.fl_length * rec::size, 0,
                    list_step * rec::size);
        slot.IO.a_f_list = p;
        slot.IO.fl_length = static_cast<std::int32_t>(cap);
        return true;
    }
    bool append(const unsigned char *r, const char *label) {
        if (!reserve_one(label)) return false;
        std::memcpy(records() + slot.IO.fl_index * rec::size, r, rec::size);
        ++slot.IO.fl_index;
        return true;
    }
};

// The records of an SF_LIST object that lie inside its area and the file.
std::span<unsigned char> object_records(const container::Header &h) {
    // Never more records than the area holds: items 10 with room for 7 gives 7. An unreadable area
    // gives an empty span.
    const std::uint64_t items = h.get(fmt::sflist::items);
    const std::uint64_t n = std::min(items, area_length(h) / rec::size);
    auto s = h.data(0, n * rec::size);
    return s ? *s : std::span<unsigned char>();
}

// The edition a read slot's file carries: the one it was opened as, or the
// one its header names.
int edition_of(const descr::diag_descr &pred, const container::Header &diag) {
    // A positive edition in the read slot wins; otherwise the header's errcode field is taken.
    return pred.ed > 0 ? pred.ed : diag.get(fmt::oh::errcode);
}

} // namespace

// Scans object numbers 1 to num_objs - 1 and stops at the first header that cannot be read.
std::optional<container::Header> first_sflist(int sfid) {
    const fmt::sfrwio *s = fmt::open_slot(sfid);
    if (s == nullptr) return std::nullopt;
    for (unsigned nr = 1; nr < static_cast<unsigned>(s->num_objs); ++nr) {
        auto h = container::header_by_nr(sfid, nr);
        if (!h) break;
        if (h->type() == fmt::SF_LIST) return h;
    }
    return std::nullopt;
}

// Runs in order. The writer's own SF_LIST and diagnostic header must exist, a fixed list (status 1
// or more) is refused, and a list at status 0 gets record 0's edition and time refreshed. Then a
// none declaration is settled and a predecessor edition above the last closed one is refused. Only
// after all that are records appended and the writer's level raised.
int collect_predecessor(descr::diag_descr &w, int wsfid, const descr::diag_descr *pred, int psfid,
                        bool none, const char *label) {
    using namespace sflist_code;
    auto own = first_sflist(wsfid);
    auto wdiag = container::diag_header(wsfid);
    if (!own || !wdiag) return no_list;
    const std::int16_t status = own->get(fmt::oh::status);
    if (status >= 1) return fixed;
    if (status == 0) {
        // With none, a list at status 0 must have level 2.
        if (none && own->get(fmt::oh::level) != level_source) return contradicts;
        if (auto r0 = own->data(0, rec::size); r0 && area_length(*own) >= rec::size) {
            rec::edition.store(r0->data(), static_cast<std::int16_t>(w.ed));
            rec::time.store(r0->data(), wdiag->get(fmt::diag::c_time));
        }
    }
    // A none declaration succeeds only while nothing has been collected in this handle.
    if (none) return w.IO.fl_index == 0 ? ok : contradicts;

    // A work edition may still change: it cannot be a predecessor.
    auto pdiag = container::diag_header(psfid);
    if (pred == nullptr || !pdiag) return invalid;
    const int ped = edition_of(*pred, *pdiag);
    const paths::Archive a = archive_of(pred->exp, pred->diag, pred->shotnr);
    // When ed_info fails the check is skipped. With a last closed edition of 4, a predecessor at
    // edition 5 is refused.
    int last_closed = -1, work = -1;
    if (ed_info(a.dir.c_str(), a.name.c_str(), &last_closed, &work) == 0 && ped > last_closed)
        return modifiable;

    List list{w};
    if (w.IO.a_f_list == nullptr) {
        void *p = std::calloc(list_step, rec::size);
        if (p == nullptr) return no_memory;
        w.IO.a_f_list = p;
        w.IO.fl_length = list_step;
        w.IO.fl_index = 0;
        // A list never merged (status below 0) starts with the writer itself at hierarchy 0. The
        // fresh buffer has 128 free records, so this append cannot fail.
        if (status < 0) {
            Record self;
            make_record(self, 0, w.exp, w.diag, w.shotnr, w.ed, wdiag->get(fmt::diag::c_time),
                        wdiag->get(fmt::oh::level));
            list.append(self, label);
        }
    }

    const auto plist = first_sflist(psfid);
    const std::span<unsigned char> precords =
        plist ? object_records(*plist) : std::span<unsigned char>();
    if (!precords.empty()) {
        // The predecessor's own list: itself one level down, its predecessors too.
        for (std::size_t i = 0; i < precords.size(); i += rec::size) {
            Record r;
            std::memcpy(r, precords.data() + i, rec::size);
            // Each copied record moves one hierarchy level further out: 0 becomes 1, 1 becomes 2.
            rec::hierarchy.store(r, static_cast<std::int16_t>(hierarchy_of(r) + 1));
            if (!list.append(r, label)) return no_memory;
        }
    } else {
        // A file without predecessor records is refused from SFKIT_shot_nr_0
        // on, unless its SF_LIST says that it is a source file.
        const bool source = plist && plist->get(fmt::oh::level) == level_source;
        if (!source && pred->shotnr >= SFKIT_shot_nr_0) return invalid;
        Record r;
        make_record(r, 1, pred->exp, pred->diag, pred->shotnr, ped, pdiag->get(fmt::diag::c_time),
                    pdiag->get(fmt::oh::level));
        if (!list.append(r, label)) return no_memory;
    }

    // The writer's level ends above the predecessor's: level 2 against a predecessor at 3 becomes
    // 4, while level 5 stays 5.
    const std::int16_t plevel = pdiag->get(fmt::oh::level);
    if (wdiag->get(fmt::oh::level) <= plevel)
        wdiag->set(fmt::oh::level, static_cast<std::int16_t>(plevel + 1));
    return ok;
}

// Groups the collected list at each hierarchy-1 record and appends a group only when its first
// record is not already a hierarchy-1 record of the object. items is updated after each group, so
// groups merged before a room failure stay.
int merge_predecessors(descr::diag_descr &w) {
    auto h = first_sflist(w.sfid);
    if (!h || w.IO.fl_index <= 0 || w.IO.a_f_list == nullptr) return 0;
    const std::int16_t status = h->get(fmt::oh::status);
    if (status >= 1) {
        err::log(text::format("%sSF_LIST already fixed by Compress! exper=%s diag=%s shot=%d\n",
                              eye_close, w.exp, w.diag, w.shotnr));
        return 12;
    }
    // A list not yet merged becomes status 0 before anything is copied.
    if (status < 0) h->set(fmt::oh::status, 0);

    const auto *list = static_cast<const unsigned char *>(w.IO.a_f_list);
    const std::size_t n = static_cast<std::size_t>(w.IO.fl_index);
    const std::uint64_t room = area_length(*h) / rec::size;
    std::uint64_t items = h->get(fmt::sflist::items);
    auto no_room = [&] {
        err::log(text::format("%sNot enough space for SF_LIST: exper=%s diag=%s shot=%d\n",
                              eye_close, w.exp, w.diag, w.shotnr));
        return 11;
    };
    // Records of the object, as far as they are in reach.
    auto at = [&](std::uint64_t i) -> unsigned char * {
        auto s = h->data(i * rec::size, rec::size);
        return s ? s->data() : nullptr;
    };
    auto set_items = [&] { h->set(fmt::sflist::items, static_cast<std::uint16_t>(items)); };

    std::size_t k = 0;
    // A leading writer record replaces object record 0 and restarts items at 1.
    if (hierarchy_of(list) == 0) {
        unsigned char *r0 = room >= 1 ? at(0) : nullptr;
        if (r0 == nullptr) return no_room();
        std::memcpy(r0, list, rec::size);
        items = 1;
        set_items();
        k = 1;
    }
    while (k < n) {
        // For the list [writer, A at 1, A's predecessor at 2, B at 1] the groups are {A, A's
        // predecessor} and {B}. If A is already in the object, only B is appended.
        std::size_t end = k + 1;
        while (end < n && hierarchy_of(list + end * rec::size) != 1) ++end;
        const unsigned char *first = list + k * rec::size;
        bool present = false;
        // Only records inside both items and the area are compared.
        for (std::uint64_t i = 0; i < std::min(items, room) && !present; ++i) {
            const unsigned char *r = at(i);
            present = r != nullptr && hierarchy_of(r) == 1 && std::memcmp(r, first, rec::size) == 0;
        }
        if (!present) {
            const std::uint64_t grown = items + (end - k);
            // Also keeps items within the 16-bit field that set_items writes.
            if (grown > room || grown > UINT16_MAX) return no_room();
            for (std::size_t j = k; j < end; ++j) {
                unsigned char *r = at(items + (j - k));
                if (r == nullptr) return no_room();
                std::memcpy(r, list + j * rec::size, rec::size);
            }
            items = grown;
            set_items();
        }
        k = end;
    }
    // Record 0 takes the file's final level, if it lies within reach.
    if (unsigned char *r0 = room >= 1 ? at(0) : nullptr; r0 != nullptr)
        rec::level.store(r0, h->get(fmt::oh::level));
    return 0;
}

} // namespace sfkit::write
