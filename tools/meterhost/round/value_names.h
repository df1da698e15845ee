#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include <json/value.h>

namespace meterhost {

// How a home-automation server files a value (the device_class of its MQTT
// discovery); none for the ratios and the time text.
enum class DeviceClass {
    none,
    voltage,
    current,
    power,
    reactive_power,
    apparent_power,
    energy,
    reactive_energy,
    power_factor,
    frequency,
};

// How its history is kept (state_class): a reading at a moment, a counter
// that may also fall (total), or one that only grows and whose fall is a
// reset (total_increasing); none for the time text.
enum class StateClass { none, measurement, total, total_increasing };

// One of the device's values for people and for other programs.
struct ValueName {
    // The device's key in its 801 text.
    const char* key;
    // English, snake_case, unique: a JSON key and part of unique ids, so it
    // never changes once published.
    const char* name;
    // What the value is, in a few words.
    const char* meaning;
    // Its unit, "" for a plain number or text.
    const char* unit;
    // Digits after the decimal point worth showing.
    int decimals;
    DeviceClass device_class;
    StateClass state_class;
};

// Every value of the device, in the order of its 801 text.
const ValueName* value_names_begin();
const ValueName* value_names_end();
std::size_t value_name_count();

// nullptr when the table has no such value.
const ValueName* value_by_key(const std::string& key);
const ValueName* value_by_name(const std::string& name);

// A value of the device's as a person reads it: a number with the value's
// decimals, a text as it is; empty when the device gave neither.
std::string value_text(const ValueName& value, const Json::Value& given);

// The discovery texts; nullptr for none.
const char* device_class_text(DeviceClass c);
const char* state_class_text(StateClass c);

// One line per value: key, name, unit and meaning, separated by tabs; false
// when they could not be written.
bool print_value_list(std::FILE* to);

} // namespace meterhost
