#pragma once

#include <string>

namespace meterhost::check {

// Writes `text` to `path` whole or not at all: into a new file of its own
// beside it (created exclusively, so nothing there is followed or reused),
// flushed to disk, then renamed over `path` and the folder flushed. A `path`
// that is a symbolic link or not a regular file is left alone. False with the
// reason when the file could not be written.
bool write_record_file(const std::string& path, const std::string& text, std::string& reason);

} // namespace meterhost::check
