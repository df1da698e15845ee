#pragma once

#include <string>
#include <vector>

// What a home-automation server accepts of a sensor's discovery config: for
// each device class, the units and state classes it allows.
namespace mqtt_test {

struct SensorRule {
    const char* device_class;
    std::vector<std::string> units;         // "" allows none
    std::vector<std::string> state_classes; // "" allows none
};

// The rule of a device class, or null for one the server does not know.
const SensorRule* sensor_rule(const std::string& device_class);

// The state classes a sensor without a device class may have ("" none).
const std::vector<std::string>& plain_state_classes();

} // namespace mqtt_test
