#include "tests/mqtt/ha_sensor_rules.h"

namespace mqtt_test {

namespace {

// Home Assistant's sensor documentation (developers.home-assistant.io,
// "Sensor entity": "Available device classes" with their units, and the
// state classes each device class may have, as of the 2025 releases that
// added kVA, kvar and reactive_energy). Only the classes a meter's values
// can need are here; a device class missing from the table fails the test.
const SensorRule kRules[] = {
    {"voltage", {"V", "mV", "µV", "kV", "MV"}, {"measurement"}},
    {"current", {"A", "mA"}, {"measurement"}},
    {"power", {"W", "kW", "MW", "GW", "TW", "BTU/h"}, {"measurement"}},
    {"reactive_power", {"var", "kvar"}, {"measurement"}},
    {"apparent_power", {"VA", "kVA"}, {"measurement"}},
    {"power_factor", {"", "%"}, {"measurement"}},
    {"frequency", {"Hz", "kHz", "MHz", "GHz"}, {"measurement"}},
    {"energy",
     {"J", "kJ", "MJ", "GJ", "mWh", "Wh", "kWh", "MWh", "GWh", "TWh", "cal", "kcal", "Mcal", "Gcal"},
     {"total", "total_increasing"}},
    {"reactive_energy", {"varh", "kvarh"}, {"total", "total_increasing"}},
    // An ISO 8601 time with its offset; no unit, no state class.
    {"timestamp", {""}, {""}},
};

} // namespace

const SensorRule* sensor_rule(const std::string& device_class)
{
    for (const SensorRule& rule : kRules)
        if (device_class == rule.device_class)
            return &rule;
    return nullptr;
}

const std::vector<std::string>& plain_state_classes()
{
    static const std::vector<std::string> classes = {"", "measurement", "total", "total_increasing"};
    return classes;
}

} // namespace mqtt_test
