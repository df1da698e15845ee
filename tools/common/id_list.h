#pragma once

#include <string>
#include <vector>

#include "tools/common/number_arg.h"
#include "tools/common/split_list.h"

namespace tools {

// Ids as a list option gives them: single ids and ranges joined by commas,
// "1,2,7" or "1-4" or "1-3,9", each from lo to hi and each once, in the
// order given. False for anything else (an empty item, a range that runs
// backwards, an id twice), leaving `out` as it was.
inline bool parse_id_list(const std::string& text, int lo, int hi, std::vector<int>& out)
{
    std::vector<int> ids;
    std::vector<bool> seen(static_cast<std::size_t>(hi - lo + 1), false);
    for (const std::string& item : split_list(text)) {
        const std::size_t dash = item.find('-', 1);
        int first = 0;
        int last = 0;
        if (!parse_int(item.substr(0, dash), lo, hi, first))
            return false;
        last = first;
        if (dash != std::string::npos && (!parse_int(item.substr(dash + 1), lo, hi, last) || last < first))
            return false;
        for (int id = first; id <= last; ++id) {
            if (seen[static_cast<std::size_t>(id - lo)])
                return false;
            seen[static_cast<std::size_t>(id - lo)] = true;
            ids.push_back(id);
        }
    }
    out = ids;
    return true;
}

// Whole numbers joined by commas, each from lo to hi and each once.
inline bool parse_number_list(const std::string& text, int lo, int hi, std::vector<int>& out)
{
    std::vector<int> numbers;
    for (const std::string& item : split_list(text)) {
        int n = 0;
        if (!parse_int(item, lo, hi, n))
            return false;
        for (int before : numbers)
            if (before == n)
                return false;
        numbers.push_back(n);
    }
    out = numbers;
    return true;
}

// Parities joined by commas: "N,E,O", each once.
inline bool parse_parity_list(const std::string& text, std::vector<char>& out)
{
    std::vector<char> parities;
    for (const std::string& item : split_list(text)) {
        char p = 0;
        if (!parse_parity(item, p))
            return false;
        for (char before : parities)
            if (before == p)
                return false;
        parities.push_back(p);
    }
    out = parities;
    return true;
}

} // namespace tools
