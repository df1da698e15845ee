#pragma once

#include <cctype>
#include <string>

// A table row's name as a parameterised test's name: what is not a letter or
// a digit becomes '_'.
inline std::string row_name(const char* name)
{
    std::string out = name;
    for (char& ch : out)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return out;
}
