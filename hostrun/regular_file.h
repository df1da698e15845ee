#pragma once

#include <cstddef>
#include <string>

#include <sys/stat.h>

namespace hostrun {

// A file that must be a regular file, opened without waiting: non-blocking,
// so that a FIFO opens at once (and is refused) instead of waiting for a
// writer, and a device is never taken as the process's terminal.
struct RegularFile {
    enum Fault { none, cannot_open, cannot_inspect, not_regular, too_large };
    int fd = -1; // open when fault is none; the caller closes it
    struct stat st {};
    Fault fault = none;
    int error = 0; // errno for cannot_open and cannot_inspect
};

// Opens `name` (relative to `dir_fd`, or AT_FDCWD) with `flags`, O_NONBLOCK,
// O_NOCTTY and O_CLOEXEC, and refuses, closing it again, anything but a
// regular file of at most `most_bytes` (0: of any size). `st` holds what
// was found whenever it could be looked at.
RegularFile open_regular_file(int dir_fd, const std::string& name, int flags, off_t most_bytes = 0);

// Reads the file from where `fd` stands to its end, but at most one byte
// more than `most_bytes`: a `text` longer than the limit tells a file that
// grew after it was looked at. False when a read failed (errno says why).
bool read_within(int fd, std::size_t most_bytes, std::string& text);

} // namespace hostrun
