// Support of the compaction, announcement and close tests.
#include "close_support.hpp"

#include "common/text.hpp"

#include <sfkit/read.h>

#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace sfkit::test {

namespace fx = sfkit::fixtures;

std::string kyrd_dir(const WriteSite &site, const std::string &diag, int shot) {
    return site.level1_dir("kyrd", diag, shot);
}

std::string kyrd_name(int shot) {
    return text::format("%05d", shot);
}

std::string kyrd_edition(const WriteSite &site, int edition, const std::string &diag, int shot) {
    return kyrd_dir(site, diag, shot) + "/" + kyrd_name(shot) + "." + std::to_string(edition);
}

void put_closed(const WriteSite &site, const fx::Bytes &bytes, int edition, const std::string &diag,
                int shot) {
    ReadSite::put(kyrd_edition(site, edition, diag, shot), bytes);
    ::chmod(kyrd_edition(site, edition, diag, shot).c_str(), 0400);
    ReadSite::put_control(kyrd_dir(site, diag, shot), kyrd_name(shot), edition, edition + 1, 0);
}

EditionState edition_state(const WriteSite &site, const std::string &diag, int shot) {
    EditionState s;
    s.rc = ed_info(kyrd_dir(site, diag, shot).c_str(), kyrd_name(shot).c_str(), &s.last_closed,
                   &s.work);
    return s;
}

int mode_of(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

fx::Shotfile close_template(int shot, int sflist_level, int sflist_room,
                            std::optional<int> qualifier_status) {
    fx::Shotfile sf("TST", shot);
    sf.level(1).edition(1).experiment(1);
    auto &list = sf.add("SIGNALS", fx::LIST).format(fx::SHORT_INT).in_header_area();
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
    auto &sfl = sf.add("SFLIST", fx::SF_LIST)
                    .level(static_cast<std::int16_t>(sflist_level))
                    .reserve(static_cast<std::size_t>(sflist_room) * 44);
    list.records(fx::be_i16({sig1.nr(), sig2.nr(), sfl.nr()}), 3);
    return sf;
}

std::vector<float> read_sig1(int shot, int edition) {
    int error = 0, ref = 0, got = 0;
    char time[19] = "..................";
    {
        Capture quiet(2);
        if (ddopen(&error, "KYRD", "TST", shot, edition, &ref, time) != 0) return {};
    }
    std::vector<float> v(10, -1.0f);
    const int rc = ddsignal(&error, ref, "SIG1", 1, 10, 2, 10, v.data(), &got);
    ddclose(&error, ref);
    if (rc != 0 || got != 10) return {};
    return v;
}

RpcSite::Options diagnostic_services(bool running, const std::string &mode) {
    RpcSite::Options o;
    o.shotnr = false;
    o.diagsync = running;
    o.diagsync_mode = mode;
    return o;
}

int inside_domain(const std::function<bool()> &body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname("127.0.0.1", 9) != 0) _exit(77);
        ::setenv("SFKIT_DOMAIN", "0.0.1", 1);
        bool ok = false;
        try {
            ok = body();
        } catch (...) {
        }
        std::fflush(nullptr);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace sfkit::test
