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

// What a line's descriptor is, for how bytes go onto it: write(2) on a
// device, send(2) on a socket, so that a peer that has gone is an error
// (EPIPE) rather than a SIGPIPE that ends the runner.
enum class Descriptor { device, socket };

// Writes all `length` bytes, waiting only when the descriptor cannot take
// them at once; `written` is the count that went out, so that a caller can
// tell a request that never left from one cut off part-way.
IoStatus write_all(int fd, Descriptor kind, const std::uint8_t* data, std::size_t length, Clock::time_point deadline,
                   std::size_t& written);

} // namespace hostrun
