// ddopen and ddclose: a shotfile found by name becomes a mapped container slot
// and a read handle in the descriptor table, and is released again.
#include "common/fd.hpp"
#include "common/text.hpp"
#include "container/format.hpp"
#include "container/populate.hpp"
#include "container/table.hpp"
#include "errors/report.hpp"
#include "read/descriptors.hpp"
#include "read/entry.hpp"
#include "common/fileio.hpp"
#include "read/locate.hpp"
#include "site/names.hpp"
#include "site/paths.hpp"

#include <sfkit/container.h>
#include <sfkit/read.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace sfkit::read {

namespace {

using descr::diag_descr;
using err::Pack;

// The error number of a failed request.
std::uint8_t request_error(int code) {
    using namespace err::dd::open;
    switch (code) {
    case locate::short_first_record:
        return first_record;
    case locate::edition_control_unreadable:
        return edition_control;
    case -6:
        return other_exptype;
    case -5:
        return not_active;
    case locate::permission_denied:
        return permission;
    case locate::not_found:
        return missing;
    case locate::older_shot:
        return older_shot;
    case locate::wait_failed:
        return wait_failed;
    default:
        return not_found;
    }
}

// What an open holds until it succeeds: released on every failure, so that a
// failed open leaves no container slot or descriptor behind.
struct Pending {
    Fd fd;         // the request's descriptor, until the container owns it
    int sfid = -1; // the container slot, which closes fd with it
    ~Pending() {
        if (sfid < 0) return;
        fd.release();
        int ier = 0;
        char msg[container::message_room] = {};
        bbsfr_close(&ier, sfid, msg);
    }
    void keep() {
        fd.release();
        sfid = -1;
    }
};

// The header area (the diagnostic header's `address` bytes from the start of
// the file) must lie in the file and be readable: its pages are brought into
// the mapping, where every look-up reads them (a small file's copy holds them
// already); 0 or an error number.
std::uint8_t check_header_area(int sfid, int fd, std::int32_t address) {
    const std::uint64_t size = container::mapped_length(sfid);
    if (address < 0 || size < static_cast<std::uint64_t>(address))
        return err::dd::open::read_failed;
    const auto len = static_cast<std::size_t>(address);
    // A small file was read whole already.
    if (const container::sfrwio *s = container::open_slot(sfid); s != nullptr && s->copied)
        return 0;
    if (container::populate_supported())
        return container::populate(to_abs_addr(sfid, 0), len, container::Access::read)
                   ? 0
                   : err::dd::open::read_failed;
    // Without the kernel's population the bytes are read to prove them.
    std::unique_ptr<char, decltype(&std::free)> area(static_cast<char *>(std::malloc(len + 1)),
                                                     &std::free);
    if (!area) return err::dd::open::no_memory;
    return fileio::pread_all(fd, area.get(), len, 0) == 0 ? 0 : err::dd::open::read_failed;
}

void open_shotfile(Call &c, std::string_view exp_arg, std::string_view diag_arg, int *shot,
                   int *edition, int *diaref, char *time, std::size_t time_len) {
    using namespace err::dd::open;
    *diaref = 0;
    // Names become paths below the cache and the archive: checked before any of
    // it is touched.
    if (!names::exp_ok(exp_arg)) return c.fail(exp_length);
    if (!names::diag_ok(diag_arg)) return c.fail(diag_length);
    if (time == nullptr || time_len < descr::time_text_len) return c.fail(time_length);
    if (shot == nullptr || edition == nullptr) return c.fail(not_found);

    const std::string exp = paths::upper(names::name_of(exp_arg));
    const std::string diag = paths::upper(names::name_of(diag_arg));

    Pending held;
    const int fd = ddrqshotfile(shot, diag.c_str(), exp.c_str(), edition);
    if (fd < 0) return c.fail(request_error(fd));
    held.fd = Fd(fd);

    int ier = 0;
    char msg[container::message_room] = {};
    // The request learnt the file's size when it opened it.
    int sfid = container::open_readonly(&ier, held.fd.get(), locate::state().size, msg);
    if (sfid < 0 || ier != 0) return c.fail_logged(msg, container_error);
    held.sfid = sfid;

    if (!descr::has_free()) return c.fail(table_full);
    const int ed = *edition == 0 ? -1 : *edition;

    // The container proved the first record in the file and mapped it.
    const auto *first = static_cast<const unsigned char *>(to_abs_addr(sfid, 0));
    if (first == nullptr) return c.fail(first_record);
    const int version = container::diag::version.load(first);
    if (version == 2 || version == 3) return c.fail(unsupported);
    if (version != container::diag::current_version) return c.fail(too_old);
    const auto num_objs = static_cast<std::int16_t>(container::diag::num_objs.load(first));
    if (std::uint8_t e = check_header_area(sfid, held.fd.get(), container::oh::address.load(first));
        e != 0)
        return c.fail(e);

    char when[descr::time_text_len];
    descr::time_text(container::diag::c_time.load(first), when);
    std::memcpy(time, when, sizeof when);
    if (time_len > descr::time_text_len) time[descr::time_text_len] = '\0';

    diag_descr filled{};
    filled.sfid = sfid;
    filled.shotnr = *shot;
    filled.ed = ed;
    text::copy_cstr(filled.exp, sizeof filled.exp, exp);
    text::copy_cstr(filled.diag, sizeof filled.diag, diag);
    filled.IO.num_objs = num_objs;
    filled.IO.fd = nullptr;
    filled.IO.mmap_fd = 0;
    // Another thread may have taken the last free slot meanwhile.
    diag_descr *slot = descr::take(filled, descr::Family::read);
    if (slot == nullptr) return c.fail(table_full);
    held.keep();
    *diaref = descr::make_handle(descr::index_of(*slot), descr::Family::read);
}

void close_shotfile(Call &c, int diaref) {
    using namespace err::dd::close;
    // The close waits for reads of the handle in other threads (the slot
    // stays pinned until the outermost routine returns); those that come
    // after it find the handle illegal.
    diag_descr *slot = descr::lookup(diaref, descr::Access::exclusive);
    // A write handle is closed by its own family: tearing it down here would
    // leave its work edition locked and uncompleted.
    if (slot == nullptr || slot->package != descr::read_package) return c.fail(illegal);
    if (slot->ec.diaref != 0) {
        Call inner(nullptr, Pack::Read, err::dd::Close);
        close_shotfile(inner, slot->ec.diaref);
        if (inner.code() != 0) return c.fail(calibration);
        slot->ec.diaref = 0;
    }
    int ier = 0;
    char msg[container::message_room] = {};
    if (bbsfr_close(&ier, slot->sfid, msg) != 0 || ier != 0)
        return c.fail_logged(msg, container_error);
    descr::clear_slot(*slot);
}

// Every entry point's error argument, even when the caller passed none.
struct ErrorArg {
    std::int32_t local = 0;
    std::int32_t *p;
    explicit ErrorArg(int *e) : p(e != nullptr ? e : &local) {}
};

} // namespace

} // namespace sfkit::read

using namespace sfkit;
using namespace sfkit::read;

extern "C" {

SFKIT_API int ddopen_(int *error, const char *exp, const char *diag, int *shot, int *edition,
                      int *diaref, char *time, int exp_l, int diag_l, int time_l) {
    int local_ref = 0;
    int *ref = diaref != nullptr ? diaref : &local_ref;
    // A failure leaves no handle behind, an unexpected one included.
    *ref = 0;
    // Without the read routines' watch for lost pages: an open has no file
    // to lose until it has made the handle.
    const std::int32_t code =
        err::run(error, Pack::Read, err::dd::Open, err::dd::open::not_found, [&](Call &c) {
            open_shotfile(c, text::fortran(exp, exp_l), text::fortran(diag, diag_l), shot, edition,
                          ref, time, time_l > 0 ? static_cast<std::size_t>(time_l) : 0);
        });
    return fortran_result(code);
}

SFKIT_API int ddopen(int *error, const char *exp, const char *diag, int shot, int edition,
                     int *diaref, char *time) {
    ErrorArg e(error);
    const auto len = [](const char *s) { return static_cast<int>(text::cstr(s).size()); };
    ddopen_(e.p, exp, diag, &shot, &edition, diaref, time, len(exp), len(diag), len(time));
    return *e.p;
}

SFKIT_API int ddclose_(int *error, int *diaref) {
    const std::int32_t code = err::run(error, Pack::Read, err::dd::Close, err::dd::close::illegal,
                                       [&](Call &c) { close_shotfile(c, arg(diaref)); });
    return fortran_result(code);
}

SFKIT_API int ddclose(int *error, int diaref) {
    ErrorArg e(error);
    ddclose_(e.p, &diaref);
    return *e.p;
}

} // extern "C"
