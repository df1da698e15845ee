#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include <json/value.h>

#include "tools/meterhost/round/value_catalogue.h"

namespace meterhost {

// The catalogue, for code that walks it: every value in the order of the
// device's 801 text.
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
