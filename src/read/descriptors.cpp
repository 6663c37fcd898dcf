// The descriptor table shared by the read and the write family, and the
// exported handle lookups.
#include "read/descriptors.hpp"

#include "errors/holds.hpp"
#include "errors/report.hpp"
#include "sfkit/read.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

namespace sfkit::descr {
namespace {

// Who has a slot pinned: readers by count, one closing or writing thread
// (which may pin it again) by depth.
struct Guard {
    int shared = 0;
    int exclusive = 0;
    int waiting = 0; // closes and writes waiting: new readers let them go first
    std::thread::id owner;
};

// One lock for the whole table: it is held only to take, pin, let go of or
// free a slot, never while a routine works on the slot.
std::mutex table_mutex;
std::condition_variable released;
std::array<Guard, max_slots> guards;
// The shared pins of the calling thread, so that it never waits for itself.
thread_local std::array<int, max_slots> own_shared{};

void let_go_shared(std::uintptr_t index) {
    std::lock_guard lock(table_mutex);
    Guard &g = guards[index];
    --own_shared[index];
    if (--g.shared == 0) released.notify_all();
}

void let_go_exclusive(std::uintptr_t index) {
    std::lock_guard lock(table_mutex);
    if (--guards[index].exclusive == 0) released.notify_all();
}

int index_of_handle(std::int32_t diaref) {
    if (diaref == 0) return -1;
    int index = diaref >> slot_shift; // arithmetic: a negative handle gives a negative index
    return index >= 0 && index < max_slots ? index : -1;
}

} // namespace

std::array<diag_descr, max_slots> &diagctrl() {
    static std::array<diag_descr, max_slots> table{};
    return table;
}

TableLock::TableLock() {
    table_mutex.lock();
}

TableLock::~TableLock() {
    table_mutex.unlock();
}

diag_descr *lookup(std::int32_t diaref, Access access) {
    const int index = index_of_handle(diaref);
    if (index < 0) return nullptr;
    const auto i = static_cast<std::size_t>(index);
    diag_descr &d = diagctrl()[i];
    std::unique_lock lock(table_mutex);
    if (!err::in_scope()) return d.diaref == diaref ? &d : nullptr;
    Guard &g = guards[i];
    const auto me = std::this_thread::get_id();
    if (g.exclusive > 0 && g.owner == me) {
        if (d.diaref != diaref) return nullptr;
        ++g.exclusive;
        err::hold(let_go_exclusive, i);
        return &d;
    }
    if (access == Access::shared) {
        if (own_shared[i] == 0)
            released.wait(lock, [&] { return g.exclusive == 0 && g.waiting == 0; });
        if (d.diaref != diaref) return nullptr;
        ++g.shared;
        ++own_shared[i];
        err::hold(let_go_shared, i);
        return &d;
    }
    ++g.waiting;
    released.wait(lock, [&] { return g.exclusive == 0 && g.shared == own_shared[i]; });
    --g.waiting;
    if (d.diaref != diaref) {
        released.notify_all(); // the readers held back for this close
        return nullptr;
    }
    g.exclusive = 1;
    g.owner = me;
    err::hold(let_go_exclusive, i);
    return &d;
}

bool has_free() {
    std::lock_guard lock(table_mutex);
    for (const auto &d : diagctrl())
        if (d.package == 0) return true;
    return false;
}

diag_descr *take(const diag_descr &filled, Family family, bool pin) {
    std::lock_guard lock(table_mutex);
    auto &table = diagctrl();
    for (std::size_t i = 0; i < table.size(); ++i) {
        diag_descr &d = table[i];
        // A slot just freed whose closer has not yet let go waits for it.
        if (d.package != 0 || guards[i].exclusive != 0 || guards[i].shared != 0) continue;
        d = filled;
        d.descr_nr = static_cast<std::int32_t>(i);
        d.diaref = make_handle(static_cast<int>(i), family);
        d.package = family == Family::read ? read_package : write_package;
        d.SYS = family == Family::read ? read_sys : write_sys;
        if (pin && err::in_scope()) {
            guards[i].exclusive = 1;
            guards[i].owner = std::this_thread::get_id();
            err::hold(let_go_exclusive, i);
        }
        return &d;
    }
    return nullptr;
}

int index_of(const diag_descr &d) {
    return static_cast<int>(&d - diagctrl().data());
}

void clear_slot(diag_descr &d) {
    std::lock_guard lock(table_mutex);
    d = diag_descr{};
}

void time_text(std::int32_t c_time, char (&out)[time_text_len]) {
    static constexpr const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t t = c_time;
    std::tm tm{};
    localtime_r(&t, &tm);
    // One more byte for the NUL that snprintf writes; the year keeps 4 digits.
    char buf[time_text_len + 16];
    std::snprintf(buf, sizeof buf, "%2d%s%04d;%02d:%02d:%02d", tm.tm_mday, months[tm.tm_mon % 12],
                  (tm.tm_year + 1900) % 10000, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::memcpy(out, buf, time_text_len);
}

} // namespace sfkit::descr

extern "C" {

SFKIT_API int ww_get_sfid(int diaref) {
    const diag_descr *d = sfkit::descr::lookup(diaref);
    return d != nullptr ? d->sfid : -1;
}

SFKIT_API int ww_get_sfiddg(int diaref, diag_descr **slot) {
    diag_descr *d = sfkit::descr::lookup(diaref);
    if (slot != nullptr) *slot = d;
    return d != nullptr ? d->sfid : -1;
}

} // extern "C"
