// Type and format names, and values out of converted buffers.
#include "formats.hpp"

#include "sfkit/xfer.h"

#include <cstring>

namespace sfdump {
namespace {

// Reads sizeof(T) bytes at p as a T in host byte order; copying through memcpy lets p be
// unaligned, as it is at any offset into a converted buffer or a sample.
template <class T> T load(const unsigned char *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A fixed-width stored string: up to its NUL, trailing blanks dropped.
Value fixed_text(const unsigned char *p, std::size_t width) {
    std::string s(reinterpret_cast<const char *>(p), width);
    // Without a NUL, find gives npos and all width bytes are kept; with one, e.g. "AB  \0xyz" of
    // width 8, the cut leaves "AB  ".
    s = s.substr(0, s.find('\0'));
    // Trailing blanks then go, so "AB  " becomes "AB"; an all-blank string gives npos + 1 == 0 and
    // ends empty.
    s.erase(s.find_last_not_of(' ') + 1);
    return Value::text(s);
}

} // namespace

const char *type_name(int t) {
    static const char *const names[] = {
        "?",         "DIAGNOSTIC", "LIST",      "DEVICE",  "PARAM_SET", "MAP_FUNC",
        "SIG_GROUP", "SIGNAL",     "TIME_BASE", "SF_LIST", "ALGORITHM", "UPDATE_SET",
        "LOC_TIMER", "AREA_BASE",  "QUALIFIER", "MODOBJ",  "EXTD_MAP"};
    // Codes outside 1 to 16, 0 included, give "?".
    return t >= 1 && t <= 16 ? names[t] : "?";
}

std::string format_name(int f) {
    static const char *const names[] = {
        "-",          "BYTE",        "CHAR",         "SHORT_INT", "INTEGER",
        "IEEE_FLOAT", "IEEE_DOUBLE", "LOGICAL",      "CHAR_REAL", "U_SHORT",
        "IBM_REAL",   "IBM_DOUBLE",  "CONDENSED_TB", "LONGLONG",  "U_INTEGER",
        "U_LONGLONG"};
    // Codes 0 to 15 are named by the table; a larger code whose low byte is CHAR_CLASS and whose
    // dd_len is positive is named by that length (dd_len 8 gives "CHAR_8"), and anything else
    // becomes "format_" and its number.
    if (f >= 0 && f <= 15) return names[f];
    if ((f & 0xFF) == CHAR_CLASS && dd_len(static_cast<uint32_t>(f)) > 0)
        return "CHAR_" + std::to_string(dd_len(static_cast<uint32_t>(f)));
    return "format_" + std::to_string(f);
}

Conversion conversion(int format) {
    switch (format) {
    case 1:
    case 7:
        return {Show::i32, 1}; // BYTE, LOGICAL as 32-bit
    case 3:
    case 4:
    case 9:
    case 13:
        return {Show::i64, 10}; // integers as 64-bit
    case 14:
    case 15:
        return {Show::u64, 14};
    case 5:
        return {Show::f32, 2};
    case 6:
    case 8:
        return {Show::f64, 3};
    default:
        break;
    }
    // Character formats pass the same test as in format_name, so every format named CHAR_n is
    // shown as text.
    if ((format & 0xFF) == CHAR_CLASS && dd_len(static_cast<uint32_t>(format)) > 0)
        return {Show::text, 6};
    // Formats with no case, CONDENSED_TB (12) among them, give Show::none with usertype 0, which
    // element turns into an empty Value.
    return {Show::none, 0};
}

Value element(const Conversion &c, const unsigned char *buf, int width, long i) {
    switch (c.show) {
    case Show::i32:
        // Elements are packed at their converted size, 4 bytes for i32 and f32 and 8 for the
        // 64-bit kinds, so element i starts at that size times i.
        return Value::integer(load<int32_t>(buf + 4 * i));
    case Show::i64:
        return Value::integer(load<int64_t>(buf + 8 * i));
    case Show::u64:
        return Value::count(load<uint64_t>(buf + 8 * i));
    case Show::f32:
        return Value::real32(load<float>(buf + 4 * i));
    case Show::f64:
        return Value::real64(load<double>(buf + 8 * i));
    case Show::text:
        // Strings lie width bytes apart: width 16 and i 3 read bytes 48 to 63.
        return fixed_text(buf + static_cast<long>(width) * i, static_cast<std::size_t>(width));
    case Show::none:
        break;
    }
    return {};
}

Value sample(int type, int stored, const unsigned char *p) {
    switch (type) {
    case 0: { // the stored element in host order, as its bytes
        std::string hex = "0x";
        // b holds two hex digits and the terminating NUL.
        char b[3];
        // Bytes print from the last to the first, so on a little-endian host a stored length of 2
        // with bytes 0x34 0x12 gives "0x1234".
        for (int k = stored - 1; k >= 0; --k) {
            std::snprintf(b, sizeof b, "%02x", p[k]);
            hex += b;
        }
        return Value::raw(hex);
    }
    case 1:
    case 5:
        return Value::integer(load<int32_t>(p));
    case 2:
        return Value::real32(load<float>(p));
    case 3:
        return Value::real64(load<double>(p));
    case 6:
        return fixed_text(p, static_cast<std::size_t>(stored));
    case 10:
        return Value::integer(load<int64_t>(p));
    case 11:
        return Value::integer(load<int16_t>(p));
    case 12:
        return Value::integer(load<uint16_t>(p));
    case 13:
        return Value::integer(load<uint32_t>(p));
    // Any user type without a case is read as an unsigned 64-bit count.
    default:
        return Value::count(load<uint64_t>(p));
    }
}

} // namespace sfdump
