#pragma once

#include <string>

#include <json/value.h>

namespace meterhost {

// JsonCpp's strict mode (an object or array at the top, no duplicate keys,
// nothing after the value), no NUL byte anywhere in `text`, and a nesting
// depth of at most 10; false when `text` does not parse so.
bool parse_mqtt_json(const std::string& text, Json::Value& out);

} // namespace meterhost
