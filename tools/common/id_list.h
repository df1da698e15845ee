#pragma once

#include <string>
#include <vector>

#include "tools/common/number_arg.h"

namespace tools {

// A list of ids such as "1,2,7" or "1-4" or "1-3,9": each from lo to hi, no
// id twice, in the order given. False with the reason (naming `option`) for
// anything else.
inline bool parse_id_list(const std::string& option, const std::string& text, int lo, int hi,
                          std::vector<int>& out, std::string& error)
{
    error = option + " wants ids from " + std::to_string(lo) + " to " + std::to_string(hi) +
            " as a list such as 1,2,7 or 1-4, not \"" + text + "\"";
    std::vector<int> ids;
    std::vector<bool> seen(static_cast<std::size_t>(hi) + 1, false);
    std::size_t at = 0;
    // At most one item per character of the text.
    for (std::size_t items = 0; items <= text.size(); ++items) {
        const std::size_t comma = text.find(',', at);
        const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const std::size_t dash = item.find('-', 1);
        long long first = 0;
        long long last = 0;
        if (!parse_number(item.substr(0, dash), lo, hi, first) ||
            !parse_number(dash == std::string::npos ? item : item.substr(dash + 1), lo, hi, last) || last < first)
            return false;
        for (long long id = first; id <= last; ++id) {
            if (seen[static_cast<std::size_t>(id)]) {
                error = option + ": id " + std::to_string(id) + " is given twice in \"" + text + "\"";
                return false;
            }
            seen[static_cast<std::size_t>(id)] = true;
            ids.push_back(static_cast<int>(id));
        }
        if (comma == std::string::npos) {
            out = ids;
            return true;
        }
        at = comma + 1;
    }
    return false;
}

} // namespace tools
