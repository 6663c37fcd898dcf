// The predecessors of a shotfile being written: collected in the write
// handle (wwpred, wwsfile) as SF_LIST records, and merged into the file's
// SF_LIST object when the handle is closed.
#pragma once

#include "container/lookup.hpp"
#include "read/descriptors.hpp"

#include <cstdint>
#include <optional>

namespace sfkit::write {

// The collected list grows by this many records at a time.
inline constexpr std::int32_t list_step = 128;

// Outcomes of collecting a predecessor; WWsfile reports code + 4, WWpred
// code + 8.
namespace sflist_code {
inline constexpr int ok = 0, contradicts = 1, no_list = 2, fixed = 3, modifiable = 4, no_memory = 5,
                     invalid = 6;
}

// The first SF_LIST object of a file, from object 1 on.
std::optional<container::Header> first_sflist(int sfid);

// Collects the file open in read slot `pred` (container handle `psfid`) as
// a predecessor of the file of write slot `w` (container handle `wsfid`);
// with `none`, declares instead that the file has no predecessors (`pred`
// is not looked at). `label` names the caller in log lines. Records appended
// before a failure stay in the list.
int collect_predecessor(descr::diag_descr &w, int wsfid, const descr::diag_descr *pred, int psfid,
                        bool none, const char *label);

// Merges the records collected by a write slot into its file's SF_LIST
// object, as the close does: 0, or the WWclose error 11 (the object has no
// room for them) or 12 (the list was fixed by a compaction), with its line
// in the log. Nothing to merge (no SF_LIST object, no records) is 0.
int merge_predecessors(descr::diag_descr &w);

} // namespace sfkit::write
