#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tools/meterhost/sinks/mqtt/mqtt_counters.h"
#include "tools/meterhost/sinks/mqtt/mqtt_discovery.h"
#include "tools/meterhost/sinks/mqtt/mqtt_outbox.h"
#include "tools/meterhost/sinks/mqtt/mqtt_topics.h"

namespace meterhost {

// What goes out to the broker: meterhost's status, each meter's latest state
// and availability, the discovery configs and the write results. They wait in
// the outbox while the broker is away, and are handed to the client while
// fewer than kMaxInFlight wait for the broker's acknowledgement. Everything
// the broker should hold goes out again after every connect: a broker that
// restarted has forgotten its retained messages.
class MqttPublisher {
public:
    static constexpr std::size_t kMaxInFlight = 10;
    static constexpr std::size_t kEventRoom = 32;

    // Hands one message to the client. True when the client took it: it is in
    // flight under `mid` until acknowledged. False when the client refused it
    // (it counts as dropped).
    using Send = std::function<bool(const MqttOutbox::Message& message, int& mid)>;

    MqttPublisher(MqttTopics topics, const std::vector<int>& slaves, MqttTally& tally, Send send);

    // A connection is up: the status "online" first (after close():
    // "offline"), then `discovery` and every meter's state and availability
    // as they are now.
    void connected(const std::vector<DiscoveryMessage>& discovery);
    // The same again on a connection that is up (the server asked for it).
    void announce(const std::vector<DiscoveryMessage>& discovery);
    void disconnected();
    // The broker acknowledged the message sent under `mid`.
    void acknowledged(int mid);

    // A meter's round: its records object as its state, and, when the meter
    // answered, "online" as its availability.
    void put_records(int slave, const std::string& records, bool answered);
    void put_unavailable(int slave);
    // A message that is not retained (a write's result).
    void put_event(const std::string& topic, const std::string& payload);
    // Retained messages of no meter of this run (what takes an earlier run's
    // meter off the broker, an empty payload clearing a topic).
    void put_retained(const std::vector<DiscoveryMessage>& messages);

    // "offline" on the status topic, ahead of what waits, and on every
    // meter's availability; the meters' states are not taken after this.
    void close();
    // Waits up to `grace` until the broker acknowledged everything, or until
    // `give_up` holds (the broker is away); what is left, waiting or
    // unacknowledged, counts as dropped. True when everything went out.
    bool drain(std::chrono::milliseconds grace, const std::function<bool()>& give_up);
    // Something `give_up` looks at changed: drain() looks again.
    void wake();

private:
    struct Meter {
        int slave = 0;
        std::string state;     // the latest records object, "" before the first
        int availability = -1; // -1 not known yet, 0 offline, 1 online
    };

    void put_announcement(const std::vector<DiscoveryMessage>& discovery);
    void put_availability(Meter& meter, int availability);
    void put_meter(const Meter& meter);
    void count_if_dropped(bool dropped);
    void flush();
    Meter* find_meter(int slave);

    const MqttTopics topics_;
    MqttTally& tally_;
    const Send send_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Meter> meters_;
    MqttOutbox outbox_{kEventRoom};
    // Message id: the state's topic ("" for an event). A state waits while
    // one on its topic is unacknowledged: the client library sends those
    // again after a reconnect, after what the new connection sent first, and
    // the broker must take the newer one last.
    std::map<int, std::string> in_flight_;
    std::set<std::string> busy_; // the topics of the states in flight
    bool connected_ = false;
    bool closed_ = false;
    bool drained_ = false; // after drain(): what is left is counted, never sent
};

} // namespace meterhost
