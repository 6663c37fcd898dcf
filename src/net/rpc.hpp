// What the clients of the site's RPC services share: the local host's names,
// host look-ups, a client handle that is always released, bounded copies into
// the records' fixed char fields, and the XDR filter of a char array.
#pragma once

#include <rpc/rpc.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sfkit::net {

// The local host name, at most 64 characters ("" when it cannot be read).
std::string local_hostname();
// The canonical name of `name` (IPv4 look-up); nullopt when the look-up fails.
// Definitive answers (a name and its canonical name, or no such name) are
// kept for the process; those of a failing name service are not.
std::optional<std::string> canonical_name(const std::string &name);
// The canonical name of the local host, or the plain name when the look-up fails.
std::string canonical_hostname();
// True when `name` resolves to an IPv4 address.
bool resolves(const std::string &name);

// A UDP client of one program version on one host, released on scope exit.
// Creation failures print the RPC library's message with the host name.
class Client {
  public:
    Client(const std::string &host, unsigned long prog, unsigned long vers);
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    explicit operator bool() const { return client_ != nullptr; }
    CLIENT *get() const { return client_; }
    // Overrides the timeout of every call made through this client.
    void set_timeout(int seconds);
    // Prints the RPC library's message of the last failed call.
    void print_call_error(const std::string &prefix) const;

  private:
    CLIENT *client_;
};

// Registers (prog, vers) for `protocol` (IPPROTO_UDP or IPPROTO_TCP) on `port`
// with the local port mapper. False when the number is taken; then
// *unreachable tells whether the port mapper could not be asked at all.
bool register_with_portmapper(unsigned long prog, unsigned long vers, int protocol, int port,
                              bool *unreachable);

// One call of procedure 1 with a timeout in seconds.
clnt_stat call(CLIENT *client, xdrproc_t in, void *arg, xdrproc_t out, void *res, int timeout);

// Copies `s` into a fixed char field of a record: cut to leave room for a NUL,
// NUL-terminated, the rest of the field zeroed.
void put_field(std::span<char> field, std::string_view s);
template <std::size_t N> void put_field(char (&field)[N], std::string_view s) {
    put_field(std::span<char>(field, N), s);
}

// The XDR filter of a char array: every element one XDR char.
bool xdr_chars(XDR *xdrs, std::span<char> field);
template <std::size_t N> bool xdr_chars(XDR *xdrs, char (&field)[N]) {
    return xdr_chars(xdrs, std::span<char>(field, N));
}

} // namespace sfkit::net
