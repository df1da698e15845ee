/*
 * Tries the addresses of a host one after the other with non-blocking connects until one succeeds
 * or the time is up. broker_reachable() resolves the name and sets one end time for all addresses,
 * try_address() opens and closes a socket for each, and connect_result() polls it in short turns.
 * The outcome travels up as 0 or an errno and becomes text only at the end.
 */
#include "tools/meterhost/sinks/mqtt/mqtt_reach.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace meterhost {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for one non-blocking connect to end: 0, an errno, or ETIMEDOUT at
// `end`. Looks at `stopping` every 100 ms. Its outcome is asked of connect()
// again rather than of SO_ERROR, whose raw number an emulator hands through
// without translating it.
int connect_result(int fd, const addrinfo& a, Clock::time_point end, const std::function<bool()>& stopping)
{
    for (int turn = 0; turn < 1000000; ++turn) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        // A stop is reported as a time-out too.
        if (left <= 0 || stopping())
            return ETIMEDOUT;
        pollfd p{fd, POLLOUT, 0};
        // With 250 ms left the turns last about 100, 100 and 50 ms.
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
        if (n < 0 && errno != EINTR)
            return errno;
        // Neither a turn that ran out nor a signal ends the attempt; the end time is looked at
        // again first.
        if (n <= 0)
            continue;
        if (::connect(fd, a.ai_addr, a.ai_addrlen) == 0 || errno == EISCONN)
            return 0;
        // These two mean the connect is still under way, so another turn follows.
        if (errno != EALREADY && errno != EINPROGRESS)
            return errno;
    }
    return ETIMEDOUT;
}

int try_address(const addrinfo& a, Clock::time_point end, const std::function<bool()>& stopping)
{
    const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
    if (fd < 0)
        return errno;
    // errno is copied at once, since the close() below may change it.
    int result = ::connect(fd, a.ai_addr, a.ai_addrlen) == 0 ? 0 : errno;
    if (result == EINPROGRESS)
        result = connect_result(fd, a, end, stopping);
    ::close(fd);
    return result;
}

} // namespace

std::string seconds_text(std::chrono::milliseconds t)
{
    // Tenths are cut, not rounded: 1290 ms gives "1.2 s", 1050 ms "1.0 s", 4000 ms "4 s".
    const long long ms = t.count();
    return std::to_string(ms / 1000) + (ms % 1000 == 0 ? "" : "." + std::to_string((ms % 1000) / 100)) + " s";
}

bool broker_reachable(const std::string& host, int port, std::chrono::milliseconds limit,
                      const std::function<bool()>& stopping, std::string& reason)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int gai = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (gai != 0) {
        reason = ::gai_strerror(gai);
        return false;
    }
    // Shared by all addresses: when the first uses 3 s of 4, the next has 1 s.
    const Clock::time_point end = Clock::now() + limit;
    // Stands when the time is up before any address was tried.
    int result = ETIMEDOUT;
    for (const addrinfo* a = found; a != nullptr && result != 0 && Clock::now() < end; a = a->ai_next)
        result = try_address(*a, end, stopping);
    ::freeaddrinfo(found);
    if (result == 0)
        return true;
    // With several addresses the reason is that of the last one tried.
    reason = result == ETIMEDOUT ? "no TCP connection within " + seconds_text(limit) : std::strerror(result);
    return false;
}

} // namespace meterhost
