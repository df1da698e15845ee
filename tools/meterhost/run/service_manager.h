#pragma once

#include <chrono>

namespace meterhost {

// What meterhost tells systemd when it runs as a service (Type=notify): that
// it is ready, once its line is open and the first round is done or has
// failed, and, while it polls, that it is alive, at half the watchdog's
// period. Outside a service (no NOTIFY_SOCKET) every call does nothing.
class ServiceManager {
public:
    using Clock = std::chrono::steady_clock;

    ServiceManager();

    // READY=1, once.
    void ready();
    // WATCHDOG=1 when the watchdog runs, from the readiness on; the loop
    // tells it after every meter's round.
    void alive();
    // When the loop has to tell the watchdog next; Clock::time_point::max()
    // when no watchdog runs (yet).
    Clock::time_point next_alive() const;

private:
    bool ready_sent_ = false;
    // Half the period systemd asked for; zero without a watchdog.
    Clock::duration alive_every_{};
    Clock::time_point last_alive_;
};

} // namespace meterhost
