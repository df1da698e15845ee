#include "meter/json_text.h"

// The classic reader and writer are what hosts are matched against; JsonCpp
// marks them deprecated in favour of the builder interfaces.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <json/reader.h>
#include <json/writer.h>

namespace json_text {

std::string compact(const Json::Value& value)
{
    Json::FastWriter writer;
    return writer.write(value);
}

bool parses(const char* text, std::size_t length)
{
    const std::string document = text != nullptr ? std::string(text, length) : std::string();
    Json::Reader reader;
    Json::Value root;
    return reader.parse(document, root, true);
}

} // namespace json_text
#pragma GCC diagnostic pop
