/*
 * Repeats write from the first unwritten byte; on false, earlier bytes may already be out,
 * uncounted.
 */
#include "hostrun/write_all.h"

#include <cerrno>

#include <unistd.h>

namespace hostrun {

bool write_all_blocking(int fd, const void* data, std::size_t length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // write sets errno only on -1, so an older value would mislead here.
            if (n == 0)
                errno = 0;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace hostrun
