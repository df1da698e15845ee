#pragma once

#include <cstddef>
#include <string>

#include <sys/types.h>

namespace hostrun {

// A file replaced atomically: the new content goes to a temporary of its own
// in the same directory (created exclusively, never through a link), is
// flushed to disk, renamed over the file, and the directory is flushed, so
// that a crash leaves the old file or the new one, whole.
struct Replacement {
    int dir_fd;              // the directory, open
    std::string dir;         // its path, for messages
    std::string name;        // the file replaced, in the directory
    std::string temp_prefix; // temporaries: this prefix, the process id, a count
    mode_t mode = 0644;
    // True: `mode` as it is; false: `mode` less the process's umask.
    bool exact_mode = false;
};

// False with the reason ("cannot write DIR/TEMP: ..."); no temporary is left.
bool replace_file(const Replacement& file, const void* data, std::size_t length, std::string& reason);

// The same for a path: its directory is opened for the time of the call, the
// temporaries are "." NAME "." beside it, and the file gets `mode` exactly.
bool replace_file_at(const std::string& path, const void* data, std::size_t length, mode_t mode,
                     std::string& reason);

} // namespace hostrun
