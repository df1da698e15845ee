#include "hostrun/line_io.h"

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "hostrun/stop_request.h"

namespace hostrun {

IoStatus wait_ready(int fd, short events, Clock::time_point deadline)
{
    const int stop = stop_fd();
    for (;;) {
        if (stop_requested())
            return IoStatus::interrupted;
        const auto now = Clock::now();
        if (now >= deadline)
            return IoStatus::timed_out;
        // Rounded up, so that a wait never ends a little before its deadline;
        // in slices when there is no stop descriptor to wake it.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if (stop < 0)
            left = std::min(left, kStopSlice);
        pollfd p[2] = {{fd, events, 0}, {stop, POLLIN, 0}};
        const int n = ::poll(p, stop >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (n < 0 && errno != EINTR)
            return IoStatus::failed;
        // Ready, or at its end or failed: the read or write that follows says which.
        if (n > 0 && p[0].revents != 0)
            return IoStatus::done;
    }
}

IoStatus read_some(int fd, std::uint8_t* into, std::size_t room, Clock::time_point deadline, std::size_t& got)
{
    got = 0;
    for (;;) {
        const IoStatus ready = wait_ready(fd, POLLIN, deadline);
        if (ready != IoStatus::done)
            return ready;
        const ssize_t n = ::read(fd, into, room);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return IoStatus::done;
        }
        if (n == 0)
            return IoStatus::closed;
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return IoStatus::failed;
    }
}

IoStatus write_all(int fd, Descriptor kind, const std::uint8_t* data, std::size_t length, Clock::time_point deadline,
                   std::size_t& written)
{
    written = 0;
    // Each pass writes some bytes, or waits until the descriptor takes more
    // (bounded by the deadline), or ends.
    while (written < length) {
        const std::size_t left = length - written;
        const ssize_t n = kind == Descriptor::socket ? ::send(fd, data + written, left, MSG_NOSIGNAL)
                                                     : ::write(fd, data + written, left);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return IoStatus::failed;
        const IoStatus ready = wait_ready(fd, POLLOUT, deadline);
        if (ready != IoStatus::done)
            return ready;
    }
    return IoStatus::done;
}

} // namespace hostrun
