// Hand-made RPC server side over UDP: call decoding, replies, registration.
#include "support/rpcserver.hpp"

#include "net/rpc.hpp"

#include <arpa/inet.h>
#include <rpc/pmap_clnt.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace sfkit::sim {
namespace {

// Larger than any UDP payload, so a call is never cut off by the receive buffer and a reply always
// fits.
constexpr std::size_t datagram_max = 65536;

// Result filter for the null procedure: encodes nothing and reports success, so the reply holds
// only the header.
int no_result(XDR *, void *) {
    return 1;
}

} // namespace

RpcSocket::RpcSocket(const char *address, int port) {
    // Close-on-exec keeps the socket out of any program the process starts.
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, address, &sa.sin_addr) != 1)
        throw std::runtime_error(std::string("bad address ") + address);
    if (bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
        throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
    socklen_t len = sizeof sa;
    // With port 0 the kernel picks the port; getsockname reads it back so it can be registered.
    getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &len);
    port_ = ntohs(sa.sin_port);
}

RpcSocket::~RpcSocket() {
    if (fd_ >= 0) close(fd_);
}

bool RpcSocket::receive(Call &call, std::string &error) {
    std::vector<char> buf(datagram_max);
    // Reset first so a failed receive leaves nothing of an earlier call.
    call = Call{};
    // fromlen must hold the buffer size going in; recvfrom replaces it with the sender's address
    // length, which send_to later uses.
    call.fromlen = sizeof call.from;
    ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&call.from),
                         &call.fromlen);
    if (n < 0) {
        error = std::string("recvfrom: ") + std::strerror(errno);
        return false;
    }
    // Credential and verifier bodies are decoded into these stack buffers, sized MAX_AUTH_BYTES,
    // the largest body xdr_callmsg accepts.
    char cred[MAX_AUTH_BYTES], verf[MAX_AUTH_BYTES];
    rpc_msg msg{};
    msg.rm_call.cb_cred.oa_base = cred;
    msg.rm_call.cb_verf.oa_base = verf;
    XDR xdrs;
    xdrmem_create(&xdrs, buf.data(), static_cast<u_int>(n), XDR_DECODE);
    // A reply or any message whose header does not decode is reported as not an RPC call.
    bool ok = xdr_callmsg(&xdrs, &msg) && msg.rm_direction == CALL;
    // The position after the header is where the procedure arguments start; they are kept
    // undecoded so they can be logged in hex and decoded later.
    u_int pos = xdr_getpos(&xdrs);
    xdr_destroy(&xdrs);
    if (!ok) {
        error = "not an RPC call: " +
                hex(reinterpret_cast<std::uint8_t *>(buf.data()), static_cast<std::size_t>(n));
        return false;
    }
    call.xid = msg.rm_xid;
    call.prog = static_cast<std::uint32_t>(msg.rm_call.cb_prog);
    call.vers = static_cast<std::uint32_t>(msg.rm_call.cb_vers);
    call.proc = static_cast<std::uint32_t>(msg.rm_call.cb_proc);
    call.args.assign(buf.begin() + pos, buf.begin() + n);
    return true;
}

bool RpcSocket::decode_raw(const Call &call, xdrproc_t filter, void *out) const {
    XDR xdrs;
    // The const_cast only fits xdrmem_create's signature; in decode mode the buffer is only read.
    xdrmem_create(&xdrs, reinterpret_cast<char *>(const_cast<std::uint8_t *>(call.args.data())),
                  static_cast<u_int>(call.args.size()), XDR_DECODE);
    bool ok = filter(&xdrs, out);
    xdr_destroy(&xdrs);
    return ok;
}

void RpcSocket::send_to(const Call &call, const char *data, std::size_t size) {
    // Replies go to the stored sender address, so a held call can be answered later from the same
    // socket.
    sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr *>(&call.from), call.fromlen);
}

namespace {

// The header of an accepted reply to `call` with status `stat`.
rpc_msg accepted(const Call &call, accept_stat stat) {
    rpc_msg msg{};
    msg.rm_xid = call.xid;
    msg.rm_direction = REPLY;
    msg.rm_reply.rp_stat = MSG_ACCEPTED;
    // The reply carries an empty verifier.
    msg.acpted_rply.ar_verf = _null_auth;
    msg.acpted_rply.ar_stat = stat;
    return msg;
}

} // namespace

void RpcSocket::send_reply(const Call &call, rpc_msg &msg) {
    std::vector<char> buf(datagram_max);
    XDR xdrs;
    xdrmem_create(&xdrs, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    // Nothing is sent if encoding fails; otherwise only the encoded bytes, up to xdr_getpos, go
    // out.
    if (xdr_replymsg(&xdrs, &msg)) send_to(call, buf.data(), xdr_getpos(&xdrs));
    xdr_destroy(&xdrs);
}

void RpcSocket::reply_raw(const Call &call, xdrproc_t filter, void *result) {
    rpc_msg msg = accepted(call, SUCCESS);
    // xdr_replymsg calls this filter on the result pointer while encoding, right after the header.
    msg.acpted_rply.ar_results.where = static_cast<char *>(result);
    msg.acpted_rply.ar_results.proc = filter;
    send_reply(call, msg);
}

void RpcSocket::reply_void(const Call &call) {
    reply_raw(call, reinterpret_cast<xdrproc_t>(no_result), nullptr);
}

void RpcSocket::reply_status(const Call &call, accept_stat status, std::uint32_t low,
                             std::uint32_t high) {
    rpc_msg msg = accepted(call, status);
    // Only a program mismatch carries the low and high supported versions; other statuses ignore
    // them.
    if (status == PROG_MISMATCH) {
        msg.acpted_rply.ar_vers.low = low;
        msg.acpted_rply.ar_vers.high = high;
    }
    send_reply(call, msg);
}

void RpcSocket::reply_garbage(const Call &call) {
    // The right xid makes the client take the datagram as its reply; what
    // follows is neither a reply header nor a result.
    std::uint32_t xid = htonl(call.xid);
    char buf[12];
    std::memcpy(buf, &xid, 4);
    std::memcpy(buf + 4, "\xde\xad\xbe\xef\x01\x02\x03\x04", 8);
    send_to(call, buf, sizeof buf);
}

bool register_program(unsigned long prog, unsigned long vers, int port) {
    pmap_unset(prog, vers);
    bool unreachable = false;
    return sfkit::net::register_with_portmapper(prog, vers, IPPROTO_UDP, port, &unreachable);
}

void unregister_program(unsigned long prog, unsigned long vers) {
    pmap_unset(prog, vers);
}

std::string hex(const std::uint8_t *data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High nibble first: byte 0x3a gives 3a.
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::string field_text(const char *field, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size && field[i] != '\0'; ++i) {
        auto c = static_cast<unsigned char>(field[i]);
        // Printable ASCII other than space and backslash is kept; space, backslash and other bytes
        // become \xNN, so an escape never reads as a literal backslash. Example: a space gives
        // \x20.
        if (c >= 0x21 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        }
    }
    return out;
}

} // namespace sfkit::sim
