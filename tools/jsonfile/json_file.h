#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

#include <json/value.h>

#include "tools/common/line_text.h"

namespace jsonfile {

// A file that cannot be read, is not JSON, or does not hold what its reader
// expects. The message names the file and, where it can, the line and column;
// it is one line, the file's name and texts from the file written with the
// log lines' escaping.
class FileError : public std::runtime_error {
public:
    explicit FileError(const std::string& message) : std::runtime_error(tools::line_text(message)) {}
};

// A JSON file is a regular file of at most this many bytes (1 MiB).
constexpr std::size_t kMaxFileBytes = 1024 * 1024;
// Arrays and objects nest at most this deep.
constexpr int kMaxNesting = 100;

// Parses a whole file as one strict JSON value: an object or array at the
// top and nothing after it, no comments, no key twice in one object, no NUL
// byte. Malformed text fails as "FILE:LINE:COLUMN: malformed JSON: reason".
Json::Value read_json_file(const std::string& path);

// The same for text already read from `path`.
Json::Value parse_json(const std::string& path, const std::string& text);

// "FILE:LINE:COLUMN" of the value's first character as the parser recorded it.
std::string where(const std::string& path, const std::string& text, const Json::Value& value);

// The file's text. Fails naming the file with the system's reason, or for
// anything but a regular file (a directory, a FIFO, a device) or a file of
// more than kMaxFileBytes, without waiting on it or reading it to its end.
std::string read_text_file(const std::string& path);

// The same for another kind of file, of at most `max_bytes`; too long a file
// fails as "FILE: N bytes, more than the `limit` `kind` may hold" (limit
// "64 KiB", kind "an options file").
std::string read_text_file(const std::string& path, std::size_t max_bytes, const std::string& limit,
                           const std::string& kind);

} // namespace jsonfile
