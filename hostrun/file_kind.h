#pragma once

#include <sys/stat.h>

namespace hostrun {

// What kind of file a stat mode names, for messages that refuse one: "a
// directory", "a FIFO", "a character device".
inline const char* file_kind(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFLNK: return "a symbolic link";
    case S_IFDIR: return "a directory";
    case S_IFREG: return "a regular file";
    case S_IFIFO: return "a FIFO";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    default: return "a special file";
    }
}

} // namespace hostrun
