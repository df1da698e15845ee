#pragma once

#include <chrono>

namespace hostrun {

// A request to stop the run, made from a signal handler (Ctrl-C, SIGTERM) and
// seen by every wait of the runner: between rounds, and wherever a line waits
// for a reply. A wait polls stop_fd() beside its own descriptors, so it ends
// as soon as the request is made rather than when its time-out runs out.

// Async-signal-safe: sets the flag and makes stop_fd() readable.
void request_stop();
bool stop_requested();
// Readable from the first request on; -1 when no descriptor could be made
// (the waits then check stop_requested() in slices of kStopSlice).
int stop_fd();
// Sleeps until `when` or until a stop is requested; false when stopped.
bool wait_unless_stopped(std::chrono::steady_clock::time_point when);

constexpr std::chrono::milliseconds kStopSlice(20);

} // namespace hostrun
