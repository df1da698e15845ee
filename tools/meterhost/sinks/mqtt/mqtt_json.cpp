#include "tools/meterhost/sinks/mqtt/mqtt_json.h"

#include <exception>
#include <memory>

#include <json/reader.h>

namespace meterhost {

bool parse_mqtt_json(const std::string& text, Json::Value& out)
{
    // The parser takes a NUL for the end of the text: a text with one is
    // refused whole.
    if (text.find('\0') != std::string::npos)
        return false;
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder["stackLimit"] = 10;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    // JsonCpp throws past its nesting limit rather than failing.
    try {
        return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace meterhost
