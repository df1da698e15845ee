#include "hostrun/host_lookup.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace hostrun {

namespace {

addrinfo stream_hints(int flags)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    return hints;
}

std::string lookup_error(int rc, int error)
{
    return rc == EAI_SYSTEM ? std::strerror(error) : gai_strerror(rc);
}

// One lookup, shared by the thread that carries it out and the one that
// waits for it: whichever lets go last frees it. `done` is set once the
// result is in place; the pipe turns readable then, to wake the wait.
struct Lookup {
    std::string host;
    std::string port;
    int ends[2] = {-1, -1};
    addrinfo* found = nullptr;
    int rc = 0;
    int error = 0;
    std::atomic<bool> done{false};

    ~Lookup()
    {
        for (int fd : ends)
            if (fd >= 0)
                ::close(fd);
        if (found != nullptr)
            freeaddrinfo(found);
    }

    void run()
    {
        const addrinfo hints = stream_hints(0);
        rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
        error = errno;
        done.store(true, std::memory_order_release);
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(ends[1], &byte, 1);
    }
};

// Starts `lookup` on a thread of its own with every signal blocked, so that
// the runner's handlers run on the thread that waits; false when no thread
// could be made.
bool start(const std::shared_ptr<Lookup>& lookup)
{
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    bool started = true;
    try {
        std::thread([lookup] { lookup->run(); }).detach();
    } catch (const std::system_error&) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

} // namespace

AddressList look_up(const std::string& host, const std::string& port, Clock::time_point deadline, int timeout_ms,
                    std::string& reason)
{
    addrinfo* found = nullptr;
    const addrinfo numeric = stream_hints(AI_NUMERICHOST);
    const int rc = getaddrinfo(host.c_str(), port.c_str(), &numeric, &found);
    if (rc == 0)
        return AddressList(found);
    if (rc != EAI_NONAME) {
        reason = lookup_error(rc, errno);
        return nullptr;
    }
    auto lookup = std::make_shared<Lookup>();
    lookup->host = host;
    lookup->port = port;
    if (::pipe2(lookup->ends, O_CLOEXEC | O_NONBLOCK) != 0 || !start(lookup)) {
        reason = std::string("cannot start the name lookup: ") + std::strerror(errno);
        return nullptr;
    }
    const IoStatus waited = wait_ready(lookup->ends[0], POLLIN, deadline);
    if (waited == IoStatus::done && lookup->done.load(std::memory_order_acquire)) {
        if (lookup->rc != 0) {
            reason = lookup_error(lookup->rc, lookup->error);
            return nullptr;
        }
        return AddressList(std::exchange(lookup->found, nullptr));
    }
    reason = waited == IoStatus::interrupted
                 ? std::string("interrupted by a signal")
                 : "the name lookup gave no answer within " + std::to_string(timeout_ms) + " ms";
    return nullptr;
}

} // namespace hostrun
