#pragma once

#include <string>

#include <json/value.h>

namespace meterhost {

// The device's 62 values for a person: readable names, grouped by phase
// (A, B, C, total) and by tariff, with units. `heading` goes on top.
std::string format_table(const Json::Value& values, const std::string& heading);

} // namespace meterhost
