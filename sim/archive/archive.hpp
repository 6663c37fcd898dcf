// The stand-in archive: files below the cell root are "on disk" when they
// exist there with some content; a copy of the same relative path below the
// tape folder is the file "on tape". A file that is on tape only (absent or an
// empty stub in the cell) is still to be staged.
//
// Environment: SFKIT_CELL_ROOT (the library's site setting), SFKIT_TAPE_DIR
// (default: the cell root followed by ".tape"), SFKIT_FETCH_DELAY (seconds
// before the fetch program stages a file, default 2), SFKIT_FS_LOG (when set,
// every request is appended to it as one line "<command> <path>").
#pragma once

#include <optional>
#include <string>

namespace sfkit::sim::archive {

struct Residency {
    bool on_disk = false; // the cell holds the file's contents
    bool on_tape = false; // the tape folder holds a copy
    bool exists = false;  // the cell has an entry (possibly an empty stub)
    long long size = 0;   // of the contents, wherever they are
    bool waiting() const { return !on_disk && on_tape; }
};

std::string cell_root();
std::string tape_root();
// The tape copy of a cell path, or nothing for a path outside the cell.
std::optional<std::string> tape_path(const std::string &cell_path);
Residency residency(const std::string &cell_path);
// Copies the tape copy into the cell (through a temporary name, then renamed
// into place); false with a message on standard error when it cannot.
bool stage(const std::string &cell_path, const char *who);
// Appends "<command> <path>" to SFKIT_FS_LOG when it is set.
void log(const std::string &command, const std::string &path);

} // namespace sfkit::sim::archive
