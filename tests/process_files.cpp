// Linked into every test program: the library's per-process log files
// ("/tmp/fort.<pid>", "/tmp/diaglog.<pid>") go with the test process, so a
// later process that happens to get the same pid does not find them.
#include <string>
#include <unistd.h>

namespace {

struct RemoveAtExit {
    ~RemoveAtExit() {
        const std::string pid = std::to_string(::getpid());
        ::unlink(("/tmp/fort." + pid).c_str());
        ::unlink(("/tmp/diaglog." + pid).c_str());
    }
} remove_at_exit;

} // namespace
