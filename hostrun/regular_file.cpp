/*
 * Opens a file and checks its type and size through the descriptor rather than the name, so that
 * what was checked is what the caller then reads, up to a limit.
 */
#include "hostrun/regular_file.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace hostrun {

RegularFile open_regular_file(int dir_fd, const std::string& name, int flags, off_t most_bytes)
{
    RegularFile file;
    // The mode is used only when `flags` creates the file.
    const int fd = ::openat(dir_fd, name.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        file.error = errno;
        file.fault = RegularFile::cannot_open;
        return file;
    }
    if (::fstat(fd, &file.st) != 0) {
        file.error = errno;
        file.fault = RegularFile::cannot_inspect;
    } else if (!S_ISREG(file.st.st_mode)) {
        file.fault = RegularFile::not_regular;
    } else if (most_bytes > 0 && file.st.st_size > most_bytes) {
        file.fault = RegularFile::too_large;
    }
    if (file.fault != RegularFile::none) {
        ::close(fd);
        // Closing may change errno, so the cause is put back; for a file refused by type or size
        // it becomes 0.
        errno = file.error;
        return file;
    }
    file.fd = fd;
    return file;
}

bool read_within(int fd, std::size_t most_bytes, std::string& text)
{
    // With a limit of 10 the buffer takes 11 bytes: a file of 10 yields 10, a longer one 11, which
    // shows it is over.
    text.assign(most_bytes + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, &text[got], text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            text.resize(got);
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return true;
}

} // namespace hostrun
