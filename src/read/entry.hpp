// The steps every dd entry point takes, one helper per rule, so that each
// routine runs its checks in its own fixed order by calling them in turn: the
// handle, the object name, the object, the index range, the caller's buffer,
// the transfer of stored samples, and the reporting of the result.
#pragma once

#include "container/guard.hpp"
#include "container/lookup.hpp"
#include "errors/call.hpp"
#include "errors/codes.hpp"
#include "read/descriptors.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace sfkit::read {

using container::Header;

// The error argument of one entry point, in the read family's pack.
using Call = err::Call;

// The error of `routine` for a file that lost pages under its mapping (cut
// short by another process after the open): its read error where it has
// one, else its "DIAREF illegal or ... not online anymore".
std::uint8_t lost_file_error(std::uint8_t routine);

// Runs the body of an entry point (see err::run): the code is returned,
// which is what the query and signal routines answer in both conventions.
// A body that read pages its file no longer has (they read as zeros) ends
// with the routine's lost-file error, whatever it made of them.
template <class Body>
std::int32_t run(int *error, std::uint8_t routine, std::uint8_t fallback, Body &&body) noexcept {
    container::MappingWatch watch;
    return err::run(error, err::Pack::Read, routine, fallback, [&](Call &c) {
        std::forward<Body>(body)(c);
        if (watch.lost()) c.fail(lost_file_error(routine));
    });
}

// The answer of the Fortran forms that return 1 on failure and 0 on success.
inline int fortran_result(std::int32_t code) {
    return code != 0 ? 1 : 0;
}

// A scalar argument passed by reference; a missing one reads as 0.
template <class T> T arg(const T *p) {
    return p != nullptr ? *p : T{};
}
// Stores a result when the caller gave somewhere to store it.
template <class T, class V> void put(T *p, V v) {
    if (p != nullptr) *p = static_cast<T>(v);
}

// ---- handle --------------------------------------------------------------------

// The descriptor slot holding `diaref` with an open container slot, pinned
// as `access` asks until the routine returns; the routine's "DIAREF illegal"
// error (`number`) when there is none.
descr::diag_descr *slot_of(Call &c, std::int32_t diaref, std::uint8_t number = 1,
                           descr::Access access = descr::Access::shared);
// The container handle of `diaref`; the routine's "DIAREF illegal" error
// (`number`) when no slot of the descriptor table holds the handle.
std::optional<int> sfid_of(Call &c, std::int32_t diaref, std::uint8_t number = 1);

// ---- object names ------------------------------------------------------------------

inline constexpr std::size_t max_name = 8;

// An object or parameter name ready for lookup: NUL-terminated, at most 8
// characters, trailing blanks removed (a name of blanks stays one blank).
struct Name {
    char text[max_name + 1] = {};
    std::string_view view() const { return text; }
};

enum class Case { keep, upper };

// The name as the caller passed it (the Fortran length, or the length of a
// plain caller's string): refused with `number` unless its length is 1..8;
// cut at a NUL, trailing blanks removed, upper-cased on request.
std::optional<Name> object_name(Call &c, std::string_view given, std::uint8_t number = 2,
                                Case how = Case::keep);

// ---- objects -------------------------------------------------------------------

// An object found in an open shotfile, with the container handle it lives in.
struct Object {
    int sfid;
    Header h;
    std::uint16_t type() const { return h.type(); }
    std::int16_t status() const { return h.get(container::oh::status); }
    // The stored name without trailing blanks.
    std::string_view name() const;
};

// The object of that name, of type `type` when one is given; refused with
// `number` otherwise.
std::optional<Object> find_object(Call &c, int sfid, const Name &name, std::uint8_t number,
                                  std::optional<std::uint16_t> type = std::nullopt);

// The numbers of the three opening checks of most routines.
struct Opening {
    std::uint8_t diaref = 1, name = 2, missing = 3;
};
// Handle, name and object, in this order.
std::optional<Object> open_object(Call &c, std::int32_t diaref, std::string_view given,
                                  Opening numbers = {});

// Object number `nr` of the same file, when it names one.
std::optional<Object> object_by_nr(int sfid, unsigned nr);
// The first object named by relations 0..7 whose type is `type`.
std::optional<Object> first_related(const Object &o, std::uint16_t type);
// The first object named by relations 0..7 whose type is one of `types`.
std::optional<Object> first_related(const Object &o, std::initializer_list<std::uint16_t> types);

// The local timer whose records time the events of `o`: a LOC_TIMER itself,
// a time base's first related timer, or that of a signal's or group's first
// related time base. Refused as 4 (no time base), 5 (no timer), 6 (another
// object type) or 7 (the timer's status bars access), the numbers of every
// routine that reads timer records.
std::optional<Object> local_timer(Call &c, const Object &o);

// ---- inner routines ------------------------------------------------------------------

// Appends the line of an inner routine's code (any severity) to the error
// file "/tmp/fort.<pid>", ending with `label`, the calling routine's name.
void log_code(std::int32_t code, const char *label);

// ---- the calibration shotfile of a handle -------------------------------------------

// The calibration shotfile that a handle keeps open for the parameter sets of
// its file that refer to another shot (Extern_Ref sets, parameters missing
// from a set with a "DIAGNAME"): found with ddgetec for set `set` on first
// use, opened, and kept in d.ec until the handle is closed. A failed open is
// tried again by the next caller.
struct CalibrationShot {
    enum Outcome { opened, no_diagname, not_found, open_failed } outcome;
    std::int32_t diaref = 0; // the open calibration shotfile
    std::int32_t error = 0;  // ddgetec's error (no_diagname) or the open's (open_failed)
};
CalibrationShot calibration_shot(descr::diag_descr &d, std::string_view set);

// Writes a stored 8-character name into a caller's field of `room` bytes: at
// most its 8 characters, and a NUL behind them when the room allows one.
void put_name8(char *out, std::size_t room, std::string_view stored);

// a * b + c, or nothing when it does not fit in 64 bits: offsets computed
// from header extents never wrap around.
std::optional<std::uint64_t> mul_add(std::uint64_t a, std::uint64_t b, std::uint64_t c);

// ---- index ranges and buffers ------------------------------------------------------

// K1..K2 after the range rule, sizes in 64 bits.
struct Range {
    std::uint64_t first; // 0-based index of sample K1
    std::uint64_t asked; // K2 - K1 + 1 as the caller gave them
    std::uint64_t n;     // samples delivered: K2 lowered to the extent
};
enum class Past { lower, refuse };

// Refused with `number` when K1 or K2 is below 1, K1 > K2 or K1 lies beyond
// `extent`; a K2 beyond it is lowered to it, or refused with Past::refuse.
std::optional<Range> index_range(Call &c, std::int64_t k1, std::int64_t k2, std::int64_t extent,
                                 std::uint8_t number, Past past = Past::lower);

// Bytes of the caller's buffer that one unit of LBUF stands for: a byte for
// characters (user type 6), a stored element for user type 0, an element of
// the user type otherwise. Also the stride unit of group columns.
std::uint64_t lbuf_unit(std::uint32_t type, std::uint32_t stored);
// Whether LBUF holds n samples: n x stored bytes for characters, else n units.
bool lbuf_holds(std::int64_t lbuf, std::uint32_t type, std::uint64_t n, std::uint32_t stored);
// LENG for n samples: n, or the bytes of n stored strings for characters.
std::int64_t delivered(std::uint32_t type, std::uint64_t n, std::uint32_t stored);

// ---- stored samples ------------------------------------------------------------------

// n stored elements of `format` from element `first` of an object's data area:
// refused (nothing) unless they lie inside the area as its header states it
// and inside the file, and the format has a stored size. `usertype` decides
// how many bytes the transfer actually reads.
std::optional<const unsigned char *> samples(const Header &h, std::uint32_t format,
                                             std::uint64_t first, std::uint64_t n,
                                             std::uint32_t usertype);
// Whether elements [0, end) of `format` lie inside the object's data area.
bool within_area(const Header &h, std::uint32_t format, std::uint64_t end);

// A header that claims more samples than its data area holds: named in the
// error file under `routine`, where a reader looks for why it refused.
void note_inconsistent(const char *routine, const Object &o, std::uint64_t claimed,
                       std::uint64_t size);
// Whether the data area of `o` holds `claimed` elements of its data format,
// as its header states it and inside the file: checked before room is made
// for what a header claims. When not, the header is noted as inconsistent.
bool area_holds(const char *routine, const Object &o, std::uint64_t claimed);

// Converts n stored elements at `src` into `dest` as `usertype` (in pieces
// that the transfer counts in 32 bits); false when the transfer refuses, or
// when the mapped file lost pages under it (then `lost` is set, if given).
// Where the stored elements come from: a mapping of the file (read in
// place, or from the file's descriptor for large plain reads), or a copy.
struct StoredAt {
    bool mapped = true;
    int fd = -1;                         // the file's, when it may be read
    const unsigned char *base = nullptr; // the mapping's start: offset 0 of the file
    std::uint64_t size = 0;              // of the file
};
bool transfer(std::uint32_t format, std::uint32_t usertype, void *dest, const unsigned char *src,
              std::uint64_t n, bool *lost = nullptr, StoredAt from = {});
// As above, for `src` inside the file of `h`.
inline bool transfer(const Header &h, std::uint32_t format, std::uint32_t usertype, void *dest,
                     const unsigned char *src, std::uint64_t n, bool *lost = nullptr) {
    const auto &s = h.slot();
    return transfer(format, usertype, dest, src, n, lost,
                    StoredAt{s.mapped, s.sfrwfd, s.oh_voidp, s.final_length});
}

// `count` records of `size` bytes at the start of an object's data area,
// inside the area and the file; nothing otherwise.
std::optional<const unsigned char *> records(const Header &h, std::uint64_t count,
                                             std::size_t size);

// `count` 16-bit status words from `at` bytes after the object's address,
// when all of them lie inside the file.
std::optional<std::span<unsigned char>> words_at(const Header &h, std::uint64_t at,
                                                 std::uint64_t count);
// The status words behind a group's or area base's data area, word `first`
// to `first + count - 1`, when all of them lie inside the file.
std::optional<const unsigned char *> status_words(const Header &h, std::uint64_t first,
                                                  std::uint64_t count);

} // namespace sfkit::read
