// wwpred and wwsfile: the shotfiles a file was computed from, opened by name
// through the read family or given as a read handle, collected as its
// predecessors.
#include "common/text.hpp"
#include "errors/report.hpp"
#include "site/names.hpp"
#include "write/entry.hpp"
#include "write/sflist.hpp"

#include <sfkit/errors.h>
#include <sfkit/read.h>
#include <sfkit/write.h>

namespace sfkit::write {

namespace {

namespace pred_no = err::ww::pred;
namespace sfile_no = err::ww::sfile;

// The outcome of collecting a predecessor (sflist_code) is reported by
// WWpred as number outcome + 8, by WWsfile as outcome + 4.
constexpr int pred_code_base = 8, sfile_code_base = 4;
// Ties the offsets to the error tables: no_list must land on each routine's no_sf_list_object, so
// a shift in either table stops the build.
static_assert(sflist_code::no_list + pred_code_base == pred_no::no_sf_list_object);
static_assert(sflist_code::no_list + sfile_code_base == sfile_no::no_sf_list_object);

// Editions from 0 up to this value are accepted; a positive one must then actually be delivered by
// the open.
constexpr int edition_max = 32767;
// Room of the time text that the read open delivers, and its NUL.
constexpr int time_room = 19;

// A predecessor opened through the read family, closed again whatever
// happens after the open.
class OpenedPredecessor {
  public:
    // Copies exp and diag into owned strings, so the destructor's log line has NUL-terminated
    // text.
    OpenedPredecessor(Call &c, std::string_view exp, std::string_view diag, int shot)
        : c_(c), exp_(exp), diag_(diag), shot_(shot) {}
    // Not copyable, so each opened predecessor is closed once.
    OpenedPredecessor(const OpenedPredecessor &) = delete;
    OpenedPredecessor &operator=(const OpenedPredecessor &) = delete;
    // Closes only when ddopen_ set a handle. A failed close is logged, and it becomes a warning
    // only if the call has no code yet, so an earlier failure is not replaced.
    ~OpenedPredecessor() {
        if (diaref_ == 0) return;
        std::int32_t e = 0;
        if (ddclose_(&e, &diaref_) != 0) {
            err::log(text::format("%s: ddclose failed - exp=%s, diag=%s, shot=%d (error=%x)\n",
                                  "WWpred", exp_.c_str(), diag_.c_str(), shot_,
                                  static_cast<unsigned>(e)));
            if (c_.code() == 0) c_.warn(pred_no::close_failed);
        }
    }
    int *diaref() { return &diaref_; }

  private:
    Call &c_;
    std::string exp_, diag_;
    int shot_;
    int diaref_ = 0;
};

// Checks the handle and names, refuses shot 0 and editions outside 0 to 32767, opens the
// predecessor through ddopen_, and hands its read descriptor to collect_predecessor.
void record_predecessor(Call &c, std::int32_t diaref, std::string_view exp, std::string_view diag,
                        const int *shot_arg, const int *edition_arg) {
    using namespace pred_no;
    auto w = write_handle(c, diaref, not_writer, illegal);
    if (!w) return;
    if (!names::exp_ok(exp)) return c.fail(exp_length);
    if (!names::diag_ok(diag)) return c.fail(diag_length);
    const int shot = arg(shot_arg);
    if (shot == 0) return c.fail(pred_no::shot);
    const int asked = arg(edition_arg);
    if (asked < 0 || asked > edition_max) return c.fail(edition);

    // Built before the open, so every return below closes what was opened.
    OpenedPredecessor pred(c, text::trim_right(exp), text::trim_right(diag), shot);
    // ddopen_ may rewrite shot and edition, so copies go in and asked keeps the caller's value.
    int shot_io = shot, edition_io = asked;
    std::int32_t e = 0;
    char time[time_room + 1] = {};
    if (ddopen_(&e, exp.data(), diag.data(), &shot_io, &edition_io, pred.diaref(), time,
                static_cast<int>(exp.size()), static_cast<int>(diag.size()), time_room) != 0) {
        xxerror(e, 0, " ddopenFehler");
        return c.fail(open_failed);
    }
    // An explicitly asked edition that comes back as 0 is refused.
    if (asked > 0 && edition_io == 0) return c.fail(edition);
    const descr::diag_descr *r = descr::lookup(*pred.diaref());
    if (r == nullptr) return c.fail(read_handle);
    const int code = collect_predecessor(*w->slot, w->sfid, r, r->sfid, false, "WWpred");
    // The outcome is shifted by 8: fixed (3) is reported as 11.
    if (code != 0) c.fail(static_cast<std::uint8_t>(code + pred_code_base));
}

void record_file(Call &c, std::int32_t diaref1, std::int32_t diaref2) {
    using namespace sfile_no;
    auto w = write_handle(c, diaref1, not_writer, illegal1);
    if (!w) return;
    // A second handle of -1 declares that the file has no predecessors; any other handle must be a
    // read handle.
    const bool none = diaref2 == -1;
    const descr::diag_descr *r = nullptr;
    if (!none) {
        auto h = handle(c, diaref2, illegal2);
        if (!h) return;
        if (h->slot->package != descr::read_package) return c.fail(not_reader);
        r = h->slot;
    }
    const int code =
        collect_predecessor(*w->slot, w->sfid, r, r != nullptr ? r->sfid : -1, none, "WWsfile");
    // The outcome is shifted by 4: contradicts (1) is reported as 5.
    if (code != 0) c.fail(static_cast<std::uint8_t>(code + sfile_code_base));
}

} // namespace

} // namespace sfkit::write

using namespace sfkit;
using namespace sfkit::write;

extern "C" {

// Fortran entry; shot and edition are passed on as pointers and read inside record_predecessor.
SFKIT_API int wwpred_(int *error, int *diaref, const char *exp, const char *diag, int *shot,
                      int *edition, int exp_l, int diag_l) {
    return run(error, err::ww::Pred, pred_no::open_failed, [&](Call &c) {
        record_predecessor(c, arg(diaref), text::fortran(exp, exp_l), text::fortran(diag, diag_l),
                           shot, edition);
    });
}

SFKIT_API int wwpred(int *error, int diaref, const char *exp, const char *diag, int shot,
                     int edition) {
    const auto len = [](const char *s) { return static_cast<int>(text::cstr(s).size()); };
    return wwpred_(error, &diaref, exp, diag, &shot, &edition, len(exp), len(diag));
}

// Fortran entry: diaref1 is the write handle, diaref2 the read handle or -1.
SFKIT_API int wwsfile_(int *error, int *diaref1, int *diaref2) {
    return run(error, err::ww::Sfile, sfile_no::illegal1,
               [&](Call &c) { record_file(c, arg(diaref1), arg(diaref2)); });
}

SFKIT_API int wwsfile(int *error, int diaref1, int diaref2) {
    return wwsfile_(error, &diaref1, &diaref2);
}

} // extern "C"
