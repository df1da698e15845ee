#include "standin/clock.h"

#include <atomic>

namespace {
// -1: follow the real clock.
std::atomic<long long> fixed_time{-1};

long long real_time()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}
} // namespace

namespace standin {

void set_clock(std::time_t seconds_since_epoch) { fixed_time.store(seconds_since_epoch); }
void advance_clock(long seconds)
{
    // A clock that follows the real one stops at the real time, then moves.
    long long now = fixed_time.load();
    while (!fixed_time.compare_exchange_weak(now, (now < 0 ? real_time() : now) + seconds)) {
    }
}
void use_real_clock() { fixed_time.store(-1); }

} // namespace standin

// Interposes the C library's time(); the plug-in and Boost call it unchanged.
extern "C" __attribute__((visibility("default"))) std::time_t time(std::time_t* out) noexcept
{
    long long now = fixed_time.load();
    if (now < 0)
        now = real_time();
    if (out != nullptr)
        *out = static_cast<std::time_t>(now);
    return static_cast<std::time_t>(now);
}
