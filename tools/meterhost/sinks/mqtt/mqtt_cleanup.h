#pragma once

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
// empty retained config for each value (the server deletes the entity), an
// empty retained state (the broker forgets it) and "offline".
std::vector<DiscoveryMessage> removal_messages(const std::string& discovery_prefix, const MqttTopics& topics,
                                               int slave, const std::vector<ValueName>& values);

} // namespace meterhost
