// Opening and closing the shotfile that the operands name.
#include "source.hpp"

#include "sfkit/container.h"
#include "sfkit/read.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace sfdump {

// Returns 0 when open, or 1 after reporting a failure. A path operand goes to the container reader
// through a file descriptor and sets only `sfid`. EXP DIAG SHOT [EDITION] go to `ddopen_`, which
// also sets `diaref`.
int open_source(const Options &o, Report &report, Source &source) {
    if (!o.by_name()) {
        const std::string &path = o.operands[0];
        report.subject(path);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return report.fail(std::strerror(errno));
        int st = 0;
        char msg[SFRW_MSGLEN] = "";
        source.sfid = bbsfr_open(&st, fd, msg);
        if (source.sfid < 0) {
            ::close(fd);
            // A message such as "<f.sf>: bad header\n" keeps only "bad header". A message not in
            // that form is kept whole, without its trailing newlines.
            std::string why = msg;
            while (!why.empty() && why.back() == '\n') why.pop_back();
            // The container's message names the file itself: keep only its reason.
            const auto at = why.find(">: ");
            if (!why.empty() && why[0] == '<' && at != std::string::npos) why = why.substr(at + 3);
            return report.fail("not a readable shotfile: " + why);
        }
        return 0;
    }
    source.experiment = o.operands[0];
    source.diagnostic = o.operands[1];
    whole_number(o.operands[2].c_str(), source.shot);
    if (o.operands.size() == 4) whole_number(o.operands[3].c_str(), source.edition);
    report.subject(source.experiment + ":" + source.diagnostic + " " + o.operands[2]);
    // Copies are passed because `ddopen_` takes pointers; the edition returned is shown in the
    // subject only when positive.
    int error = 0, shot = source.shot, edition = source.edition;
    char when[19] = "..................";
    const char *exp = source.experiment.c_str(), *diag = source.diagnostic.c_str();
    // The string lengths are passed as separate trailing arguments, and `when` is an 18-character
    // field that comes back filled and is terminated afterwards.
    if (ddopen_(&error, exp, diag, &shot, &edition, &source.diaref, when,
                static_cast<int>(std::strlen(exp)), static_cast<int>(std::strlen(diag)),
                static_cast<int>(sizeof when - 1)) != 0) {
        // A zero handle makes `close_source` skip `ddclose` for a shotfile that never opened.
        source.diaref = 0;
        return report.fail(error_text(error));
    }
    when[18] = '\0';
    // The container id is taken from the handle, so `claimed_in_file` works on shotfiles opened by
    // name too.
    source.sfid = ww_get_sfid(source.diaref);
    report.subject(source.experiment + ":" + source.diagnostic + " shot " + std::to_string(shot) +
                   (edition > 0 ? " edition " + std::to_string(edition) : std::string()) +
                   ", written " + std::string(when + std::strspn(when, " ")));
    return 0;
}

// True only when the object's address and length read, both ends of its data area are legal
// addresses, and n samples of `bytes` each fit in the length. Negative inputs count as 0. For
// example, 100 samples of 4 bytes need a length of at least 400. A false result is already
// reported.
bool claimed_in_file(const Source &src, const Report &report, const char *name, long n,
                     long bytes) {
    int st = 0;
    const int32_t address = sfr_address(&st, src.sfid, name);
    const int32_t length = st == 0 ? sfr_length(&st, src.sfid, name) : -1;
    const bool inside = st == 0 && address >= 0 && length >= 0 &&
                        is_address_legal(src.sfid, static_cast<uint32_t>(address)) &&
                        is_address_legal(src.sfid, static_cast<uint32_t>(address) +
                                                       static_cast<uint32_t>(length)) &&
                        static_cast<long long>(n < 0 ? 0 : n) * (bytes < 0 ? 0 : bytes) <= length;
    if (!inside)
        report.fail(std::string(name) + ": object header inconsistent: " + std::to_string(n) +
                    " samples of " + std::to_string(bytes) + " bytes claimed, data area of " +
                    std::to_string(length) + " bytes");
    return inside;
}

int close_source(Source &source, const Report &report) {
    int rc = 0;
    // A by-name shotfile is closed through its handle and a close failure is reported. A file
    // opened by path is closed through its container id, and that result is ignored.
    if (source.diaref != 0) {
        int error = 0;
        if (ddclose(&error, source.diaref) != 0) rc = report.fail(error_text(error));
    } else if (source.sfid >= 0) {
        int st = 0;
        char msg[SFRW_MSGLEN] = "";
        bbsfr_close(&st, source.sfid, msg);
    }
    // Resetting to defaults makes a second call do nothing further.
    source = Source{};
    return rc;
}

} // namespace sfdump
