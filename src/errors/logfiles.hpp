// The two per-process files of the error channel, "/tmp/fort.<pid>" and
// "/tmp/diaglog.<pid>": naming, safe opening and one appended write each.
#pragma once

#include <string>
#include <string_view>

namespace sfkit::err::logfiles {

enum class File {
    Error,   // "/tmp/fort.<pid>": shared, appended to by every report
    Diaglog, // "/tmp/diaglog.<pid>": created exclusively, one line per process
};

// The file's path for the calling process.
std::string path(File file);

// How append() reports a failure to open the file.
enum class OnFailure { Silent, Report };

// Opens the file (never through a symbolic link, and only a regular file owned
// by the caller), appends `data` through a buffered stream and closes it again.
// Returns false when nothing could be written.
bool append(File file, std::string_view data, OnFailure on_failure = OnFailure::Silent);

} // namespace sfkit::err::logfiles
