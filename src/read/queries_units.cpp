// Physical-unit texts by code, and the time-out of routines that wait for a
// shotfile.
#include "read/queries.hpp"

#include "net/wait.hpp"

#include <sfkit/read.h>

namespace dd = sfkit::err::dd;

// Physical-unit texts by the code that signal and area-base headers carry.
extern "C" SFKIT_API const char DIMENSION[N_of_Dimensions][13] = {
    "          ",  "kg",           "m",           "V",           "A",
    "mV",          "eV",           "J",           "s",           "min",
    "h",           "Celsius",      "pm",          "msec",        "1/V",
    "K",           "degree",       "keV",         "cm",          "mm",
    "micron",      "+-5V/12bit",   "+-10V/12bit", "counts",      "10e14/ccm",
    "Vs",          "A/(m*m)",      "T",           "W",           "C",
    "m^2",         "m^3",          "kA",          "W/m^2",       "W/m^2/nm",
    "1/m",         "1/m^2",        "1/m^3",       "10e19/m^3",   "mbar",
    "Pa",          "bar",          "kV",          "mA",          "+-5V/4095",
    "+-10V/4095",  "Hz",           "+5V/4095",    "+10V/4095",   "l/min",
    "1/s",         "MN/m",         "MJ",          "ASCII",       "V/A",
    "m^3/h",       "MW",           "mm^2/s",      "m^2/s",       "W/(mm*K)",
    "1/mm",        "dB",           "1/J",         "MW/m^2",      "kW/m^2",
    "kA/s",        "T/s",          "W/(m^2*sr)",  "W/m^3",       "cnts/s",
    "m/s",         "rad/s",        "GHz",         "N/A",         "nm",
    "+-5V/16bit",  "+-10V/16bit",  "AU",          "kW",          "J/m^2",
    "V/m",         "Ph/(qm*sr*s)", "1/(m^2*s)",   "kA^2*s",      "Nm",
    "+5V/12bit",   "+10V/12bit",   "+-5V/13bit",  "+-10V/13bit", "+5V/13bit",
    "+10V/13bit",  "+-5V/8191",    "+-10V/8191",  "+5V/8191",    "+10V/8191",
    "+-5V/14bit",  "+-10V/14bit",  "+5V/14bit",   "+10V/14bit",  "+-5V/16383",
    "+-10V/16383", "+5V/16383",    "+10V/16383",  "+-5V/15bit",  "+-10V/15bit",
    "+5V/15bit",   "+10V/15bit",   "+-5V/32767",  "+-10V/32767", "+5V/32767",
    "+10V/32767",  "+5V/16bit",    "+10V/16bit",  "+-5V/65535",  "+-10V/65535",
    "+5V/65535",   "+10V/65535",   "nanosec",     "amu",         "pct",
    "MHz",
};

namespace sfkit::read {
namespace {

using namespace sfkit::container;

// ---- unit texts -----------------------------------------------------------------------------

void unit_text(Call &c, std::int32_t code, char *out, std::size_t room) {
    // Valid codes run from 0 to N_of_Dimensions - 1. Each entry holds up to 12 characters in 13
    // bytes, which is why 12 is the field limit passed below.
    if (code < 0 || code >= N_of_Dimensions) return c.fail(dd::dim::phys_dimension_out_range);
    put_field(out, room, DIMENSION[code], 12);
}

} // namespace
} // namespace sfkit::read

using namespace sfkit;
using namespace sfkit::read;

extern "C" {

// run is handed phys_dimension_out_range as the error code to pass along.
SFKIT_API int dddim_(int *error, int *code, char *text, int text_l) {
    return run(error, dd::Dim, dd::dim::phys_dimension_out_range,
               [&](Call &c) { unit_text(c, arg(code), text, room_of(text_l)); });
}
SFKIT_API int dddim(int *error, int code, char *text) {
    return run(error, dd::Dim, dd::dim::phys_dimension_out_range,
               [&](Call &c) { unit_text(c, code, text, room_of(text)); });
}

SFKIT_API int ddtmout_(int *error, int *seconds) {
    // *error is always set to 0 and the function always returns 0, whatever seconds holds.
    put(error, 0);
    if (seconds == nullptr) return 0;
    // A negative value reads the current limit back into *seconds; zero or more sets the limit.
    // For example, -1 returns the current limit and leaves it unchanged.
    if (*seconds < 0)
        *seconds = net::max_wait_time();
    else
        net::set_max_wait_time(*seconds);
    return 0;
}
SFKIT_API int ddtmout(int *error, int seconds) {
    // The address passed is that of the local copy, so a limit read back for a negative value
    // lands only in that copy and does not reach the caller.
    return ddtmout_(error, &seconds);
}
} // extern "C"
