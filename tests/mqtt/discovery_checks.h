#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <json/value.h>

#include "tests/mqtt/broker.h"
#include "tools/meterhost/round/value_names.h"

// What the MQTT tests look for in the messages mosquitto_sub received.
namespace mqtt_test {

// The payload as JSON; a test failure when it is none.
Json::Value parsed(const std::string& text);

// Every value of the table, as discovery announces them.
const std::vector<meterhost::ValueName>& all_values();

// The config topics of discovery for these devices, in the table's order.
std::vector<std::string> config_topics(const std::string& prefix, const std::vector<std::string>& devices);

std::size_t count_on(const std::vector<Received>& messages, const std::string& topic);
bool has_all(const std::vector<Received>& messages, const std::vector<std::string>& topics);

// The key a value template of the form the gateway writes picks out of the
// state's "values" (what a home-automation server does with it).
std::string template_key(const std::string& value_template);

// The device-based config topic of these devices.
std::vector<std::string> device_topics(const std::string& prefix, const std::vector<std::string>& devices);

// A device-based config's components as the server takes them: each with
// the fields the config shares (device, origin, state topic, availability),
// under its name; without "platform".
std::map<std::string, Json::Value> entities_of(const Json::Value& device_config);

// What a template of either form the gateway writes picks out of a state:
// a value of its "values", or the state's own time.
Json::Value template_value(const std::string& value_template, const Json::Value& state);

// One value's discovery config, field by field: its unique id, name, state
// topic, unit, device and state class, the two availability topics (the
// gateway's status and the meter's) and the device.
struct DiscoveredMeter {
    std::string prefix; // the gateway's topic prefix
    std::string device; // the device's identifier
    int slave = 0;
};
void expect_config(const Json::Value& config, const meterhost::ValueName& value, const DiscoveredMeter& meter);

} // namespace mqtt_test
