#include "tools/jsonfile/json_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <json/reader.h>

namespace jsonfile {

namespace {

// Line and column (both from 1; columns count characters, not bytes) of a
// byte offset into `text`.
std::string position(const std::string& path, const std::string& text, std::ptrdiff_t offset)
{
    unsigned line = 1;
    unsigned column = 1;
    const std::size_t end = offset < 0 ? 0 : std::min(static_cast<std::size_t>(offset), text.size());
    for (std::size_t k = 0; k < end; ++k) {
        const auto c = static_cast<unsigned char>(text[k]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++column;
        }
    }
    return path + ":" + std::to_string(line) + ":" + std::to_string(column);
}

} // namespace

std::string read_text_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw FileError(path + ": cannot open: " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        throw FileError(path + ": cannot read: " + std::strerror(errno));
    return text.str();
}

Json::Value read_json_file(const std::string& path) { return parse_json(path, read_text_file(path)); }

Json::Value parse_json(const std::string& path, const std::string& text)
{
    Json::Reader reader(Json::Features::strictMode());
    Json::Value root;
    if (!reader.parse(text.data(), text.data() + text.size(), root, false)) {
        const auto errors = reader.getStructuredErrors();
        if (errors.empty())
            throw FileError(path + ": malformed JSON");
        throw FileError(position(path, text, errors.front().offset_start) + ": malformed JSON: " +
                        errors.front().message);
    }
    return root;
}

std::string where(const std::string& path, const std::string& text, const Json::Value& value)
{
    return position(path, text, value.getOffsetStart());
}

} // namespace jsonfile
