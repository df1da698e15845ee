/*
 * Wraps JsonCpp's writer and readers: one function writes a value on a single line, one parses
 * strictly with a nesting limit and one parses with the library's defaults.
 */
#include "tools/jsonfile/json_text.h"

#include <memory>

#include <json/reader.h>
#include <json/writer.h>

namespace jsonfile {

std::string compact_text(const Json::Value& value, Unicode unicode)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = unicode == Unicode::utf8;
    return Json::writeString(builder, value);
}

bool parse_strict_text(const std::string& text, int max_nesting, Json::Value& out, std::string& errors,
                       bool& too_deep)
{
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // Set after strictMode, which writes a stackLimit of its own and would overwrite this one.
    builder["stackLimit"] = max_nesting;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // Cleared first, so that a false return with too_deep unset means an ordinary syntax error
    // described in `errors`.
    too_deep = false;
    // JsonCpp throws past its nesting limit rather than failing.
    try {
        return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
    } catch (const Json::Exception&) {
        // The exception cut the parse short, so callers should go by this flag and not by
        // `errors`.
        too_deep = true;
        return false;
    }
}

bool parse_text(const std::string& text, Json::Value& out, std::string& errors)
{
    // Unlike the strict reader, the defaults let comments and a bare scalar at the top pass.
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
}

} // namespace jsonfile
