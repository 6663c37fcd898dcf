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

// The local checks of the arguments have the same numbers in every routine
// of the pack that makes them; DDBinsert's rows name them.
namespace rows = err::ddb::insert;
static_assert(
    rows::exp_length == err::ddb::query::exp_length &&
    rows::exp_length == err::ddb::modify::exp_length &&
    rows::exp_length == err::ddb::list::exp_length &&
    rows::exp_length == err::ddb::deletion::exp_length && rows::diag == err::ddb::query::diag &&
    rows::diag == err::ddb::modify::diag && rows::diag == err::ddb::list::diag &&
    rows::diag == err::ddb::deletion::diag && rows::shot == err::ddb::query::shot &&
    rows::shot == err::ddb::modify::shot && rows::shot == err::ddb::list::shot &&
    rows::shot == err::ddb::deletion::shot && rows::edition == err::ddb::query::edition &&
    rows::edition == err::ddb::modify::edition && rows::edition == err::ddb::list::edition &&
    rows::edition == err::ddb::deletion::edition && rows::time_out == err::ddb::query::time_out &&
    rows::time_out == err::ddb::modify::time_out &&
    rows::time_out == err::ddb::deletion::time_out && rows::no_lines == err::ddb::query::no_lines &&
    rows::no_lines == err::ddb::list::no_lines &&
    rows::no_editions == err::ddb::modify::no_editions &&
    rows::no_editions == err::ddb::deletion::no_editions);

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
