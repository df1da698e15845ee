#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tools/meterhost/round/value_names.h"
#include "tools/meterhost/sinks/mqtt/mqtt_discovery.h"
#include "tools/meterhost/sinks/mqtt/mqtt_topics.h"

namespace meterhost {

// What an earlier run of this identity left retained on the broker for
// meters this run does not poll: their configs, states and "online". At
// connect the gateway subscribes to the filters below; every retained state
// it gets names a meter announced before. Its own status, which it publishes
// just after subscribing, comes back last: by then every retained message
// has come.

// PREFIX/+/state and PREFIX/status.
std::vector<std::string> leftover_filters(const MqttTopics& topics);

// The slave whose state `topic` is (PREFIX/<slave>/state), or 0.
int leftover_slave(const MqttTopics& topics, const std::string& topic);

// What takes a meter off the broker and out of a home-automation server: an
// empty retained config for each value and for the meter's device config
// (the server deletes the entities), an empty retained state (the broker
// forgets it) and "offline".
std::vector<DiscoveryMessage> removal_messages(const std::string& discovery_prefix, const MqttTopics& topics,
                                               int slave, const std::vector<ValueName>& values);

// The sweep of one run: which leftovers were found and taken off, and
// whether the broker has handed over everything retained. Told of every
// message on the filters from the connection's thread; asked from the
// runner's.
class LeftoverSweep {
public:
    // `polled` are this run's meters; with `everything` (--mqtt-remove) they
    // are taken off too.
    LeftoverSweep(MqttTopics topics, std::vector<int> polled, bool everything);

    // A message on one of the filters. The slaves to take off now (each once
    // per run); `finished` becomes true at the echo of meterhost's status.
    std::vector<int> take(const std::string& topic, bool retained, bool empty, bool& finished);
    bool finished() const;
    // Waits up to `limit` for the echo; false when it did not come.
    bool wait_finished(std::chrono::milliseconds limit) const;
    // The slaves taken off, in the order found.
    std::vector<int> removed() const;

private:
    const MqttTopics topics_;
    const std::vector<int> polled_;
    const bool everything_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool finished_ = false;
    std::vector<int> removed_;
};

} // namespace meterhost
