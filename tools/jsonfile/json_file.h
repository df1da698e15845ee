#pragma once

#include <stdexcept>
#include <string>

#include <json/value.h>

namespace jsonfile {

// A file that cannot be read, is not JSON, or does not hold what its reader
// expects. The message names the file and, where it can, the line and column.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses a whole file as one strict JSON value (no comments, an object or
// array at the top). Malformed text fails as "FILE:LINE:COLUMN: reason".
Json::Value read_json_file(const std::string& path);

// The same for text already read from `path`.
Json::Value parse_json(const std::string& path, const std::string& text);

// "FILE:LINE:COLUMN" of the value's first character as the parser recorded it.
std::string where(const std::string& path, const std::string& text, const Json::Value& value);

// The file's text; fails with the system's reason.
std::string read_text_file(const std::string& path);

} // namespace jsonfile
