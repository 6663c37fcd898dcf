// The message table behind XXr_msg and the pack labels: the lookup that every
// printing routine of the xx family goes through.
#pragma once

#include "sfkit/errors.h"

#include <cstdint>
#include <span>

namespace sfkit::err {

// All rows of XXr_msg, in table order.
std::span<const err_text> rows();

// The packed code of a row.
std::int32_t code_of(const err_text &row);

// The first row whose code equals `code` in all 32 bits, or nullptr (an illegal code).
const err_text *find(std::int32_t code);

// The label printed after the routine label: "(8.1)" for the packs in use, else "".
const char *pack_label(unsigned pack);

} // namespace sfkit::err
