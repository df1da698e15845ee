#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>


// Waiting on a line's descriptor (a socket or a serial device, opened
// non-blocking) until a deadline, and ending the wait as soon as the
// runner is asked to stop (hostrun/stop_request.h).
namespace hostrun {

using Clock = std::chrono::steady_clock;

enum class IoStatus {
    done,
    timed_out,   // the deadline passed first
    interrupted, // a stop was requested
    closed,      // the other end closed the line (a read found the end)
    failed,      // the system refused; errno says why
};

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT), polling the
// stop request's descriptor beside it.
IoStatus wait_ready(int fd, short events, Clock::time_point deadline);

// Reads what has come, up to `room` bytes, once `fd` is readable; `got` is
// the count read.
IoStatus read_some(int fd, std::uint8_t* into, std::size_t room, Clock::time_point deadline, std::size_t& got);

// Writes all `length` bytes.
IoStatus write_all(int fd, const std::uint8_t* data, std::size_t length, Clock::time_point deadline);

} // namespace hostrun
