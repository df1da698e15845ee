#pragma once

#include <string>

#include <json/value.h>

namespace config_text {

// The member `key` of `object` when it is given: `object` is an object that
// holds the member and the member is not null. Never inserts.
const Json::Value* given_member(const Json::Value& object, const char* key);

// A value's text form (JsonCpp's asString: text unchanged, numbers in decimal,
// true/false). Arrays and objects have none: false, and `out` is left alone.
bool text_form(const Json::Value& value, std::string& out);

// atoi's reading of a number (leading white space, an optional sign, decimal
// digits up to the first other character; no digits give 0), saturated at the
// limits of int instead of overflowing.
int saturating_atoi(const std::string& text);

} // namespace config_text
