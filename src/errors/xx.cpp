// The xx family: printing, classifying and logging packed error codes, in the
// Fortran convention (name_) and the plain one, which calls the Fortran form.
#include "sfkit/errors.h"

#include "common/text.hpp"
#include "errors/codes.hpp"
#include "errors/logfiles.hpp"
#include "errors/messages.hpp"
#include "errors/report.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

namespace sfkit::err {
namespace {

// Formats per severity, indexed by the severity byte of a code in the table.
constexpr const char *report_formats[] = {
    "\nError by %s %s: %s\n",
    "\nWarning by %s %s: %s\n",
    "\nNotice by %s %s: %s\n",
    "\nComment by %s %s: %s\n",
};
constexpr const char *line_formats[] = {
    "Error by %s %s: %s %s\n",
    "Warning by %s %s: %s %s\n",
    "Notice by %s %s: %s %s\n",
    "Comment by %s %s: %s %s\n",
};
constexpr const char *illegal_report_format =
    "\nxxrprt: illegal error code :%d,%d,%d,%d; %d = 0x%x\n";
constexpr const char *illegal_line_format = "xxerrprt: illegal error code %s\n";

constexpr int sev_error = static_cast<int>(Severity::Error);
constexpr int sev_warning = static_cast<int>(Severity::Warning);
constexpr int sev_notice = static_cast<int>(Severity::Notice);
constexpr int sev_comment = static_cast<int>(Severity::Comment);

constexpr int diaglog_to_stdout = 1;
constexpr int diaglog_to_file = 2;

void to_stdout(std::string_view s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

// A row of the table is printable only with one of the four severities.
const err_text *printable_row(std::int32_t code) {
    const err_text *row = find(code);
    return row != nullptr && severity_of(code) <= static_cast<unsigned>(sev_comment) ? row
                                                                                     : nullptr;
}

// What xxrprt prints for a nonzero code.
std::string report_text(std::int32_t code) {
    if (const err_text *row = printable_row(code))
        return text::format(report_formats[severity_of(code)], row->fct, pack_label(pack_of(code)),
                            row->text);
    return text::format(illegal_report_format, static_cast<signed char>(number_of(code)),
                        static_cast<signed char>(severity_of(code)),
                        static_cast<signed char>(routine_of(code)),
                        static_cast<signed char>(pack_of(code)), code, static_cast<unsigned>(code));
}

// The one-line form of xxerrprt, ending with the caller's ID.
std::string line_text(std::int32_t code, const std::string &id) {
    if (const err_text *row = printable_row(code))
        return text::format(line_formats[severity_of(code)], row->fct, pack_label(pack_of(code)),
                            row->text, id.c_str());
    return text::format(illegal_line_format, id.c_str());
}

// A caller's ID as printed: up to its first NUL, without trailing blanks.
std::string id_text(const char *id, int len) {
    return std::string(text::trim_right(text::until_nul(text::fortran(id, len))));
}

// The print/stop decision of xxerror and xxerrprt: ctrl is two decimal digits,
// T (tens) and U (units); a code of severity S is printed when S <= max(T, U)
// and asks the caller to stop when S == T.
struct Control {
    bool print;
    int result;
};
Control control(std::int32_t code, int ctrl) {
    const int tens = (ctrl / 10) % 10;
    const int units = ctrl % 10;
    const int sev = static_cast<int>(severity_of(code));
    return {sev <= std::max(tens, units), sev == tens ? 1 : 0};
}

// The blank-filled Fortran text receives at most len - 1 characters of the
// line and no NUL; a text without room is left alone.
void fill_text(char *text, int len, std::string_view line) {
    if (text == nullptr || len < 1) return;
    const auto room = static_cast<std::size_t>(len);
    std::memset(text, ' ', room);
    std::memcpy(text, line.data(), std::min(line.size(), room - 1));
}

int has_severity(std::int32_t code, int sev) {
    return code != 0 && static_cast<int>(severity_of(code)) == sev ? 1 : 0;
}

int value(const int *p) {
    return p != nullptr ? *p : 0;
}

int plain_len(const char *s) {
    return s != nullptr ? static_cast<int>(std::min<std::size_t>(std::strlen(s), INT32_MAX)) : 0;
}

// "Wed Jun  5 21:49:08 1993": the 24-character local-time stamp of the diagnostic log.
std::string time_stamp() {
    static constexpr const char *days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (localtime_r(&now, &tm) == nullptr) return std::string(24, ' ');
    return text::format("%.3s %.3s%3d %.2d:%.2d:%.2d %d", days[tm.tm_wday % 7],
                        months[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                        tm.tm_year + 1900);
}

} // namespace
} // namespace sfkit::err

using namespace sfkit::err;

extern "C" {

int xxerr_(int *error, const int *pack, const int *fct, const int *sev, const int *code) {
    if (error != nullptr)
        *error =
            make(static_cast<std::uint32_t>(value(pack)), static_cast<std::uint32_t>(value(fct)),
                 static_cast<std::uint32_t>(value(sev)), static_cast<std::uint32_t>(value(code)));
    return 1;
}

int xxerr(int *error, int pack, int fct, int sev, int code) {
    return xxerr_(error, &pack, &fct, &sev, &code);
}

void xxrprt_(const int *error) {
    const std::int32_t code = value(error);
    if (code != 0) to_stdout(report_text(code));
}

void xxrprt(int error) {
    xxrprt_(&error);
}

int xxerror_(const int *error, const int *ctrl, const char *ID, int ID_l) {
    const std::int32_t code = value(error);
    if (code == 0) return 0;
    const Control c = control(code, value(ctrl));
    if (c.print) to_stdout(report_text(code) + id_text(ID, ID_l) + "\n");
    return c.result;
}

int xxerror(int error, int ctrl, const char *ID) {
    return xxerror_(&error, &ctrl, ID, plain_len(ID));
}

int xxerrprt_(const int *unit, char *text, const int *error, const int *ctrl, const char *ID,
              int text_l, int ID_l) {
    const std::int32_t code = value(error);
    if (code == 0) return 0;
    const int dest = value(unit);
    if (dest == 0) return xxerror_(error, ctrl, ID, ID_l);
    const Control c = control(code, value(ctrl));
    if (c.print) {
        const std::string line = line_text(code, id_text(ID, ID_l));
        if (dest < 0)
            fill_text(text, text_l, line);
        else
            logfiles::append(logfiles::File::Error, line, logfiles::OnFailure::Report);
    }
    return c.result;
}

int xxerrprt(int unit, char *text, int error, int ctrl, const char *ID) {
    return xxerrprt_(&unit, text, &error, &ctrl, ID, plain_len(text), plain_len(ID));
}

int xxsev_(const int *error) {
    return has_severity(value(error), sev_error);
}
int xxsev(int error) {
    return xxsev_(&error);
}
int xxwarn_(const int *error) {
    return has_severity(value(error), sev_warning);
}
int xxwarn(int error) {
    return xxwarn_(&error);
}
int xxcom_(const int *error) {
    return has_severity(value(error), sev_notice);
}
int xxcom(int error) {
    return xxcom_(&error);
}
int xxnote_(const int *error) {
    return has_severity(value(error), sev_comment);
}
int xxnote(int error) {
    return xxnote_(&error);
}

void xxlogmsg(const char *msg) {
    log(sfkit::text::cstr(msg));
}

void xxdiaglog_(const char *msg, int wohin) {
    const std::string line = time_stamp() + ": " + std::string(sfkit::text::cstr(msg)) + "\n";
    // The standard-output copy does not depend on the log file: a log that
    // already exists (or cannot be opened) only loses the file's copy.
    if (wohin & diaglog_to_file) logfiles::append(logfiles::File::Diaglog, line);
    if (wohin & diaglog_to_stdout) to_stdout(line);
}

} // extern "C"
