#include "hostrun/stop_request.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace hostrun {

namespace {

// Set by a signal handler or by another thread, read by every wait: an
// atomic that takes no lock is both async-signal-safe and free of a data race.
std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from signal handlers");

// A pipe whose read end turns readable with the first request; made before
// any handler can run (the first call of stop_fd, which the runner makes
// when it installs its handlers).
struct StopPipe {
    int read_end = -1;
    int write_end = -1;
    StopPipe()
    {
        int ends[2];
        if (::pipe(ends) != 0)
            return;
        for (int fd : ends) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
        }
        read_end = ends[0];
        write_end = ends[1];
    }
};

StopPipe& stop_pipe()
{
    static StopPipe pipe;
    return pipe;
}

} // namespace

void request_stop()
{
    const int saved = errno;
    requested.store(true);
    const int fd = stop_pipe().write_end;
    if (fd >= 0) {
        const char byte = 1;
        // The pipe is never read, so one byte keeps it readable; a full pipe
        // (EAGAIN) is as readable as ever.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

bool stop_requested() { return requested.load(); }

int stop_fd() { return stop_pipe().read_end; }

bool wait_unless_stopped(std::chrono::steady_clock::time_point when)
{
    using Clock = std::chrono::steady_clock;
    // Bounded by the time asked: each pass waits at most what is left.
    while (!stop_requested()) {
        const auto left = when - Clock::now();
        if (left <= Clock::duration::zero())
            return true;
        auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(left) + std::chrono::milliseconds(1);
        if (stop_fd() < 0)
            slice = std::min<std::chrono::milliseconds>(slice, kStopSlice);
        pollfd p{stop_fd(), POLLIN, 0};
        ::poll(&p, stop_fd() >= 0 ? 1 : 0, static_cast<int>(std::min<long long>(slice.count(), 1000)));
    }
    return false;
}

} // namespace hostrun
