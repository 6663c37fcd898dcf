// The process keeps the name service's definitive answers: the level test of
// every open asks about the same host names, and a name server that throttles
// repeated questions would stall each open. Counted by an interposed
// getaddrinfo that answers the names of a test domain itself.
#include <sfkit/diagsync.h>

#include "standins.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netdb.h>
#include <strings.h>

#include <map>
#include <mutex>
#include <string>

namespace {

constexpr const char *test_domain = "cache-test.invalid";

std::mutex asked_guard;
std::map<std::string, int> asked_count;

int asked(const std::string &name) {
    std::lock_guard lock(asked_guard);
    auto it = asked_count.find(name);
    return it == asked_count.end() ? 0 : it->second;
}

using Real = int (*)(const char *, const char *, const addrinfo *, addrinfo **);

} // namespace

// Names of the test domain: YES resolves (to the loopback address), NOO does
// not (a definitive answer), BSY meets a failing service (no answer). Every
// other name goes to the real service.
extern "C" int getaddrinfo(const char *node, const char *service, const addrinfo *hints,
                           addrinfo **res) {
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    std::string name = node != nullptr ? node : "";
    const std::string suffix = std::string(".") + test_domain;
    if (name.size() > suffix.size() &&
        strcasecmp(name.c_str() + name.size() - suffix.size(), suffix.c_str()) == 0) {
        {
            std::lock_guard lock(asked_guard);
            ++asked_count[name];
        }
        std::string head = name.substr(0, name.size() - suffix.size());
        if (strcasecmp(head.c_str(), "YES") == 0) return real("127.0.0.1", service, hints, res);
        return strcasecmp(head.c_str(), "BSY") == 0 ? EAI_AGAIN : EAI_NONAME;
    }
    return real(node, service, hints, res);
}

namespace {

using sfkit::test::ScopedEnv;

TEST(NameService, DefinitiveAnswersAreAskedForOncePerProcess) {
    ScopedEnv domain("SFKIT_DOMAIN", test_domain);
    struct Case {
        const char *diag;
        int level0;
        int asked;
    };
    // A failing service gives no answer to keep: it is asked again each time.
    const Case cases[] = {{"YES", 1, 1}, {"NOO", 0, 1}, {"BSY", 0, 5}};
    for (const Case &c : cases) {
        for (int i = 0; i < 5; ++i) EXPECT_EQ(islevel0diag(c.diag, "KYRD"), c.level0) << c.diag;
        EXPECT_EQ(asked(std::string(c.diag) + "." + test_domain), c.asked) << c.diag;
    }
}

} // namespace
