// Time bases inside the read family: the kinds of time base, the time base
// that an object's samples are timed by, and the read of its time values that
// ddtbase_ and the time-index and time-range routines share.
#pragma once

#include "read/entry.hpp"

#include <cstdint>
#include <optional>

namespace sfkit::read {

// How a time base holds its times (the header's timebase_type).
enum TimebaseType : std::uint16_t {
    ADC_intern = 0, // a sampling rate and the number of pre-trigger samples
    PPG_prog = 1,   // the program of a pulse generator device
    Datablock = 2,  // stored time values
    Chain = 4,      // sums of the times of other time bases
    Condensed = 5,  // runs of equidistant points
};

// The event to which shot times are related ("TS06"), and the event codes of
// time bases without a trigger event.
inline constexpr std::uint16_t reference_event = 20362;
inline constexpr std::uint16_t no_event = 0, no_event_alt = 1;

// The numbers under which a routine refuses the time base of an object.
struct TimebaseChecks {
    std::uint8_t wrong_type; // the object is no signal, group, area base or time base
    std::uint8_t none;       // no related time base
    std::uint8_t barred;     // the time base's status bars access
    bool own_status = true;  // also check the status of a time base named itself
};

// The time base of `o`: `o` itself or the first time base its relations name.
std::optional<Object> timebase_of(Call &c, const Object &o, TimebaseChecks checks);

// Where a sampling clock's arithmetic starts. A clock's times are computed
// from the first sample asked for, so a range read gives its first time
// exactly; reads that stand for pieces of a read of the whole time base
// compute from sample 1, so that every piece holds the very values that
// whole read delivers. Every other kind gives the same values either way.
enum class Origin { first_asked, first_sample };

// ddtbase_ after the object has been resolved to time base `tb`: time values
// K1..K2 into `buffer` as `type` and their number into LENG, reported into
// `c`, a call of DDtbase.
void read_times(Call &c, std::int32_t diaref, const Object &tb, std::int64_t k1, std::int64_t k2,
                std::int32_t type, std::int64_t lbuf, void *buffer, std::int32_t *leng,
                Origin origin = Origin::first_asked);

} // namespace sfkit::read
