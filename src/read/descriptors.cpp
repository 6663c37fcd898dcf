// The descriptor table shared by the read and the write family, and the
// exported handle lookups.
#include "read/descriptors.hpp"

#include "errors/report.hpp"
#include "sfkit/read.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace sfkit::descr {

std::array<diag_descr, max_slots> &diagctrl() {
    static std::array<diag_descr, max_slots> table{};
    return table;
}

diag_descr *lookup(std::int32_t diaref) {
    if (diaref == 0) return nullptr;
    int index = diaref >> slot_shift; // arithmetic: a negative handle gives a negative index
    if (index < 0 || index >= max_slots) return nullptr;
    diag_descr &d = diagctrl()[static_cast<std::size_t>(index)];
    return d.diaref == diaref ? &d : nullptr;
}

diag_descr *first_free() {
    for (auto &d : diagctrl())
        if (d.package == 0) return &d;
    return nullptr;
}

int index_of(const diag_descr &d) {
    return static_cast<int>(&d - diagctrl().data());
}

void clear_slot(diag_descr &d) {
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
