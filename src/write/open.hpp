// What the write open shares with the rest of the write family: where a
// shotfile of the write family lives, the experiment class, the header
// template's declared size, and releasing a write slot.
#pragma once

#include "read/descriptors.hpp"
#include "net/archive.hpp"
#include "site/paths.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace sfkit::write {

// Open modes (WW_MODE).
inline constexpr int mode_noed = 0, mode_new = 1, mode_work = 2;
// Dispositions passed to the edition control at close.
inline constexpr int disp_work = 0, disp_lock = 1, disp_purge = 2, disp_discard = 3, disp_noddb = 4;

// Editions above this number do not fit the diagnostic header's 16-bit field.
inline constexpr int max_edition = 32767;
// The placement hint of the writer's mapping (a hint only).
inline constexpr std::uintptr_t map_hint = 0x400000;

using net::archive_of;

// Experiment class stored in the diagnostic header: KYRD 1, NVD 2, else 3.
int experiment_class(std::string_view exp);

// The full size (address + length) that a header template's first record
// declares, or nothing when that record is unusable: a header area shorter
// than the header table it announces (at least the record itself), a
// negative data length, or a sum beyond the 32-bit offsets of the format.
std::optional<std::uint32_t> declared_size(const unsigned char *first_record);

// Ends a write slot whatever its state: the predecessor list is freed and
// the slot cleared (the file and the container slot are closed before).
void release_slot(descr::diag_descr &slot);

} // namespace sfkit::write
