// Support of the compaction, announcement and close tests.
#include "close_support.hpp"

#include "common/text.hpp"

#include <sfkit/read.h>
#include <sfkit/shotnr.h>
#include <sfkit/write.h>

#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace sfkit::test {

namespace fx = sfkit::fixtures;

// The level-1 directory of the "kyrd" archive for diag and shot, as WriteSite lays it out.
std::string kyrd_dir(const WriteSite &site, const std::string &diag, int shot) {
    return site.level1_dir("kyrd", diag, shot);
}

// Zero-padded to at least five digits: shot 4999 gives "04999", 12345 stays "12345".
std::string kyrd_name(int shot) {
    return text::format("%05d", shot);
}

// The name plus "." and the edition, e.g. <dir>/12345.1 for edition 1.
std::string kyrd_edition(const WriteSite &site, int edition, const std::string &diag, int shot) {
    return kyrd_dir(site, diag, shot) + "/" + kyrd_name(shot) + "." + std::to_string(edition);
}

// Makes the file owner-read-only (0400), the mode the close tests expect of a closed edition, then
// records it in the control with edition and edition + 1.
void put_closed(const WriteSite &site, const fx::Bytes &bytes, int edition, const std::string &diag,
                int shot) {
    ReadSite::put(kyrd_edition(site, edition, diag, shot), bytes);
    ::chmod(kyrd_edition(site, edition, diag, shot).c_str(), 0400);
    ReadSite::put_control(kyrd_dir(site, diag, shot), kyrd_name(shot), edition, edition + 1, 0);
}

// ed_info's return goes to rc and it fills last_closed and work through the pointers; both start
// at -9 from EditionState.
EditionState edition_state(const WriteSite &site, const std::string &diag, int shot) {
    EditionState s;
    s.rc = ed_info(kyrd_dir(site, diag, shot).c_str(), kyrd_name(shot).c_str(), &s.last_closed,
                   &s.work);
    return s;
}

// The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits, so a read-only regular file compares equal to 0400.
int mode_of(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

fx::Shotfile close_template(int shot, int sflist_level, int sflist_room,
                            std::optional<int> qualifier_status) {
    fx::Shotfile sf("TST", shot);
    sf.level(1).edition(1).experiment(1);
    // SIGNALS is made first but its records are set last, once SIG1, SIG2 and SFLIST have their
    // numbers.
    auto &list = sf.add("SIGNALS", fx::LIST).format(fx::SHORT_INT).in_header_area();
    // Each signal is one-dimensional with 100 entries and reserves 100 * 4 bytes, room for 100
    // four-byte floats.
    auto signal = [&](const char *name) -> fx::Object & {
        return sf.add(name, fx::SIGNAL)
            .format(fx::IEEE_FLOAT)
            .set("num_dimension", 1)
            .set("index_1", 100)
            .set("index_2", 1)
            .set("index_3", 1)
            .set("index_4", 1)
            .reserve(100 * 4);
    };
    auto &sig1 = signal("SIG1");
    auto &sig2 = signal("SIG2");
    // Without qualifier_status neither qualifier is made; with it, SIG1's first relation points to
    // QUAL of that status and SIG2's to QUAL2 of status 0.
    if (qualifier_status) {
        auto qualifier = [&](const char *name, int status) -> fx::Object & {
            return sf.add(name, fx::QUALIFIER)
                .format(fx::INTEGER)
                .status(static_cast<std::int16_t>(status))
                .set("num_dimension", 1)
                .set("max_sections", 1)
                .set("index_2", 1)
                .set("index_3", 1)
                .set("index_4", 1)
                .in_header_area()
                .reserve(2 * 4);
        };
        sig1.rel(0, qualifier("QUAL", *qualifier_status).nr());
        sig2.rel(0, qualifier("QUAL2", 0).nr());
    }
    // Reserves 44 bytes per record, e.g. the default room of 4 gives 176 bytes.
    auto &sfl = sf.add("SFLIST", fx::SF_LIST)
                    .level(static_cast<std::int16_t>(sflist_level))
                    .reserve(static_cast<std::size_t>(sflist_room) * 44);
    list.records(fx::be_i16({sig1.nr(), sig2.nr(), sfl.nr()}), 3);
    return sf;
}

std::vector<float> read_sig1(int shot, int edition) {
    int error = 0, ref = 0, got = 0;
    // Eighteen dots plus the terminating null fill the 19-byte buffer ddopen writes the time into.
    char time[19] = "..................";
    {
        Capture quiet(2);
        // Capture(2) silences stderr only during the open; a failed open returns an empty vector.
        if (ddopen(&error, "KYRD", "TST", shot, edition, &ref, time) != 0) return {};
    }
    // Prefilled with -1 and returned only when ddsignal succeeds with exactly ten values; anything
    // else also gives an empty vector.
    std::vector<float> v(10, -1.0f);
    const int rc = ddsignal(&error, ref, "SIG1", 1, 10, 2, 10, v.data(), &got);
    ddclose(&error, ref);
    if (rc != 0 || got != 10) return {};
    return v;
}

// The shot-number server is always off; the diagnostic services run only when running is true,
// answering as mode says.
RpcSite::Options diagnostic_services(bool running, const std::string &mode) {
    RpcSite::Options o;
    o.shotnr = false;
    o.diagsync = running;
    o.diagsync_mode = mode;
    return o;
}

// Saves current_ishot and sets it; the destructor restores the saved value, so nested objects
// unwind in reverse order.
CurrentShot::CurrentShot(int shot) : saved_(current_ishot) {
    current_ishot = shot;
}

CurrentShot::~CurrentShot() {
    current_ishot = saved_;
}

const std::vector<float> &sig1_values() {
    static const std::vector<float> v = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f,
                                         2.5f, 3.0f, 3.5f, 4.0f, 4.5f};
    return v;
}

// The template is placed before the database server is made, so each test gets a fresh server and
// template.
void CloseFixture::SetUp() {
    site.put_template(close_template());
    ddb.emplace();
}

// Failures are recorded with EXPECT, not ASSERT, so the handle is returned even when the open or
// the write failed.
int CloseFixture::open_written(int shot) {
    Opened o = open_write("KYRD", "TST", shot);
    EXPECT_EQ(o.error, 0);
    EXPECT_EQ(wwsignal(&error, o.diaref, "SIG1", 2, 10, sig1_values().data(), 1), 0);
    return o.diaref;
}

void CloseFixture::put_source_predecessor() {
    fx::Shotfile src("SRC", 4999);
    src.level(0).edition(1);
    // The archive copy is placed relative to the archive, while its control is written under
    // site.cell() plus the same relative path.
    const std::string rel = "/u/kyrd/shots/0499/L1/SRC";
    site.put_archive(rel + "/04999.1", src.bytes());
    ReadSite::put_control(site.cell() + rel, "04999", 1, 2, 0);
}

int inside_domain(const std::function<bool()> &body) {
    // Flushing before fork keeps buffered output from being written by both parent and child.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname("127.0.0.1", 9) != 0) _exit(77);
        ::setenv("SFKIT_DOMAIN", "0.0.1", 1);
        bool ok = false;
        // An exception from body counts as failure, and the child flushes and leaves by _exit so
        // it runs none of the parent's copied exit handlers.
        try {
            ok = body();
        } catch (...) {
        }
        std::fflush(nullptr);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it, so the child's real status is read.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Same mapping as the shell's: a normal exit gives its code, a signal 128 plus its number.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace sfkit::test
