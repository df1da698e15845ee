#pragma once

#include <string>
#include <vector>

#include "tools/meterhost/mqtt_topics.h"

namespace meterhost {

// What discovery tells a home-automation server about one of the device's
// values: the key it has in the state object's "values", its English name,
// and the unit, device class and state class ("" where there is none).
struct DiscoveryValue {
    std::string key;
    std::string name;
    std::string unit;
    std::string device_class;
    std::string state_class;
};

struct DiscoveryMessage {
    std::string topic;
    std::string payload;
};

// The model the discovered devices carry.
extern const char* const kMeterModel;

// The identifier of a meter's device, the same on every run of one gateway:
// the topic prefix and the slave id as lower-case letters, digits and "_".
std::string discovery_device_id(const MqttTopics& topics, int slave);

// One retained config message per value in the form of Home Assistant's MQTT
// discovery: <discovery prefix>/sensor/<device id>/<value id>/config, with the
// device (identifiers, name, model), the value's unique_id, state topic,
// value template, name, unit_of_measurement, device_class and state_class, and
// both availability topics (meterhost's and the meter's; both must be online).
std::vector<DiscoveryMessage> discovery_messages(const std::string& discovery_prefix, const MqttTopics& topics,
                                                 int slave, const std::vector<DiscoveryValue>& values);

// The template that picks one value out of the state object.
std::string value_template(const std::string& key);

// Lower-case ASCII letters and digits of `text`, every other run of
// characters as one "_", none at either end.
std::string id_part(const std::string& text);

} // namespace meterhost
