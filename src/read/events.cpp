// Timing events: the time of an event from the local timer behind a signal
// or time base, and the delay of a time base's trigger against the reference
// event; with the event and tick-rate tables.
#include "read/entry.hpp"

#include "common/text.hpp"
#include "container/format.hpp"

#include <sfkit/read.h>

#include <algorithm>
#include <cstring>

namespace fmt = sfkit::container;
namespace dd = sfkit::err::dd;

// The site's timing events by name and code.
extern "C" SFKIT_API const struct event events[N_of_Events] = {
    {"TS00", 20352},         {"TS01", 20356},         {"TS02", 20358},       {"TS03", 20359},
    {"TS04", 20360},         {"TS05", 20353},         {"TS06", 20362},       {"TS07", 20366},
    {"TS08", 20367},         {"TS09", 20370},         {"TS10", 8074},        {"TS11", 8075},
    {"TS12", 8076},          {"TS13", 8077},          {"TS14", 8078},        {"TS15", 8079},
    {"TS16", 8080},          {"TS17", 8081},          {"DV01", 8097},        {"DV02", 8098},
    {"DV03", 8099},          {"DE01", 8105},          {"DiagTrig1", 8113},   {"BLDisr", 7440},
    {"ELDisr", 7441},        {"BIpl", 16422},         {"BDisrUloop", 16482}, {"BShotProg", 8064},
    {"EShotProg", 8065},     {"BFlatTop", 20368},     {"BTest", 8082},       {"ETest", 8083},
    {"BIplOutrange", 16416}, {"EIplOutrange", 16417}, {"BPST", 12290},       {"BIgnit", 16420},
    {"BVDE", 2159},          {"EVDE", 2207},          {"EIpl", 16423},
};

// Timer ticks per second by a timer's resolution code.
extern "C" SFKIT_API const double RESOLUTION[N_of_Resolutions] = {1.0, 1.0e7, 1.0e6, 1.0e5};

namespace sfkit::read {
namespace {

using namespace sfkit::container;

// Numbers 4 to 7 (no time base, no timer, another object type, barred
// timer) are those of local_timer.

// The event to which shot times are related.
constexpr std::uint32_t reference_event = 20362;
constexpr std::size_t max_event_name = 12;

enum class CodeType { number = 0, name = 1 };

// The code of the first event whose name begins with `given` (cut at its
// first blank, at most 12 characters); 0 when none does.
std::uint32_t code_by_name(std::string_view given) {
    given = text::until_nul(given.substr(0, std::min(given.size(), max_event_name)));
    given = given.substr(0, std::min(given.find(' '), given.size()));
    for (const auto &e : events)
        if (std::string_view(e.name).starts_with(given)) return e.code;
    return 0;
}

std::optional<std::uint32_t> event_code(Call &c, std::int32_t codetype, const void *code,
                                        std::string_view name) {
    std::uint32_t v = 0;
    if (codetype == static_cast<std::int32_t>(CodeType::number)) {
        std::int32_t given = 0;
        if (code != nullptr) std::memcpy(&given, code, sizeof given);
        v = static_cast<std::uint32_t>(given);
    } else if (codetype == static_cast<std::int32_t>(CodeType::name)) {
        v = code_by_name(name);
    } else {
        c.fail(dd::event::bad_codetype);
        return std::nullopt;
    }
    if (v == 0) {
        c.fail(dd::event::unknown_code);
        return std::nullopt;
    }
    return v;
}

// Time of event `code` by the records of `timer`, delivered as `type` into
// `value`, and the timer's tick rate into `resol`.
void timer_event(Call &c, const Object &timer, std::uint32_t code, std::int32_t type, void *value,
                 float *resol) {
    using namespace dd::event;
    const Header &t = timer.h;
    const std::int32_t size = t.get(loctimer::size);
    const std::uint16_t resolution = t.get(loctimer::resolution);
    if (size < 0 || resolution >= N_of_Resolutions) return c.fail(unreadable);
    auto recs = records(t, static_cast<std::uint64_t>(size), ltentry::size);
    if (!recs) return c.fail(unreadable);
    // The last record of the event counts.
    const unsigned char *hit = nullptr;
    for (std::int32_t i = 0; i < size; ++i) {
        const unsigned char *r = *recs + static_cast<std::size_t>(i) * ltentry::size;
        if (ltentry::event.load(r) == code) hit = r;
    }
    if (hit == nullptr) return c.fail(not_found);
    const double rate = RESOLUTION[resolution];
    put(resol, static_cast<float>(rate));
    const std::uint32_t ticks = ltentry::count.load(hit);
    switch (type) {
    case 0:
    case 1: {
        const auto v = static_cast<std::int32_t>(ticks);
        if (value != nullptr) std::memcpy(value, &v, sizeof v);
        return;
    }
    case 2: {
        const auto v = static_cast<float>(ticks / rate);
        if (value != nullptr) std::memcpy(value, &v, sizeof v);
        return;
    }
    case 3: {
        const double v = ticks / rate;
        if (value != nullptr) std::memcpy(value, &v, sizeof v);
        return;
    }
    default:
        return c.fail(bad_conversion);
    }
}

void event_time(Call &c, std::int32_t diaref, std::string_view name, std::int32_t codetype,
                const void *code, std::string_view code_name, std::int32_t type, void *value,
                float *resol) {
    auto o = open_object(c, diaref, name);
    if (!o) return;
    auto timer = local_timer(c, *o);
    if (!timer) return;
    auto v = event_code(c, codetype, code, code_name);
    if (!v) return;
    timer_event(c, *timer, *v, type, value, resol);
}

bool is_known_event(std::uint32_t code) {
    return std::any_of(std::begin(events), std::end(events),
                       [code](const struct event &e) { return e.code == code; });
}

// Time in seconds of event `code` on time base `tb`, as the event query finds it.
std::optional<double> seconds_of(const Object &tb, std::uint32_t code) {
    Call inner(nullptr, err::Pack::Read, dd::Event);
    auto timer = local_timer(inner, tb);
    if (!timer) return std::nullopt;
    double t = 0;
    float rate = 0;
    timer_event(inner, *timer, code, 3, &t, &rate);
    if (inner.failed()) return std::nullopt;
    return t;
}

void trigger_delay(Call &c, std::int32_t diaref, std::string_view name, std::int32_t type,
                   void *delay) {
    using namespace dd::delay;
    auto o = open_object(c, diaref, name, {diaref_illegal, name_too_long, wrong_type});
    if (!o) return;
    std::optional<Object> tb;
    switch (o->type()) {
    case TIME_BASE:
        tb = o;
        break;
    case SIGNAL:
    case SIG_GROUP:
        tb = first_related(*o, TIME_BASE);
        if (!tb) return c.fail(no_timebase);
        if (tb->status() != 0) return c.fail(barred);
        break;
    default:
        return c.fail(wrong_type);
    }
    double d = 0;
    const std::uint32_t trigger = tb->h.get(timebase::event);
    if (trigger != reference_event && is_known_event(trigger)) {
        auto t1 = seconds_of(*tb, trigger);
        if (!t1) return c.fail(no_trigger);
        auto t2 = seconds_of(*tb, reference_event);
        if (!t2) return c.fail(no_reference);
        d = *t2 - *t1;
    }
    if (delay == nullptr) return;
    if (type == 2) {
        const auto f = static_cast<float>(d);
        std::memcpy(delay, &f, sizeof f);
    } else if (type == 3) {
        std::memcpy(delay, &d, sizeof d);
    }
}

} // namespace
} // namespace sfkit::read

using namespace sfkit;
using namespace sfkit::read;

extern "C" {

SFKIT_API int ddevent_(int *error, int *diaref, const char *name, int *codetype, const void *code,
                       int *type, void *value, float *resol, int name_l, int code_l) {
    return run(error, dd::Event, dd::event::unreadable, [&](Call &c) {
        const std::int32_t ct = arg(codetype);
        // CODE carries a hidden length only when it is a name.
        std::string_view code_name =
            ct == 1 ? text::fortran(static_cast<const char *>(code), code_l) : std::string_view();
        event_time(c, arg(diaref), text::fortran(name, name_l), ct, code, code_name, arg(type),
                   value, resol);
    });
}
SFKIT_API int ddevent(int *error, int diaref, const char *name, int codetype, const void *code,
                      int type, void *value, float *resol, int code_len) {
    return run(error, dd::Event, dd::event::unreadable, [&](Call &c) {
        std::string_view code_name = codetype == 1
                                         ? text::fortran(static_cast<const char *>(code), code_len)
                                         : std::string_view();
        event_time(c, diaref, text::cstr(name), codetype, code, code_name, type, value, resol);
    });
}

SFKIT_API int dddelay_(int *error, int *diaref, const char *name, int *type, void *delay,
                       int name_l) {
    return run(error, dd::Delay, dd::delay::no_trigger, [&](Call &c) {
        trigger_delay(c, arg(diaref), text::fortran(name, name_l), arg(type), delay);
    });
}
SFKIT_API int dddelay(int *error, int diaref, const char *name, int type, void *delay) {
    return run(error, dd::Delay, dd::delay::no_trigger,
               [&](Call &c) { trigger_delay(c, diaref, text::cstr(name), type, delay); });
}

} // extern "C"
