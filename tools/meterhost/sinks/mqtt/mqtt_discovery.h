#pragma once

#include <string>
#include <vector>

#include "tools/meterhost/sinks/mqtt/mqtt_topics.h"
#include "tools/meterhost/round/value_keys.h"
#include "tools/meterhost/round/value_names.h"

namespace meterhost {

struct DiscoveryMessage {
    std::string topic;
    std::string payload;
};

// The model the discovered devices carry.
extern const char* const kMeterModel;

// The identifier of a meter's device, the same on every run of one gateway:
// the topic prefix and the slave id as lower-case letters, digits and "_",
// with a short hash of the prefix after it where that reading lost something
// (capitals, other characters), so that prefixes that read alike differ.
std::string discovery_device_id(const MqttTopics& topics, int slave);

// meterhost itself as a device: the one the meters' devices are reached
// through (their via_device), with the connection to the broker as a
// diagnostic connectivity sensor on PREFIX/status.
std::string discovery_gateway_id(const MqttTopics& topics);
DiscoveryMessage gateway_discovery(const std::string& discovery_prefix, const MqttTopics& topics);

// One retained config message per value in the form of Home Assistant's MQTT
// discovery: <discovery prefix>/sensor/<device id>/<value name>/config, with
// the device (identifiers, name, manufacturer, model, sw_version,
// via_device) and the origin, the value's unique_id, state topic, value
// template, name (its meaning), unit_of_measurement, device_class,
// state_class and, for numbers, suggested_display_precision (the value's
// decimals), and both availability topics (meterhost's and the meter's;
// both must be online). `keys` says which keys the state object's "values"
// carry: the device's own, or the English names (--names en). PT and CT are
// diagnostic without a state class; the update time is a timestamp taken
// from the state's own ISO time.
std::vector<DiscoveryMessage> discovery_messages(const std::string& discovery_prefix, const MqttTopics& topics,
                                                 int slave, const std::vector<ValueName>& values, Names keys);

// The same values as one device-based config (Home Assistant 2024.11 and
// later): <discovery prefix>/device/<device id>/config with the device, the
// origin, the state topic and the availability once, and each value as a
// sensor component under its name.
DiscoveryMessage device_discovery(const std::string& discovery_prefix, const MqttTopics& topics, int slave,
                                  const std::vector<ValueName>& values, Names keys);

// The template that picks one value out of the state object.
std::string value_template(const std::string& key);

// 32-bit FNV-1a of the exact bytes, as 8 hex digits: short, and the same on
// every run and machine.
std::string short_hash(const std::string& text);

// Lower-case ASCII letters and digits of `text`, every other run of
// characters as one "_", none at either end.
std::string id_part(const std::string& text);

} // namespace meterhost
