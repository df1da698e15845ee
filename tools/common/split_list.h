#pragma once

#include <string>
#include <vector>

namespace tools {

// The items of a comma-separated list, empty items included ("a,,b" has three).
inline std::vector<std::string> split_list(const std::string& text)
{
    std::vector<std::string> items;
    std::size_t at = 0;
    for (;;) {
        const std::size_t comma = text.find(',', at);
        items.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos)
            return items;
        at = comma + 1;
    }
}

} // namespace tools
