#include "tools/meterhost/run/service_manager.h"

#ifdef MIRNAK_HAVE_SD_NOTIFY
#include <systemd/sd-daemon.h>
#endif

namespace meterhost {

namespace {

#ifdef MIRNAK_HAVE_SD_NOTIFY
void tell(const char* state) { sd_notify(0, state); }

// Half the watchdog's period, so that a late tell still comes in time;
// zero when systemd runs no watchdog for this process.
ServiceManager::Clock::duration half_watchdog_period()
{
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
        return {};
    return std::chrono::duration_cast<ServiceManager::Clock::duration>(std::chrono::microseconds(usec / 2));
}
#else
// Built without libsystemd (a target whose sysroot lacks it): nothing is
// told, and a unit of Type=notify cannot be used there.
void tell(const char*) {}
ServiceManager::Clock::duration half_watchdog_period() { return {}; }
#endif

} // namespace

ServiceManager::ServiceManager() : alive_every_(half_watchdog_period()), last_alive_(Clock::now()) {}

void ServiceManager::ready()
{
    if (ready_sent_)
        return;
    ready_sent_ = true;
    last_alive_ = Clock::now();
    tell("READY=1");
}

void ServiceManager::alive()
{
    // systemd's watchdog runs from the readiness on.
    if (!ready_sent_ || alive_every_ == Clock::duration::zero())
        return;
    last_alive_ = Clock::now();
    tell("WATCHDOG=1");
}

ServiceManager::Clock::time_point ServiceManager::next_alive() const
{
    return !ready_sent_ || alive_every_ == Clock::duration::zero() ? Clock::time_point::max() : last_alive_ + alive_every_;
}

} // namespace meterhost
