// Parameter reads inside the read family: the parameter read of ddparm_ on an
// object already found, for the time bases and the calibrations that take
// their settings from parameter sets, devices and a signal's device channel.
#pragma once

#include "container/params.hpp"
#include "read/entry.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace sfkit::read {

// ddparm_ after its opening checks: parameter `parm` of `o` (a parameter set,
// a device, or a signal read through its mapping record), `length` values
// (bytes for user types 0 and 6) of user type `type` into `buffer`, and the
// parameter's unit code into `physdim`. `d` is the descriptor of the shotfile
// of `o`, which keeps an external parameter shot open once one is needed.
// Reported into `c`, a call of DDparm.
void parameter(Call &c, descr::diag_descr &d, const Object &o, std::string_view parm,
               std::int32_t type, std::int32_t length, void *buffer, std::int32_t *physdim);

// The record of parameter `parm` of `o`, found as parameter() finds it (in `o`,
// through a signal's mapping record, or in the external parameter shot);
// refused with parameter()'s numbers.
std::optional<container::ParamRecord> parameter_record(Call &c, descr::diag_descr &d,
                                                       const Object &o, std::string_view parm);

// The set of the same name as `set` in the external parameter shot that
// `set` refers to by its "DIAGNAME": found, opened and kept in the descriptor
// on first use. Refused as DDparm 13, 14, 1 or 11.
std::optional<Object> external_set(Call &c, descr::diag_descr &d, const Object &set);

} // namespace sfkit::read
