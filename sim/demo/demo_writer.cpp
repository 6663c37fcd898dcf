// sfkit-demo-writer: a magnetics acquisition program as it runs during the
// experiment's operation, written against the public interface only.
//
//   sfkit-demo-writer write [TIMEOUT]   in a directory holding MAG00000.sfh:
//       announces itself (wwonline), waits for the next shot (ddwaitt), writes
//       MAG's shotfile of that shot (time base, plasma current, pick-up coils,
//       comment), closes it with "LOCK" and "COMPRESS" and ends through
//       wwonline_exit
//   sfkit-demo-writer query SHOT        what the shotfile database holds for
//       KYRD MAG SHOT (the newest edition)
#include <sfkit/ddb.h>
#include <sfkit/errors.h>
#include <sfkit/shotnr.h>
#include <sfkit/write.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char *exp_name = "KYRD";
constexpr const char *diag_name = "MAG";
constexpr int steps = 120;   // the template has room for 200
constexpr double dt = 0.005; // seconds between samples
constexpr int coils = 4;
constexpr int user_float = 2, user_short = 11, user_chars = 6;
constexpr int comment_width = 64;

// Prints a failed call's code and message; true when it failed.
bool failed(const char *what, int error) {
    if (error == 0) return false;
    std::printf("%s failed:", what);
    xxrprt(error);
    std::fflush(stdout);
    return true;
}

int write_shot(int timeout) {
    int error = 0;
    wwonline(&error, exp_name, diag_name, 1);
    if (failed("wwonline", error)) return 1;
    std::printf("wwonline %s %s: announced to the synchronisation service\n", exp_name, diag_name);
    std::fflush(stdout);

    int shot = 0;
    ddwaitt(&error, &shot, timeout);
    if (failed("ddwaitt", error)) return 1;
    std::printf("shot %d has come\n", shot);

    int edition = -1, diaref = 0;
    // The plain form fills as many characters as the string it is given has.
    char created[19] = "                  ";
    wwopen(&error, exp_name, diag_name, shot, "NEW", &edition, &diaref, created);
    if (failed("wwopen", error)) return 1;
    std::printf("wwopen: %s %s %d edition %d, created %s\n", exp_name, diag_name, shot, edition,
                created);

    // A discharge of 0.6 s: current ramp, flat top, ramp down; four coils.
    std::vector<float> t(steps), ip(steps);
    std::vector<short> coil(steps);
    for (int i = 0; i < steps; ++i) {
        t[i] = static_cast<float>(i * dt);
        const double x = t[i];
        ip[i] = static_cast<float>(x < 0.1    ? x / 0.1 * 750
                                   : x < 0.45 ? 750
                                              : (0.6 - x) / 0.15 * 750);
    }
    wwtbase(&error, diaref, "TIME", user_float, steps, t.data(), 1);
    if (failed("wwtbase TIME", error)) return 1;
    wwsignal(&error, diaref, "Ipa", user_float, steps, ip.data(), 1);
    if (failed("wwsignal Ipa", error)) return 1;
    for (int c = 1; c <= coils; ++c) {
        for (int i = 0; i < steps; ++i)
            coil[i] = static_cast<short>(std::lround(900 * std::sin(6.283 * c * t[i])));
        const int indices[3] = {c, 1, 1};
        wwinsert(&error, diaref, "Bcoils", user_short, steps, coil.data(), 1, indices);
        if (failed("wwinsert Bcoils", error)) return 1;
    }
    char comment[comment_width + 1];
    std::snprintf(comment, sizeof comment, "%-*s", comment_width,
                  ("written online for shot " + std::to_string(shot)).c_str());
    wwsignal(&error, diaref, "COMMENT", user_chars, comment_width, comment, comment_width);
    if (failed("wwsignal COMMENT", error)) return 1;
    std::printf("written: TIME and Ipa (%d samples), Bcoils (%d coils), COMMENT\n", steps, coils);

    const int result = wwclose(&error, diaref, "LOCK", "COMPRESS");
    if (result != 0) {
        std::printf("wwclose failed:");
        xxrprt(error);
        return 1;
    }
    std::printf("wwclose LOCK COMPRESS: edition %d is the newest closed edition\n", edition);
    std::fflush(stdout);
    // Tells the service that the writer ends, and ends the process.
    wwonline_exit();
    return 0;
}

int query(int shot) {
    int error = 0, edition = 0, status = 0, verification = 0, quality = 0, time_out = 10;
    int lines = 0;
    char line[1] = {};
    const int exp_l = static_cast<int>(std::strlen(exp_name));
    const int diag_l = static_cast<int>(std::strlen(diag_name));
    if (ddb_query_file_(&error, exp_name, diag_name, &shot, &edition, &status, &verification,
                        &quality, &time_out, line, &lines, exp_l, diag_l, 0) != 0) {
        std::printf("database query failed:");
        xxrprt(error);
        return 1;
    }
    std::printf("database: %s %s %d edition %d, status %d, verification %d, quality %d\n", exp_name,
                diag_name, shot, edition, status, verification, quality);
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: sfkit-demo-writer write [TIMEOUT] | query SHOT\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage();
    const std::string what = argv[1];
    if (what == "write" && argc <= 3) return write_shot(argc == 3 ? std::atoi(argv[2]) : 60);
    if (what == "query" && argc == 3) return query(std::atoi(argv[2]));
    return usage();
}
