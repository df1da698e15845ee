#pragma once

#include <string>

#include <json/value.h>

// JSON text in and out of the tools, where it is not a file a person wrote:
// the one-line text that meterhost prints and publishes, and the reading of
// the device's values text.
namespace jsonfile {

// How a text beyond ASCII is written: as \uXXXX escapes, which is how the
// device writes its keys, or in UTF-8 as it stands.
enum class Unicode { escaped, utf8 };

// `value` as one line of JSON: no spaces, no line feed.
std::string compact_text(const Json::Value& value, Unicode unicode);

// JsonCpp's reader with its default settings; false with its errors when
// `text` does not parse.
bool parse_text(const std::string& text, Json::Value& out, std::string& errors);

} // namespace jsonfile
