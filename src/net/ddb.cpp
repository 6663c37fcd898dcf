// The database client's entry points: the local checks in their fixed order,
// the request built from the arguments, and the answer handed back.
#include "net/ddb.hpp"

#include "common/text.hpp"
#include "errors/report.hpp"
#include "net/archive.hpp"
#include "site/names.hpp"

#include <sfkit/export.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace sfkit::net::ddb {
namespace {

// The capability answer is copied into the caller's buffer as exactly this many bytes, so a user
// query must give a record length equal to it.
constexpr std::size_t capability_width = 4;

// The kinds whose answer carries lines into the caller's buffer.
bool takes_lines(int act, int oper) {
    // For example, action 2 (insert) has class Insert and takes lines, while action 4 (query_user)
    // has class Query but is not query_file, so its buffer holds a capability instead.
    return oper == err::ddb::Insert || oper == err::ddb::List || act == action::query_file;
}

// The shared path of every entry point. The local checks run in a fixed order, and the first one
// that fails stores a pack-24 code and returns 1 before anything is sent. Returns 0 on success.
// `edition` is always read. `status`, `verification` and `quality` are written back for
// query_file, so they must then point somewhere.
int do_send(int *err, const char *exp, const char *diag, int shot, int *edition, int *status,
            int *verification, int *quality, int time_out, char *buf, int *no_lines, int act,
            int lrec, int user, int exp_len, int diag_len) {
    *err = 0;
    // An unknown kind, such as 12, maps to -1 and is reported under the Generic routine, because
    // it has no class of its own.
    const int oper = operation_class(act);
    if (oper < 0)
        return fail(err, err::ddb::Generic, err::ddb::generic::feature_not_yet_implemented);
    // The class doubles as the routine byte of the codes, so a failed check of a list request is
    // reported under List.
    const auto routine = static_cast<std::uint8_t>(oper);

    // The experiment is checked before the diagnostic, so a request with both names bad reports
    // the experiment.
    const std::string_view e = text::fortran(exp, exp_len), d = text::fortran(diag, diag_len);
    if (!names::exp_ok(e)) return fail(err, routine, rows::exp_length);
    if (!names::diag_ok(d)) return fail(err, routine, rows::diag);
    const bool user_query = act == action::query_user;
    // A user query carries no shot or edition (its entry passes -1 and DDB_NOT_GIVEN), so those
    // checks are replaced by the capability-width check.
    if (!user_query) {
        if (!names::shot_ok(shot)) return fail(err, routine, rows::shot);
        if (*edition < 0) return fail(err, routine, rows::edition);
    } else if (lrec != static_cast<int>(capability_width)) {
        return fail(err, err::ddb::Query, err::ddb::query::capability);
    }
    // List's timeout row is not among the numbers that the header asserts are shared, so it is
    // chosen separately.
    const std::uint8_t time_row =
        oper == err::ddb::List ? err::ddb::list::time_out : rows::time_out;
    // -1 and positive bounds are accepted, and 0 only for insert, modify and delete. A query with
    // time_out 0, for example, fails here.
    if (time_out < -1 || (time_out == 0 && !is_change(oper))) return fail(err, routine, time_row);
    const bool lines = takes_lines(act, oper);
    const int lines_in = no_lines != nullptr ? *no_lines : 0;
    // A list needs room for at least one line, while the other line-taking kinds accept zero lines
    // but not a negative count.
    if (oper == err::ddb::List && lines_in < 1) return fail(err, routine, rows::no_lines);
    if (lines && lines_in < 0) return fail(err, routine, rows::no_lines);
    // A negative record length becomes 0, so the size below is never negative. For example, lrec
    // 80 and 10 lines give an 800-byte buffer.
    const int line_len = lines ? std::max(lrec, 0) : 0;
    const int line_count = lines ? lines_in : 0;
    // The buffer's length must be a 32-bit number, as the answer's is.
    if (static_cast<long long>(line_len) * line_count > INT32_MAX)
        return fail(err, routine, rows::no_lines);

    cntr_request rq{};
    rq.type = 0;
    rq.oper = oper;
    rq.ddb.action = act;
    // The names go out in upper case, blank-padded to the field width.
    text::pad(rq.ddb.exper, paths::upper(e));
    text::pad(rq.ddb.diag, paths::upper(d));
    rq.ddb.shotnr = shot;
    rq.ddb.edition = *edition;
    // Values the caller does not give are sent as DDB_NOT_GIVEN.
    rq.ddb.status = status != nullptr ? *status : DDB_NOT_GIVEN;
    rq.ddb.verification = verification != nullptr ? *verification : DDB_NOT_GIVEN;
    rq.ddb.quality = quality != nullptr ? *quality : DDB_NOT_GIVEN;
    rq.ddb.buf_lrec = line_len;
    rq.ddb.buf_nrec = line_count;
    // The uid travels only with a user query.
    rq.ddb.user = user_query ? user : DDB_NOT_GIVEN;

    ddb_response answer{};
    // A removal goes through ddb_do_delete, which checks the file locally before the database is
    // told. The other kinds go straight to ddbsend, with the buffer passed only when lines are
    // expected.
    const int rc = act == action::remove
                       ? ddb_do_delete(&rq, &answer, err, time_out)
                       : ddbsend(&rq, &answer, lines ? buf : nullptr, err, time_out);
    // Only the lines that arrived whole are the caller's to read.
    if (lines && lines_in != 0) *no_lines = answer.buf_nrec;
    // The line count is updated before this early return, and *err is left as the send routine set
    // it.
    if (rc != 0) return 1;
    // Only query_file returns the file's values. ddb_query_file_ passes locals here.
    if (act == action::query_file) {
        *status = answer.status;
        *verification = answer.verification;
        *quality = answer.quality;
    }
    // The lrec check has already tied the caller's buffer length to capability_width.
    if (user_query) std::memcpy(buf, answer.capability, capability_width);
    // Changing operations leave the caller's edition as given. All others return the database's
    // edition.
    if (!is_change(oper)) *edition = answer.edition;
    return 0;
}

} // namespace

// Indexed by action. For example, 7 (list_succ) gives List and 10 (remove) gives Delete. The
// static_assert keeps the table at max_action + 1 entries.
int operation_class(int act) {
    static constexpr int classes[] = {err::ddb::Control, err::ddb::Insert, err::ddb::Insert,
                                      err::ddb::Query,   err::ddb::Query,  err::ddb::Modify,
                                      err::ddb::Modify,  err::ddb::List,   err::ddb::List,
                                      err::ddb::List,    err::ddb::Delete, err::ddb::Update};
    static_assert(std::size(classes) == max_action + 1);
    return act >= 0 && act <= max_action ? classes[act] : -1;
}

bool is_change(int oper) {
    return oper == err::ddb::Insert || oper == err::ddb::Modify || oper == err::ddb::Delete;
}

// Always pack Ddb with the default Error severity, and always returns 1 so callers can return its
// result directly.
int fail(int *err, std::uint8_t routine, std::uint8_t number) {
    return err::set(err, err::Pack::Ddb, routine, number);
}

// The padding is stripped before the names are put in upper case and passed to the write family's
// archive layout.
paths::Archive place(const cntr_request &rq) {
    return archive_of(paths::upper(field(rq.ddb.exper, sizeof rq.ddb.exper)),
                      paths::upper(field(rq.ddb.diag, sizeof rq.ddb.diag)), rq.ddb.shotnr);
}

// For example, "abc def" with len 7 gives "abc". With no separator, find_first_of returns npos and
// substr keeps all len characters. The explicit length 3 makes NUL one of the separators.
std::string_view login_name(const char *name, int len) {
    const std::string_view s = text::fortran(name, len);
    return s.substr(0, s.find_first_of(std::string_view(" \n\0", 3)));
}

// For example, a width-8 field "AB  " followed by NUL and junk gives "AB".
std::string_view field(const char *chars, std::size_t width) {
    return text::trim_right(text::until_nul(std::string_view(chars, width)));
}

} // namespace sfkit::net::ddb

using namespace sfkit::net::ddb;
namespace act = sfkit::net::ddb::action;

extern "C" {

// The plain C entry, which passes every argument unchanged.
SFKIT_API int ddb_do_send(int *err, const char *exp, const char *diag, int shot, int *edition,
                          int *status, int *verification, int *quality, int time_out, char *buf,
                          int *no_lines, int action, int lrec, int user, int exp_len,
                          int diag_len) {
    return do_send(err, exp, diag, shot, edition, status, verification, quality, time_out, buf,
                   no_lines, action, lrec, user, exp_len, diag_len);
}

// Fortran entries take scalars by pointer and hidden string lengths at the end. The buffer's
// length becomes the record length.
SFKIT_API int ddb_insert_(int *err, const char *exp, const char *diag, int *shot, int *edition,
                          int *time_out, char *buf, int *no_lines, int exp_len, int diag_len,
                          int buf_len) {
    return do_send(err, exp, diag, *shot, edition, nullptr, nullptr, nullptr, *time_out, buf,
                   no_lines, act::insert, buf_len, DDB_NOT_GIVEN, exp_len, diag_len);
}

// Locals keep the caller's previous values out of the request, and the caller's variables change
// only on success.
SFKIT_API int ddb_query_file_(int *err, const char *exp, const char *diag, int *shot, int *edition,
                              int *status, int *verification, int *quality, int *time_out,
                              char *buf, int *no_lines, int exp_len, int diag_len, int buf_len) {
    // The file's values are answers: the request carries none.
    int s = DDB_NOT_GIVEN, v = DDB_NOT_GIVEN, q = DDB_NOT_GIVEN;
    if (do_send(err, exp, diag, *shot, edition, &s, &v, &q, *time_out, buf, no_lines,
                act::query_file, buf_len, DDB_NOT_GIVEN, exp_len, diag_len) != 0)
        return 1;
    *status = s;
    *verification = v;
    *quality = q;
    return 0;
}

SFKIT_API int ddb_query_user_(int *err, const char *exp, const char *diag, const char *user,
                              int *time_out, char *capability, int exp_len, int diag_len,
                              int user_len, int capability_len) {
    int uid = 0, lookup = 0;
    // The user name is resolved to a uid before any checks. Failure is reported as unknown_user.
    if (ddbgetuid_num_(&lookup, &uid, user, user_len) != 0)
        return fail(err, sfkit::err::ddb::Query, sfkit::err::ddb::query::unknown_user);
    int edition = DDB_NOT_GIVEN;
    // capability_len must equal capability_width, or do_send fails with the capability code.
    return do_send(err, exp, diag, -1, &edition, nullptr, nullptr, nullptr, *time_out, capability,
                   nullptr, act::query_user, capability_len, uid, exp_len, diag_len);
}

SFKIT_API int ddb_mod_quality_(int *err, const char *exp, const char *diag, int *shot, int *edition,
                               int *quality, int *time_out, int exp_len, int diag_len) {
    // Only the quality is sent, and status and verification go as DDB_NOT_GIVEN.
    return do_send(err, exp, diag, *shot, edition, nullptr, nullptr, quality, *time_out, nullptr,
                   nullptr, act::mod_quality, 0, DDB_NOT_GIVEN, exp_len, diag_len);
}

SFKIT_API int ddb_mod_status_(int *err, const char *exp, const char *diag, int *shot, int *edition,
                              int *status, int *time_out, int exp_len, int diag_len) {
    // Only the status is sent.
    return do_send(err, exp, diag, *shot, edition, status, nullptr, nullptr, *time_out, nullptr,
                   nullptr, act::mod_status, 0, DDB_NOT_GIVEN, exp_len, diag_len);
}

SFKIT_API int ddb_list_succ_(int *err, const char *exp, const char *diag, int *shot, int *edition,
                             int *time_out, char *buf, int *no_lines, int exp_len, int diag_len,
                             int buf_len) {
    // The three list entries differ only in their action.
    return do_send(err, exp, diag, *shot, edition, nullptr, nullptr, nullptr, *time_out, buf,
                   no_lines, act::list_succ, buf_len, DDB_NOT_GIVEN, exp_len, diag_len);
}

SFKIT_API int ddb_list_pred_(int *err, const char *exp, const char *diag, int *shot, int *edition,
                             int *time_out, char *buf, int *no_lines, int exp_len, int diag_len,
                             int buf_len) {
    return do_send(err, exp, diag, *shot, edition, nullptr, nullptr, nullptr, *time_out, buf,
                   no_lines, act::list_pred, buf_len, DDB_NOT_GIVEN, exp_len, diag_len);
}

SFKIT_API int ddb_list_ppred_(int *err, const char *exp, const char *diag, int *shot, int *edition,
                              int *time_out, char *buf, int *no_lines, int exp_len, int diag_len,
                              int buf_len) {
    return do_send(err, exp, diag, *shot, edition, nullptr, nullptr, nullptr, *time_out, buf,
                   no_lines, act::list_ppred, buf_len, DDB_NOT_GIVEN, exp_len, diag_len);
}

SFKIT_API int ddb_delete_(int *err, const char *exp, const char *diag, int *shot, int *edition,
                          int *time_out, int exp_len, int diag_len) {
    // act::remove routes the request through ddb_do_delete instead of ddbsend.
    return do_send(err, exp, diag, *shot, edition, nullptr, nullptr, nullptr, *time_out, nullptr,
                   nullptr, act::remove, 0, DDB_NOT_GIVEN, exp_len, diag_len);
}

} // extern "C"
