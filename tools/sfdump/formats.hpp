// Names of the stored object types and data formats, and the decoding of
// converted buffers into values.
#pragma once

#include "output.hpp"

#include <cstdint>
#include <string>

namespace sfdump {

// Stored format codes the tool names (object types are the library's
// SFKIT_OBJ_*).
enum : int { CONDENSED_TB = 12, CHAR_CLASS = 2 };

const char *type_name(int type);
std::string format_name(int format);

// How values of a stored format are shown, and the user type the transfer
// converts them into.
enum class Show { none, i32, i64, u64, f32, f64, text };
struct Conversion {
    Show show;
    uint32_t usertype;
};
Conversion conversion(int format);

// Element i of a buffer converted as `c`; strings are `width` bytes each.
Value element(const Conversion &c, const unsigned char *buf, int width, long i);

// One sample converted by a read routine into user type `type`; `stored` is
// the stored element's length (the raw bytes of type 0, a string's length).
Value sample(int type, int stored, const unsigned char *p);

} // namespace sfdump
