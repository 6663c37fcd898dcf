// Deletion of a shotfile: the file must exist, be marked invalid in the
// database and the requester must hold the right to delete; then the file
// (or its edition) goes, and the database is told.
#include "net/ddb.hpp"

#include "common/text.hpp"

#include <sfkit/edition.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace sfkit::net::ddb {
namespace {

// This byte must appear somewhere in the capability answer.
constexpr char delete_right = 'd';

// Puts the reason, blank-padded, into the response's message and stores a Delete code.
int refuse(int *err, ddb_response *response, const char *text, std::uint8_t number) {
    text::pad(response->msg, text);
    return fail(err, err::ddb::Delete, number);
}

// The order is locate, resolve the edition, stat the file, check that its status is invalid, check
// the user's delete right, remove it, and only then forward the request. The response is cleared
// first, so an early refusal leaves defined fields.
int remove_file(cntr_request *request, ddb_response *response, int *err, int time_out) {
    *err = 0;
    response->user_err = response->ddb_err = response->buf_nrec = 0;
    std::memset(response->msg, ' ', sizeof response->msg);

    const paths::Archive where = place(*request);
    // Edition 0 is resolved to the last closed edition when ed_info reports one. For example,
    // last_closed 3 gives edition_file(3). Otherwise 0 stays and the plain file is targeted.
    if (request->ddb.edition == 0) {
        int last_closed = -1, work = -1;
        if (ed_info(where.dir.c_str(), where.name.c_str(), &last_closed, &work) == 0 &&
            last_closed >= 1)
            request->ddb.edition = last_closed;
    }
    const int edition = request->ddb.edition;
    const std::string path = edition != 0 ? where.edition_file(edition) : where.file();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return refuse(err, response, "DSF does not exist", err::ddb::deletion::missing);

    // The checks need the answers themselves: a delete that awaits only the
    // acknowledgement of its own request still waits for them, within the
    // usual bound.
    const int query_wait = time_out == 0 ? default_wait : time_out;
    // A copy of the request, with only its kind changed and its values cleared, asks for the
    // file's current status.
    cntr_request query = *request;
    query.oper = err::ddb::Query;
    query.ddb.action = action::query_file;
    query.ddb.status = query.ddb.verification = query.ddb.quality = DDB_NOT_GIVEN;
    query.ddb.buf_lrec = query.ddb.buf_nrec = 0;
    query.ddb.user = DDB_NOT_GIVEN;
    ddb_response answer{};
    int rc = ddbsend(&query, &answer, nullptr, err, query_wait);
    // A -1 from ddbsend is reported as deletion::too_short. Other failures keep the send routine's
    // code.
    if (rc == -1) return fail(err, err::ddb::Delete, err::ddb::deletion::too_short);
    if (rc != 0) return 1;
    if (answer.status != status_invalid)
        return refuse(err, response, " status of file must be 'invalid'",
                      err::ddb::deletion::not_invalid);

    const long uid = effective_uid();
    if (uid < 0) return fail(err, err::ddb::Control, err::ddb::control::no_user_id);
    // The user query mirrors do_send's: shot -1, no edition, and the effective uid.
    cntr_request who = query;
    who.ddb.action = action::query_user;
    who.ddb.shotnr = -1;
    who.ddb.edition = DDB_NOT_GIVEN;
    who.ddb.user = static_cast<std::int32_t>(uid);
    rc = ddbsend(&who, &answer, nullptr, err, query_wait);
    if (rc == -1) return fail(err, err::ddb::Delete, err::ddb::deletion::too_short);
    // Any failure other than -1 is read as the user being unknown to the database.
    if (rc != 0)
        return refuse(err, response, "user not authorised in DDB",
                      err::ddb::deletion::not_authorised);
    if (std::memchr(answer.capability, delete_right, sizeof answer.capability) == nullptr)
        return refuse(err, response, "user not authorised to delete file",
                      err::ddb::deletion::no_delete_right);

    // An edition goes through ed_remove, and a plain file is unlinked.
    int removed = 0;
    if (edition != 0)
        removed = ed_remove(where.dir.c_str(), where.name.c_str(), edition, err) == 0;
    else
        removed = ::unlink(path.c_str()) == 0;
    if (!removed)
        return refuse(err, response, "file not deleted in file system",
                      err::ddb::deletion::not_removed);

    // The original request, carrying any resolved edition, is sent only after the file is gone,
    // with the caller's own timeout. Its answer fills the caller's response.
    return ddbsend(request, response, nullptr, err, time_out);
}

} // namespace
} // namespace sfkit::net::ddb

extern "C" SFKIT_API int ddb_do_delete(cntr_request *request, ddb_response *response, int *err,
                                       int time_out) {
    return sfkit::net::ddb::remove_file(request, response, err, time_out);
}
