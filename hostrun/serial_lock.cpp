#include "hostrun/serial_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

namespace hostrun {

namespace {

// The process that holds a lock on the file `fd` is open on, from the
// kernel's table of locks (/proc/locks: "1: FLOCK ADVISORY WRITE 1234
// 00:18:5 0 EOF", the file as hex major:minor and the inode); 0 when none
// is found there.
long lock_holder(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return 0;
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr)
        return 0;
    long holder = 0;
    char line[256];
    while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
        long pid = 0;
        unsigned major_id = 0, minor_id = 0;
        unsigned long inode = 0;
        if (std::sscanf(line, "%*d: %*s %*s %*s %ld %x:%x:%lu", &pid, &major_id, &minor_id, &inode) == 4 &&
            major_id == major(st.st_dev) && minor_id == minor(st.st_dev) && inode == st.st_ino)
            holder = pid;
    }
    std::fclose(locks);
    return holder;
}

} // namespace

bool lock_serial(int fd, std::string& reason)
{
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            reason = std::string("cannot lock it: ") + std::strerror(errno);
            return false;
        }
        const long holder = lock_holder(fd);
        reason = holder > 0 ? "in use by process " + std::to_string(holder) : "in use by another process";
        return false;
    }
    // The lock is the check; exclusive mode only keeps other programs that
    // do not lock from opening the line while this one runs.
    ioctl(fd, TIOCEXCL);
    return true;
}

} // namespace hostrun
