// The calibration shot inside the read family: the shotfile that a parameter
// set refers to by its "DIAGNAME", found for an open shotfile.
#pragma once

#include "read/descriptors.hpp"

#include <cstdint>
#include <string_view>

namespace sfkit::read {

// Names the calibration shotfile of parameter set `paramset` of the open
// shotfile `d` (container handle `sfid`) in d.ec: 0 when found, -1 when the
// shot search failed, -2 when there is no calibration shot. A "DIAGNAME"
// that is missing or no diagnostic name sets *lerr to DDcsgnl 7.
int ddgetec(std::int32_t *lerr, descr::diag_descr &d, int sfid, std::string_view paramset);

// Whether `diag` can name a diagnostic in a directory path: three letters or digits.
bool diagnostic_name(std::string_view diag);

} // namespace sfkit::read
