// Diagnostic status, synchronisation and statistics services: their records
// and XDR filters, the raw calls of every program version, and the clients
// that fill a record and make one call.
#include <sfkit/diagsync.h>

#include "net/rpc.hpp"
#include "site/names.hpp"
#include "site/site.hpp"

#include <cstdio>
#include <cstring>
#include <string>

namespace sfkit::net {
namespace {

// sync_timeout goes to each zevurodi call, status_timeout to the diagstat call.
constexpr int sync_timeout = 25;
constexpr int status_timeout = 10;
// A null name is refused before the names check sees it.
bool diag_ok(const char *diag) {
    return diag != nullptr && names::diag_ok(diag);
}

// "%<width>s" of `s` into a fixed field, cut to leave room for the NUL (the
// width pads short names with leading blanks; it is no limit).
template <std::size_t N> void put_padded(char (&field)[N], int width, const char *s) {
    // Zero-filling first leaves every byte past the printed text as NUL, and snprintf stops at N-1
    // characters. For example, width 4 and "AB" give "  AB".
    std::memset(field, 0, N);
    std::snprintf(field, N, "%*s", width, s != nullptr ? s : "");
}

// One call of procedure 1; the result lives in `result`, static in the caller
// as the raw calls hand out a pointer to it.
template <class Arg, class Res>
Res *call_static(CLIENT *client, int (*in)(XDR *, Arg *), Arg *arg, int (*out)(XDR *, Res *),
                 Res &result, int timeout) {
    // The result is reset before each call, so a failed call leaves no value from an earlier one.
    // Anything but RPC_SUCCESS gives nullptr.
    result = Res{};
    if (call(client, reinterpret_cast<xdrproc_t>(in), arg, reinterpret_cast<xdrproc_t>(out),
             &result, timeout) != RPC_SUCCESS)
        return nullptr;
    return &result;
}

} // namespace
} // namespace sfkit::net

using namespace sfkit::net;

extern "C" {

// The field order here is the order on the wire. The && chain stops at the first field that fails
// and returns 0.
SFKIT_API int xdr_diagstat(XDR *xdrs, diagstat *r) {
    return xdr_u_int(xdrs, &r->shotnr) && xdr_chars(xdrs, r->diag) && xdr_int(xdrs, &r->uid) &&
           xdr_int(xdrs, &r->exp) && xdr_int(xdrs, &r->level) && xdr_int(xdrs, &r->edition) &&
           xdr_chars(xdrs, r->hostname) && xdr_chars(xdrs, r->cwd) &&
           xdr_int(xdrs, &r->diag_status) && xdr_int(xdrs, &r->speed) &&
           xdr_u_int(xdrs, &r->sf_size) && xdr_int(xdrs, &r->sf_limit) &&
           xdr_chars(xdrs, r->prog_vers) && xdr_int(xdrs, &r->date) && xdr_int(xdrs, &r->compiled);
}

// The same filter serves both encoding and decoding; the XDR stream's direction decides which.
SFKIT_API int xdr_ds_status(XDR *xdrs, ds_status *r) {
    return xdr_chars(xdrs, r->diag) && xdr_int(xdrs, &r->typ) && xdr_int(xdrs, &r->status) &&
           xdr_u_int(xdrs, &r->shotnr) && xdr_int(xdrs, &r->datum) && xdr_int(xdrs, &r->uid) &&
           xdr_int(xdrs, &r->pid);
}

SFKIT_API int xdr_ds_question(XDR *xdrs, ds_question *r) {
    return xdr_chars(xdrs, r->diag);
}

SFKIT_API int xdr_ds_viewer_answer(XDR *xdrs, ds_viewer_answer *r) {
    return xdr_int(xdrs, &r->nofdiags) && xdr_chars(xdrs, r->diag) && xdr_int(xdrs, &r->typ) &&
           xdr_int(xdrs, &r->status) && xdr_u_int(xdrs, &r->shotnr) && xdr_int(xdrs, &r->datum) &&
           xdr_int(xdrs, &r->uid) && xdr_int(xdrs, &r->pid);
}

SFKIT_API int xdr_ds_sync_req(XDR *xdrs, ds_sync_req *r) {
    return xdr_chars(xdrs, r->host) && xdr_chars(xdrs, r->diag) && xdr_int(xdrs, &r->progno) &&
           xdr_int(xdrs, &r->typ) && xdr_u_int(xdrs, &r->shotnr);
}

SFKIT_API int xdr_ds_restart(XDR *xdrs, ds_restart *r) {
    return xdr_chars(xdrs, r->diag);
}

SFKIT_API int xdr_shotstat(XDR *xdrs, shotstat *r) {
    return xdr_chars(xdrs, r->exp) && xdr_chars(xdrs, r->diag) && xdr_u_int(xdrs, &r->shotnr) &&
           xdr_int(xdrs, &r->edition) && xdr_int(xdrs, &r->seconds) && xdr_int(xdrs, &r->uid) &&
           xdr_int(xdrs, &r->readfrom) && xdr_chars(xdrs, r->sccsid);
}

SFKIT_API int xdr_shstans(XDR *xdrs, shstans *r) {
    return xdr_int(xdrs, &r->count) && xdr_int(xdrs, &r->avg) && xdr_int(xdrs, &r->sdev) &&
           xdr_int(xdrs, &r->min) && xdr_int(xdrs, &r->max);
}

SFKIT_API int *zevurodi_1(ds_status *arg, CLIENT *client) {
    // The pointer handed out stays valid only until the same procedure is called again on the same
    // thread.
    static thread_local int result;
    return call_static(client, xdr_ds_status, arg, xdr_int, result, sync_timeout);
}

SFKIT_API ds_viewer_answer *zevurodi_2(ds_question *arg, CLIENT *client) {
    static thread_local ds_viewer_answer result;
    return call_static(client, xdr_ds_question, arg, xdr_ds_viewer_answer, result, sync_timeout);
}

SFKIT_API int *zevurodi_3(ds_sync_req *arg, CLIENT *client) {
    static thread_local int result;
    return call_static(client, xdr_ds_sync_req, arg, xdr_int, result, sync_timeout);
}

SFKIT_API int *zevurodi_4(ds_restart *arg, CLIENT *client) {
    static thread_local int result;
    return call_static(client, xdr_ds_restart, arg, xdr_int, result, sync_timeout);
}

SFKIT_API int *diagstat_1(diagstat *arg, CLIENT *client) {
    static thread_local int result;
    return call_static(client, xdr_diagstat, arg, xdr_int, result, status_timeout);
}

// Statistics reports are switched off at the source: nothing is sent.
SFKIT_API shstans *shotstat_1(shotstat *, CLIENT *) {
    return nullptr;
}

// -1 for a refused name, -2 when no client can be made. A failed call is only printed, and the
// return is still 0.
SFKIT_API int zevurodiprog_1(const char *host, const char *diag, int typ, int status, int shotnr,
                             int datum, int uid, int pid) {
    if (!diag_ok(diag)) return -1;
    Client client(host != nullptr ? host : "", SFKIT_ZEVURODI_PROG, 1);
    if (!client) return -2;
    ds_status rec{};
    put_field(rec.diag, diag);
    rec.typ = typ;
    rec.status = status;
    rec.shotnr = static_cast<unsigned>(shotnr);
    rec.datum = datum;
    rec.uid = uid;
    rec.pid = pid;
    if (zevurodi_1(&rec, client.get()) == nullptr) client.print_call_error("call failed");
    return 0;
}

// -3 on a failed call. The answer is copied out only when the caller gave somewhere to put it.
SFKIT_API int zevurodiprog_2(const char *host, const char *diag, ds_viewer_answer *answer) {
    if (!diag_ok(diag)) return -1;
    Client client(host != nullptr ? host : "", SFKIT_ZEVURODI_PROG, 2);
    if (!client) return -2;
    ds_question rec{};
    put_field(rec.diag, diag);
    ds_viewer_answer *r = zevurodi_2(&rec, client.get());
    if (r == nullptr) {
        client.print_call_error("call failed");
        return -3;
    }
    if (answer != nullptr) *answer = *r;
    return 0;
}

// The server's int is returned as it stands. The host field carries this machine's canonical name,
// not the target host.
SFKIT_API int zevurodiprog_3(const char *host, const char *diag, int progno, int typ, int shotnr) {
    if (!diag_ok(diag)) return -1;
    Client client(host != nullptr ? host : "", SFKIT_ZEVURODI_PROG, 3);
    if (!client) return -2;
    ds_sync_req rec{};
    put_field(rec.host, canonical_hostname());
    put_field(rec.diag, diag);
    rec.progno = progno;
    rec.typ = typ;
    rec.shotnr = static_cast<unsigned>(shotnr);
    int *r = zevurodi_3(&rec, client.get());
    if (r == nullptr) {
        client.print_call_error("call failed");
        return -3;
    }
    return *r;
}

SFKIT_API int shotstatprog_1(const char *exp, const char *diag, int shotnr, int edition,
                             int seconds, int uid, int readfrom, const char *sccsid) {
    // Outside the site domain, nothing is sent and 1 is returned.
    if (!isTORANdomain()) return 1;
    // A cut experiment would count the report for another one: refused.
    if (exp == nullptr || std::strlen(exp) >= sizeof(shotstat::exp)) return -1;
    shotstat rec{};
    // Only the experiment is checked for length. The diagnostic and the sccsid are cut silently
    // when too long.
    put_padded(rec.exp, 4, exp);
    put_padded(rec.diag, 3, diag);
    rec.shotnr = static_cast<unsigned>(shotnr);
    rec.edition = edition;
    rec.seconds = seconds;
    rec.uid = uid;
    rec.readfrom = readfrom;
    put_padded(rec.sccsid, 8, sccsid);
    Client client(sfkit::site::stats_host(), SFKIT_SHOTSTAT_PROG, 1);
    if (!client) return -2;
    // Whatever shotstat_1 returns is ignored, so a report that is made returns 0.
    shotstat_1(&rec, client.get());
    return 0;
}

} // extern "C"
