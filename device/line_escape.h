#pragma once

#include <cstddef>
#include <string_view>

// How a text from outside (the configuration, a file, an argument, a host
// name) is written into a line so that the line stays one line and reads back
// unambiguously. A text without control characters goes out as it is; in one
// with them, a line feed becomes \n, every other control character \xHH and
// a backslash \\. The pieces go to `put(const char*, std::size_t)`, so that
// the device's log lines are built without allocating.
namespace line_escape {

constexpr bool is_control(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

constexpr bool has_control(std::string_view text)
{
    for (const char c : text)
        if (is_control(c))
            return true;
    return false;
}

template <class Put>
void put_escaped(char c, Put&& put)
{
    constexpr char kHex[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
        put("\\n", 2);
    } else if (c == '\\') {
        put("\\\\", 2);
    } else if (is_control(c)) {
        const char escaped[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
        put(escaped, sizeof escaped);
    } else {
        put(&c, 1);
    }
}

template <class Put>
void put_text(std::string_view text, Put&& put)
{
    if (!has_control(text)) {
        put(text.data(), text.size());
        return;
    }
    for (const char c : text)
        put_escaped(c, put);
}

} // namespace line_escape
