// wwclose: completes a shotfile being written. Predecessors merged, the file
// compacted on request, its length fixed, flushed and cut; then the edition
// completed or abandoned, a locked edition registered with the database, the
// closed file announced, the handle ended. A file becomes visible to readers
// only when the edition control records it as closed, after the flush.
#include "common/text.hpp"
#include "container/format.hpp"
#include "container/lookup.hpp"
#include "container/table.hpp"
#include "errors/report.hpp"
#include "net/wait.hpp"
#include "site/paths.hpp"
#include "write/entry.hpp"
#include "write/online.hpp"
#include "write/open.hpp"
#include "write/sflist.hpp"

#include <sfkit/ddb.h>
#include <sfkit/shotnr.h>
#include <sfkit/write.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace sfkit::write {

namespace {

namespace fmt = sfkit::container;

// Numbers of WWclose.

constexpr std::size_t disp_max = 5, space_length = 8;
constexpr const char *eye = "wwclose_-";
// What the close reports to the status service as its program version.
constexpr const char *close_ident = "@(#)sfkit wwclose 1.0";
// Lines of the database's answer to a registration: one per SF_LIST record,
// of which the log shows the first 40 bytes.
constexpr int pred_line = 41;
constexpr std::size_t pred_shown = 40;
// An SF_LIST that asks for registration: a source file (level 2), or a file
// of level 0 whose list was written.
constexpr std::int16_t level_derived = 0, level_source = 2, unwritten = -1;
// The registration sends no status and waits as long as the database takes.
constexpr int ddb_insert_given = 1, ddb_wait = -1;

// The disposition word, matched without regard to case; -1 for none.
int parse_disp(std::string_view word) {
    const std::string w = paths::upper(word);
    if (w == "WORK") return disp_work;
    if (w == "LOCK") return disp_lock;
    if (w == "PURGE") return disp_purge;
    if (w == "NODDB") return disp_noddb;
    return -1;
}

// A Fortran string as the close reads it: up to a NUL, trailing blanks removed.
std::string_view word_of(std::string_view given) {
    return text::trim_right(text::until_nul(given));
}

struct Request {
    int disp = -1;
    bool compress = false;
    std::uint8_t error = 0; // the first error found
};

Request parse(std::string_view disp_arg, std::string_view space_arg) {
    Request r;
    auto first = [&](std::uint8_t e) {
        if (r.error == 0) r.error = e;
    };
    const std::string_view disp = word_of(disp_arg), space = word_of(space_arg);
    if (disp.size() > disp_max)
        first(err::ww::close::disp_length);
    else if ((r.disp = parse_disp(disp)) < 0)
        first(err::ww::close::disp_value);
    if (space.size() != space_length) {
        first(err::ww::close::space_length);
    } else {
        const std::string s = paths::upper(space);
        if (s == "COMPRESS") {
            r.compress = true;
            if (r.disp != disp_lock && r.disp != disp_noddb) first(err::ww::close::compress_disp);
        } else if (s != "MAXSPACE") {
            first(err::ww::close::space_value);
        }
    }
    return r;
}

// The file's SF_LIST object as the close found it after the merge.
struct SfList {
    bool exists = false;
    std::int16_t level = 0, status = 0;
    std::uint16_t items = 0;
    // Whether the file goes to the database.
    bool asks_registration() const {
        return exists && (level == level_source || (level == level_derived && status != unwritten));
    }
};

// The error of a close: the first one wins, whatever family it is from.
class Outcome {
  public:
    void fail(std::uint8_t number) {
        if (code_ == 0) code_ = err::make(err::Pack::Write, err::ww::Close, number);
    }
    void pass(std::int32_t code) {
        if (code_ == 0) code_ = code;
    }
    bool ok() const { return code_ == 0; }
    std::int32_t code() const { return code_; }

  private:
    std::int32_t code_ = 0;
};

void log_line(const char *step, const diag_descr &s, int sys) {
    err::log(text::format("%s %s of exper=%s diag=%s shot=%d failed: %s\n", eye, step, s.exp,
                          s.diag, s.shotnr, std::strerror(sys)));
}

// Flushes the used part of the image to the file and cuts the file there.
// The flush covers the file's range, not only the mapping's own pages: the
// stores written past the mapping go to the disk with it.
void write_out(Outcome &out, diag_descr &slot) {
    if (slot.l_sfseg < 0 || slot.ra_next > static_cast<std::uint64_t>(slot.l_sfseg))
        return out.fail(err::ww::close::too_long);
    if (::msync(slot.a_sfseg, slot.ra_next, MS_SYNC) != 0) {
        const int sys = errno;
        log_line("msync", slot, sys);
        return out.fail(sys == ENOSPC || sys == EDQUOT ? err::ww::close::no_space
                                                       : err::ww::close::not_written);
    }
    // A file that keeps its old length is not the file that was asked for.
    // An unversioned file's descriptor is its new copy, which nobody reads
    // before the rename. A work edition is cut here in place: the edition
    // control knows it by its inode and the writer's lock is held on it, so
    // a renamed copy would be another file to both; and it is the file being
    // written, which a reader of the work edition reads as it is now. A
    // reader whose pages go with the cut gets its routine's read error (the
    // read family's mapping watch), not a signal.
    if (::ftruncate(slot.IO.mmap_fd, static_cast<off_t>(slot.ra_next)) != 0) {
        log_line("ftruncate", slot, errno);
        out.fail(err::ww::close::not_written);
    }
}

// The registration of a closed edition with the database: 0, or the
// database's code.
std::int32_t register_edition(const diag_descr &slot, const SfList &list) {
    int code = 0;
    int verification = DDB_NOT_GIVEN, quality = DDB_NOT_GIVEN;
    if (ddb_vq_get(&code, slot.diaref, &verification, &quality) != 0)
        return code != 0 ? code
                         : err::make(err::Pack::Ddb, err::ddb::Insert, err::ddb::insert::system);

    std::vector<char> answer(static_cast<std::size_t>(list.items) * pred_line, ' ');
    int lines = list.items, status = DDB_NOT_GIVEN, edition = slot.ed;
    const int rc = ddb_do_send(
        &code, slot.exp, slot.diag, slot.shotnr, &edition, &status, &verification, &quality,
        ddb_wait, answer.data(), &lines, ddb_insert_given, pred_line, DDB_NOT_GIVEN,
        static_cast<int>(std::strlen(slot.exp)), static_cast<int>(std::strlen(slot.diag)));
    if (rc == 0) return 0;
    if (code == 0)
        code = err::make(err::Pack::Ddb, err::ddb::Control, err::ddb::control::no_response);
    // Only the lines that arrived, and never more than the buffer holds.
    const int shown = std::min<int>(std::max(lines, 0), list.items);
    if (shown > 0) {
        std::string text = "list of incorrect predecessors:\n";
        for (int i = 0; i < shown; ++i) {
            const std::string_view line(answer.data() + static_cast<std::size_t>(i) * pred_line,
                                        pred_shown);
            text += text::format("   %s\n", std::string(text::until_nul(line)).c_str());
        }
        err::log(text);
    }
    return code;
}

// The handle while it is being closed: whatever happens, the file, the
// container slot and the descriptor slot are given back at the end (unless
// the handle is kept open after a failed compaction).
class Closing {
  public:
    explicit Closing(diag_descr &slot) : slot_(slot) {}
    Closing(const Closing &) = delete;
    Closing &operator=(const Closing &) = delete;
    ~Closing() {
        if (kept_) return;
        if (slot_.IO.mmap_fd >= 0) {
            std::int32_t e = 0;
            wwfclose(&e, &slot_, disp_purge);
        }
        end_container();
        release_slot(slot_);
    }
    // Closes the container handle (which unmaps the image): its status.
    int end_container() {
        if (slot_.sfid < 0 || fmt::open_slot(slot_.sfid) == nullptr) return 0;
        char msg[fmt::message_room] = {};
        return ww_internalclose(&slot_.sfid, msg);
    }
    void keep_open() { kept_ = true; }

  private:
    diag_descr &slot_;
    bool kept_ = false;
};

// wwclose_ proper: the code left in `error`.
std::int32_t close_shotfile(Call &c, std::int32_t diaref, std::string_view disp_arg,
                            std::string_view space_arg) {
    auto h = handle(c, diaref, err::ww::close::illegal);
    if (!h) return c.code();
    if (!may_write(*h)) {
        // A read handle is not this routine's to end.
        c.fail(err::ww::close::not_permitted);
        return c.code();
    }
    diag_descr &slot = *h->slot;
    const int shot_at_start = net::current_shot();
    const Request rq = parse(disp_arg, space_arg);
    Outcome out;
    if (rq.error != 0) out.fail(rq.error);
    Closing closing(slot);

    SfList list;
    bool flushed = false;
    if (out.ok() && rq.disp != disp_purge) {
        auto sfl = first_sflist(slot.sfid);
        if (sfl && slot.IO.fl_index > 0) {
            if (int m = merge_predecessors(slot); m != 0) out.fail(static_cast<std::uint8_t>(m));
        }
        if (out.ok()) {
            if (sfl) {
                list.exists = true;
                list.level = sfl->get(fmt::oh::level);
                list.status = sfl->get(fmt::oh::status);
                list.items = sfl->get(fmt::sflist::items);
            }
            slot.compress = rq.compress ? 1 : 0;
            if (rq.compress) {
                if (int r = wwcompr_sf(diaref); r != 0) {
                    // The handle stays open: the caller may close it otherwise.
                    closing.keep_open();
                    c.fail(static_cast<std::uint8_t>(r));
                    return c.code();
                }
            }
            if (auto diag = container::diag_header(slot.sfid))
                diag->set(fmt::oh::length,
                          static_cast<std::int32_t>(slot.ra_next -
                                                    static_cast<std::uint32_t>(diag->address())));
            write_out(out, slot);
            flushed = out.ok();
        }
    }

    // The file: completed by the disposition asked for, or abandoned.
    int dispose = rq.disp;
    if (!out.ok()) {
        const auto n = err::number_of(out.code());
        dispose = n == err::ww::close::not_written || n == err::ww::close::no_space ? disp_discard
                                                                                    : disp_purge;
    }
    std::int32_t ed_code = 0;
    switch (wwfclose(&ed_code, &slot, dispose)) {
    case 0:
        break;
    case 1:
        out.pass(ed_code);
        break;
    case 3:
        out.fail(err::ww::close::lock_failed);
        break;
    default:
        out.fail(err::ww::close::close_failed);
        break;
    }
    const bool closed = out.ok();

    if (closed && rq.disp == disp_lock && list.asks_registration())
        out.pass(register_edition(slot, list));

    const auto now = static_cast<std::int32_t>(std::time(nullptr));
    if (out.ok() && std::strcmp(slot.exp, "KYRD") == 0)
        wwannounce(slot.shotnr, slot.diag, 1, slot.SF_level, slot.ed, 0, slot.ra_next, 0,
                   close_ident, now);
    if (closed && slot.ww_online) {
        const int typ = experiment_class(slot.exp);
        send_sync(slot.diag, typ, sync_code::closed, shot_at_start, now);
        send_sync(slot.diag, typ, sync_code::finished, shot_at_start, now);
    }

    errno = 0;
    if (closing.end_container() != 0 && flushed) {
        log_line("munmap", slot, errno != 0 ? errno : EINVAL);
        out.fail(err::ww::close::not_written);
    }
    if (out.code() != 0) c.take(out.code());
    return c.code();
}

} // namespace

} // namespace sfkit::write

using namespace sfkit;
using namespace sfkit::write;

extern "C" {

SFKIT_API int wwclose_(int *error, int *diaref, const char *disp, const char *space, int disp_l,
                       int space_l) {
    const std::int32_t code = run(error, err::ww::Close, err::ww::close::internal, [&](Call &c) {
        std::lock_guard turn(open_close_turns());
        close_shotfile(c, arg(diaref), text::fortran(disp, disp_l), text::fortran(space, space_l));
    });
    if (code == 0) return 0;
    // A code of the edition control or of the database is the caller's to print.
    return err::pack_of(code) == static_cast<unsigned>(err::Pack::Write) ? code : 1;
}

SFKIT_API int wwclose(int *error, int diaref, const char *disp, const char *space) {
    std::int32_t local = 0;
    std::int32_t *e = error != nullptr ? error : &local;
    wwclose_(e, &diaref, disp, space, static_cast<int>(text::cstr(disp).size()),
             static_cast<int>(text::cstr(space).size()));
    return *e;
}

} // extern "C"
