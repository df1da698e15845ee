#pragma once

#include <cstddef>
#include <string>

#include <json/value.h>

// The two JsonCpp text services the meter speaks in: the compact writer that
// hosts parse the values from, and the reader that checks request texts.
namespace json_text {

// Json::FastWriter's text of `value`, line feed included.
std::string compact(const Json::Value& value);

// Whether `length` bytes from `text` parse with Json::Reader (default
// features, comments collected).
bool parses(const char* text, std::size_t length);

} // namespace json_text
