// Host names, RPC client handles and record fields shared by the clients of
// the shot-number, synchronisation, status and statistics services.
#include "net/rpc.hpp"

#include "common/text.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <rpc/rpcb_clnt.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace sfkit::net {
namespace {

constexpr std::size_t host_name_max = 64;

// The name service's answer for a name: its canonical name, or nothing when
// the name does not resolve (IPv4, as every look-up of the library is).
using Answer = std::optional<std::string>;

// getaddrinfo's answer; `definitive` is false when the service itself
// failed (no answer is definitive then, and it is asked again next time).
Answer lookup(const std::string &name, bool &definitive) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo *res = nullptr;
    definitive = true;
    if (name.empty()) return std::nullopt;
    if (int rc = getaddrinfo(name.c_str(), nullptr, &hints, &res); rc != 0) {
        definitive = rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_ADDRFAMILY;
        return std::nullopt;
    }
    std::string canon = res->ai_canonname != nullptr ? res->ai_canonname : name;
    freeaddrinfo(res);
    return canon;
}

// Definitive answers kept for the process: an open asks about the same
// diagnostic and local host names every time, and a name server throttling
// repeated questions would stall every open for seconds.
Answer remembered(const std::string &name) {
    static std::mutex guard;
    static std::unordered_map<std::string, Answer> answers;
    {
        std::lock_guard lock(guard);
        if (auto it = answers.find(name); it != answers.end()) return it->second;
    }
    bool definitive = true;
    Answer a = lookup(name, definitive);
    if (definitive) {
        std::lock_guard lock(guard);
        answers.emplace(name, a);
    }
    return a;
}

} // namespace

std::string local_hostname() {
    // Asked once per process, like the canonical names found for it: every
    // open asks whether the host lies in the site's domain.
    static const std::string local = [] {
        char name[host_name_max + 1] = {};
        if (gethostname(name, host_name_max) != 0) return std::string();
        name[host_name_max] = '\0';
        return std::string(name);
    }();
    return local;
}

std::optional<std::string> canonical_name(const std::string &name) {
    return remembered(name);
}

std::string canonical_hostname() {
    std::string name = local_hostname();
    return canonical_name(name).value_or(name);
}

bool resolves(const std::string &name) {
    return remembered(name).has_value();
}

Client::Client(const std::string &host, unsigned long prog, unsigned long vers) {
    // The RPC library's client creation fills buffers of its own that are
    // not per thread (the port mapper's answer, the creation error).
    static std::mutex creating;
    std::lock_guard lock(creating);
    client_ = clnt_create(host.c_str(), prog, vers, "udp");
    if (client_ == nullptr) clnt_pcreateerror(host.c_str());
}

Client::~Client() {
    if (client_ != nullptr) clnt_destroy(client_);
}

void Client::set_timeout(int seconds) {
    timeval tv{seconds < 0 ? 0 : seconds, 0};
    clnt_control(client_, CLSET_TIMEOUT, reinterpret_cast<char *>(&tv));
}

void Client::print_call_error(const std::string &prefix) const {
    clnt_perror(client_, prefix.c_str());
}

bool register_with_portmapper(unsigned long prog, unsigned long vers, int protocol, int port,
                              bool *unreachable) {
    *unreachable = false;
    // rpcb_set with an address of our own: pmap_set would do the same but
    // loses a block on every call.
    netconfig *nc = getnetconfigent(protocol == IPPROTO_TCP ? "tcp" : "udp");
    if (nc == nullptr) {
        *unreachable = true;
        return false;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    netbuf address{sizeof sa, sizeof sa, &sa};
    rpc_createerr.cf_stat = RPC_SUCCESS;
    bool ok = rpcb_set(prog, vers, nc, &address);
    if (!ok && rpc_createerr.cf_stat != RPC_SUCCESS) *unreachable = true;
    freenetconfigent(nc);
    return ok;
}

clnt_stat call(CLIENT *client, xdrproc_t in, void *arg, xdrproc_t out, void *res, int timeout) {
    timeval tv{timeout, 0};
    return clnt_call(client, 1, in, static_cast<char *>(arg), out, static_cast<char *>(res), tv);
}

void put_field(std::span<char> field, std::string_view s) {
    std::memset(field.data(), 0, field.size());
    text::copy_cstr(field.data(), field.size(), s);
}

bool xdr_chars(XDR *xdrs, std::span<char> field) {
    for (char &c : field)
        if (!xdr_char(xdrs, &c)) return false;
    return true;
}

} // namespace sfkit::net
