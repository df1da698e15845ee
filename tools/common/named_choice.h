#pragma once

#include <cstddef>
#include <string>

namespace tools {

// One of the few names an option takes, and what it stands for.
template <typename T>
struct NamedChoice {
    const char* name;
    T value;
};

// The value of the name `arg` among `choices`; false, with `error` naming
// every name the option takes ("--format wants json, table or csv, not
// \"xml\""), for any other.
template <typename T, std::size_t N>
bool parse_choice(const char* option, const std::string& arg, const NamedChoice<T> (&choices)[N], T& out,
                  std::string& error)
{
    for (const NamedChoice<T>& c : choices)
        if (arg == c.name) {
            out = c.value;
            return true;
        }
    std::string names;
    for (std::size_t k = 0; k < N; ++k)
        names += std::string(k == 0 ? "" : k + 1 == N ? " or " : ", ") + choices[k].name;
    error = std::string(option) + " wants " + names + ", not \"" + arg + "\"";
    return false;
}

} // namespace tools
