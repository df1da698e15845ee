/*
 * Replaces a file by way of a temporary: create, fill, flush, rename, then flush the directory.
 * Each step runs only if the one before succeeded, and a failure before the rename is done removes
 * the temporary. replace_file_at splits a path and opens its directory for replace_file, which
 * works relative to that descriptor.
 */
#include "hostrun/replace_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hostrun/write_all.h"

namespace hostrun {

namespace {

// Attempts at a temporary name of our own before giving up.
constexpr unsigned kTemporaryAttempts = 100;

// Shared by the whole process and atomic, so threads get different names; the process id keeps
// processes apart.
std::atomic<unsigned> temporaries{0};

std::string failed(const std::string& what, const std::string& path)
{
    // Reads errno, so it must run before any cleanup call that could change it.
    return "cannot " + what + " " + path + ": " + std::strerror(errno);
}

// A temporary for the new content, created exclusively; -1 with the reason.
int create_temporary(const Replacement& file, std::string& name, std::string& reason)
{
    for (unsigned attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        name = file.temp_prefix + std::to_string(::getpid()) + "-" + std::to_string(++temporaries);
        const int fd =
            ::openat(file.dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file.mode);
        if (fd >= 0)
            return fd;
        // Only a name already taken is worth another attempt, which uses the next count.
        if (errno != EEXIST)
            break;
    }
    reason = failed("create", file.dir + "/" + name);
    return -1;
}

// Writes and flushes the temporary, and closes it; false with the reason.
bool fill_temporary(const Replacement& file, int fd, const std::string& temp, const void* data, std::size_t length,
                    std::string& reason)
{
    // openat applies the umask, so mode 0664 under umask 022 gives 0644 until fchmod sets it
    // exactly. The chain stops at the first failure, leaving its errno for the reason.
    const bool filled = (!file.exact_mode || ::fchmod(fd, file.mode) == 0) && write_all_blocking(fd, data, length) &&
                        ::fsync(fd) == 0;
    if (!filled)
        reason = failed("write", file.dir + "/" + temp);
    ::close(fd);
    return filled;
}

// "a/b" gives "a", "/b" gives "/" and "b" gives ".".
std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

bool replace_file(const Replacement& file, const void* data, std::size_t length, std::string& reason)
{
    std::string temp;
    const int fd = create_temporary(file, temp, reason);
    if (fd < 0)
        return false;
    if (!fill_temporary(file, fd, temp, data, length, reason)) {
        ::unlinkat(file.dir_fd, temp.c_str(), 0);
        return false;
    }
    if (::renameat(file.dir_fd, temp.c_str(), file.dir_fd, file.name.c_str()) != 0) {
        reason = failed("replace", file.dir + "/" + file.name);
        ::unlinkat(file.dir_fd, temp.c_str(), 0);
        return false;
    }
    // The new content is already under the final name here, so false means only that the rename
    // may not be on disk yet; there is no temporary left to remove.
    if (::fsync(file.dir_fd) != 0) {
        reason = failed("flush", file.dir);
        return false;
    }
    return true;
}

bool replace_file_at(const std::string& path, const void* data, std::size_t length, mode_t mode,
                     std::string& reason)
{
    const std::string dir = folder_of(path);
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        reason = failed("open", dir);
        return false;
    }
    const bool replaced = replace_file({dir_fd, dir, name, "." + name + ".", mode, true}, data, length, reason);
    ::close(dir_fd);
    return replaced;
}

} // namespace hostrun
