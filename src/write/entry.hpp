// The steps every ww entry point takes, one helper per rule: the routine's
// error argument, the handle and its right to write, object names and
// objects, and the store of caller values into an object's data area with
// the log lines of a container failure.
#pragma once

#include "container/lookup.hpp"
#include "errors/call.hpp"
#include "errors/codes.hpp"
#include "read/descriptors.hpp"
#include "read/entry.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace sfkit::write {

using container::Header;
using descr::diag_descr;
using read::Name;
using read::Object;

// The error argument of one entry point, in the write family's pack.
using Call = err::Call;

// Runs an entry point's body (see err::run); returns the code.
template <class Body>
std::int32_t run(int *error, std::uint8_t routine, std::uint8_t fallback, Body &&body) noexcept {
    return err::run(error, err::Pack::Write, routine, fallback, std::forward<Body>(body));
}

using read::arg;
using read::find_object;
using read::object_name;
using read::put;
using read::words_at;

// Opens and closes of write handles take turns within the process: the
// edition control's file locks belong to the process and keep only other
// processes out, so two threads creating or completing editions would not
// see each other.
std::mutex &open_close_turns();

// A handle resolved to its slot and container handle.
struct Handle {
    diag_descr *slot;
    int sfid;
};

// The slot holding `diaref` with an open container slot; the routine's
// "DIAREF illegal" (`illegal`) otherwise.
std::optional<Handle> handle(Call &c, std::int32_t diaref, std::uint8_t illegal = 1);
// Whether a handle may write: a write handle (package 32) whose file is
// mapped for writing.
bool may_write(const Handle &h);
// handle(), then may_write() or the routine's "WW procedure not permitted".
std::optional<Handle> write_handle(Call &c, std::int32_t diaref, std::uint8_t not_permitted,
                                   std::uint8_t illegal = 1);

// How a routine reports a failed store: the label of its log lines
// ("WWSIGNAL"), whether its "not writeable" line has a blank before the line
// end, its number for "internal error in BB-package", and the number of
// every transfer refusal when it has one number for them all (else the
// refusal's own: 7 not convertible, 9 out of range).
struct StoreReport {
    const char *label;
    bool blank_before_newline;
    std::uint8_t internal;
    std::uint8_t refusal = 0;
};

// The container's line for one of its failures (-8, -9, -10), logged.
void log_store_failure(const StoreReport &r, std::string_view name, int status);

// Stores `n` values of `usertype` (every `incr`-th from `data`; bytes for
// characters) in the object's stored format at `offset` bytes into its data
// area, which ends `limit` bytes after its address. A transfer refusal
// becomes the routine's error 7 or 9, a store outside the area or the file
// the logged internal error. Nothing is written unless it succeeds. A large
// store into a part of the file that holds nothing yet is written to the file
// past the mapping (which sees it at once), the rest through the mapping.
bool store(Call &c, const StoreReport &r, const Object &o, std::uint64_t offset,
           std::uint64_t limit, const void *data, std::int32_t usertype, std::uint32_t n,
           std::uint32_t incr);

// The object's data area length, 0 when negative.
std::uint64_t area_length(const Header &h);

// Stored element length of an object's data format.
std::uint32_t element_length(const Header &h);

} // namespace sfkit::write
