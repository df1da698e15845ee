#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "device/line_escape.h"

namespace tools {

// `text` as the tools' messages write a text that came from input (a file's
// name or contents, an argument, a host name): with the device's log-line
// escaping, so that a message stays one line and no part of it can pass for
// a line of its own.
inline std::string line_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    line_escape::put_text(text, [&out](const char* piece, std::size_t length) { out.append(piece, length); });
    return out;
}

} // namespace tools
