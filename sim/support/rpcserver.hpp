// An RPC server over one UDP socket that decodes calls and sends replies by
// hand: a reply can be sent later (a wait), never (a silent server) or as
// garbage, and the raw argument bytes of every call can be logged.
#pragma once

#include <netinet/in.h>
#include <rpc/rpc.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sfkit::sim {

// One received call: where it came from, its header and its raw arguments.
struct Call {
    sockaddr_storage from{};
    socklen_t fromlen = 0;
    std::uint32_t xid = 0;
    std::uint32_t prog = 0, vers = 0, proc = 0;
    std::vector<std::uint8_t> args;
};

class RpcSocket {
  public:
    // Binds a UDP socket to `address` (dotted IPv4) and `port` (0: any free port).
    RpcSocket(const char *address, int port);
    ~RpcSocket();
    RpcSocket(const RpcSocket &) = delete;
    RpcSocket &operator=(const RpcSocket &) = delete;

    int fd() const { return fd_; }
    int port() const { return port_; }

    // Reads one datagram. True for a well-formed call; false for anything else
    // (`error` then says what was wrong with it).
    bool receive(Call &call, std::string &error);

    // Decodes the call's arguments with an XDR filter.
    template <class T> bool decode(const Call &call, int (*filter)(XDR *, T *), T *out) const {
        return decode_raw(call, reinterpret_cast<xdrproc_t>(filter), out);
    }
    bool decode_raw(const Call &call, xdrproc_t filter, void *out) const;

    // A successful reply with `result` encoded by `filter`.
    template <class T> void reply(const Call &call, int (*filter)(XDR *, T *), T *result) {
        reply_raw(call, reinterpret_cast<xdrproc_t>(filter), result);
    }
    void reply_raw(const Call &call, xdrproc_t filter, void *result);
    // A successful reply without a result (the null procedure).
    void reply_void(const Call &call);
    // An accepted reply with an error status (PROG_UNAVAIL, PROC_UNAVAIL, GARBAGE_ARGS, ...).
    void reply_status(const Call &call, accept_stat status, std::uint32_t low = 0,
                      std::uint32_t high = 0);
    // The call's xid followed by bytes that are no RPC reply.
    void reply_garbage(const Call &call);

  private:
    void send_to(const Call &call, const char *data, std::size_t size);
    // Encodes a reply header (and its result) into one datagram to the caller.
    void send_reply(const Call &call, rpc_msg &msg);
    int fd_ = -1;
    int port_ = 0;
};

// Registers (prog, vers) for UDP on `port` with the local port mapper, taking
// over a stale registration. False when the port mapper refuses or is down.
bool register_program(unsigned long prog, unsigned long vers, int port);
void unregister_program(unsigned long prog, unsigned long vers);

// Lower-case hex of a byte run.
std::string hex(const std::uint8_t *data, std::size_t size);
inline std::string hex(const std::vector<std::uint8_t> &v) {
    return hex(v.data(), v.size());
}

// A fixed char field as text, up to its first NUL; other unprintable bytes as \xNN.
std::string field_text(const char *field, std::size_t size);
template <std::size_t N> std::string field_text(const char (&field)[N]) {
    return field_text(field, N);
}

} // namespace sfkit::sim
