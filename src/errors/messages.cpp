// The message table XXr_msg, built from messages.def, and the pack labels.
#include "errors/messages.hpp"

#include "errors/codes.hpp"

#include <array>
#include <iterator>

namespace {

using namespace sfkit::err;

constexpr unsigned char byte(Pack p) {
    return static_cast<unsigned char>(p);
}
constexpr unsigned char byte(Severity s) {
    return static_cast<unsigned char>(s);
}

} // namespace

extern "C" {

// Visibility comes from the declaration in sfkit/errors.h.
const struct err_text XXr_msg[XXR_MSG_ROWS] = {
#define XXR(pack, family, Routine, routine, sev, number, name, label, text)                        \
    {{byte(Pack::pack), family::Routine, byte(Severity::sev), family::routine::name}, label, text},
#include "errors/messages.def"
#undef XXR
};

} // extern "C"

namespace sfkit::err {

namespace {

// Counting the rows of the definition file independently of the array bound
// catches a row added or lost against the published row count.
constexpr std::size_t defined_rows = 0
#define XXR(...) +1
#include "errors/messages.def"
#undef XXR
    ;
static_assert(defined_rows == XXR_MSG_ROWS, "messages.def and XXR_MSG_ROWS disagree");

// packname: the label of each pack number, printed after the routine label.
constexpr std::array<const char *, 256> packname = [] {
    std::array<const char *, 256> names{};
    names.fill("");
    for (unsigned pack : {24, 32, 33, 34, 35, 36}) names[pack] = "(8.1)";
    return names;
}();

} // namespace

std::span<const err_text> rows() {
    return {XXr_msg, std::size(XXr_msg)};
}

std::int32_t code_of(const err_text &row) {
    return make(row.code[0], row.code[1], row.code[2], row.code[3]);
}

const err_text *find(std::int32_t code) {
    for (const err_text &row : rows())
        if (code_of(row) == code) return &row;
    return nullptr;
}

const char *pack_label(unsigned pack) {
    return pack < packname.size() ? packname[pack] : "";
}

} // namespace sfkit::err
