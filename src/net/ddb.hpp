// What the pieces of the database client share: request kinds and their
// operation classes, the codes they set, where a shotfile of a request lives,
// and the scan of a login name.
#pragma once

#include "errors/codes.hpp"
#include "site/paths.hpp"

#include <sfkit/ddb.h>

#include <cstdint>
#include <string_view>

namespace sfkit::net::ddb {

static_assert(sizeof(cntr_request) == DDB_REQUEST_SIZE);
static_assert(sizeof(ddb_response) == DDB_RESPONSE_SIZE);

// Request kinds (`ddb.action`).
namespace action {
inline constexpr int control = 0, insert_given = 1, insert = 2, query_file = 3, query_user = 4,
                     mod_quality = 5, mod_status = 6, list_succ = 7, list_pred = 8, list_ppred = 9,
                     remove = 10, update = 11;
}
inline constexpr int max_action = action::update;

// The operation class of a request kind (also the routine of its codes), or
// -1 for a kind that does not exist.
int operation_class(int act);
// Insert, modify and delete change the database.
bool is_change(int oper);

// Local check rows, numbered as in every routine of the pack.
namespace row {
inline constexpr std::uint8_t exp_length = 1, diag = 2, shot = 3, edition = 4, time_out = 5,
                              list_time_out = 6, no_lines = 7, capability = 8, no_editions = 13;
}
// DDBcontrol rows of the transport.
namespace control {
inline constexpr std::uint8_t no_connection = 1, no_response = 2, send_failed = 3,
                              answer_failed = 4, no_user_id = 13;
}
// DDBinsert rows of the verification and quality computation.
namespace vq {
inline constexpr std::uint8_t system = 9, signals = 10, qualifiers = 11;
}
// DDBdelete rows of the local steps of a deletion.
namespace del {
inline constexpr std::uint8_t missing = 6, not_authorised = 8, no_delete_right = 9,
                              not_invalid = 10, not_removed = 11, too_short = 12;
}
// DDBquery row of an unknown login name.
inline constexpr std::uint8_t unknown_user = 6;

// Stores the code (pack 24) and returns 1.
int fail(int *err, std::uint8_t routine, std::uint8_t number);

// Seconds the acknowledgement is awaited when the caller gives no bound.
inline constexpr int default_wait = 30;
// The file status that a deletion requires ("invalid").
inline constexpr int status_invalid = 1;

// Where the shotfile of a request lives: the write family's layout.
paths::Archive place(const cntr_request &request);

// A login name as the caller gives it: up to the first blank, newline or
// NUL, and never beyond `len` characters.
std::string_view login_name(const char *name, int len);

// A blank-padded request field without its padding (and anything after a NUL).
std::string_view field(const char *chars, std::size_t width);

// The password entry's uid of the effective user, or -1 when it has none.
long effective_uid();

} // namespace sfkit::net::ddb
