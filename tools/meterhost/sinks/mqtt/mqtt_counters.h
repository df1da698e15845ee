#pragma once

#include <atomic>
#include <string>

namespace meterhost {

// What the run's summary counts.
struct MqttCounters {
    long long published = 0;  // messages the broker acknowledged
    long long dropped = 0;    // replaced by a newer one before they went out, or never sent
    long long reconnects = 0; // connections made again after one was lost
    bool writes = false;      // writes are taken from the broker (--mqtt-writes)
    long long refused = 0;    // writes asked for on the broker and refused
};

// "mqtt: N published, N dropped, N reconnects", and ", N writes refused"
// when writes are taken.
std::string mqtt_summary(const MqttCounters& counters);

// The counts as the connection's thread and the runner's thread add to them:
// each an atomic of its own, so that counting takes no lock and can be done
// from under any of the gateway's locks.
class MqttTally {
public:
    void published() { published_.fetch_add(1, std::memory_order_relaxed); }
    void dropped(long long n = 1) { dropped_.fetch_add(n, std::memory_order_relaxed); }
    void reconnected() { reconnects_.fetch_add(1, std::memory_order_relaxed); }
    void refused() { refused_.fetch_add(1, std::memory_order_relaxed); }
    MqttCounters snapshot() const;

private:
    std::atomic<long long> published_{0};
    std::atomic<long long> dropped_{0};
    std::atomic<long long> reconnects_{0};
    std::atomic<long long> refused_{0};
};

} // namespace meterhost
