#pragma once

#include <string>

#include <json/value.h>

// JSON text in and out of the tools, where it is not a file a person wrote:
// the one-line text that meterhost prints and publishes, the reading of the
// device's values text, and the strict reading of what the tools take in.
namespace jsonfile {

// How a text beyond ASCII is written: as \uXXXX escapes, which is how the
// device writes its keys, or in UTF-8 as it stands.
enum class Unicode { escaped, utf8 };

// `value` as one line of JSON: no spaces, no line feed.
std::string compact_text(const Json::Value& value, Unicode unicode);

// The tools' one strict reading of a JSON text they take in (a file, a
// message from the broker): JsonCpp's strict mode (an object or array at the
// top, no comments, no key twice in one object, nothing after the value),
// nested at most `max_nesting` deep. False with the parser's errors, or with
// `too_deep` set for a text nested deeper.
bool parse_strict_text(const std::string& text, int max_nesting, Json::Value& out, std::string& errors,
                       bool& too_deep);

// JsonCpp's reader with its default settings; false with its errors when
// `text` does not parse.
bool parse_text(const std::string& text, Json::Value& out, std::string& errors);

} // namespace jsonfile
