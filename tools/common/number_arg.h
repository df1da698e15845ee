#pragma once

#include <cerrno>
#include <cstdlib>
#include <string>

namespace tools {

// A whole decimal number from lo to hi, nothing before or after it.
inline bool parse_number(const std::string& text, long long lo, long long hi, long long& out)
{
    if (text.empty() || text.size() > 18)
        return false;
    for (std::size_t k = 0; k < text.size(); ++k)
        if (!(text[k] >= '0' && text[k] <= '9') && !(k == 0 && text[k] == '-'))
            return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// The same for a number that fits an int (lo and hi within int's range).
inline bool parse_int(const std::string& text, int lo, int hi, int& out)
{
    long long value = 0;
    if (!parse_number(text, lo, hi, value))
        return false;
    out = static_cast<int>(value);
    return true;
}

// The same for option --NAME; a bad value sets `error` to the one line that
// names the option and its range.
inline bool parse_option_number(const char* name, const std::string& text, long long lo, long long hi,
                                long long& out, std::string& error)
{
    if (parse_number(text, lo, hi, out))
        return true;
    error = std::string("--") + name + " wants a whole number from " + std::to_string(lo) + " to " +
            std::to_string(hi) + ", not \"" + text + "\"";
    return false;
}

inline bool parse_option_int(const char* name, const std::string& text, int lo, int hi, int& out, std::string& error)
{
    long long value = 0;
    if (!parse_option_number(name, text, lo, hi, value, error))
        return false;
    out = static_cast<int>(value);
    return true;
}

// Parity as an option gives it: N, E or O, in either case (e for E).
inline bool parse_parity(const std::string& text, char& out)
{
    if (text.size() != 1)
        return false;
    const char upper = text[0] >= 'a' && text[0] <= 'z' ? static_cast<char>(text[0] - 'a' + 'A') : text[0];
    if (upper != 'N' && upper != 'E' && upper != 'O')
        return false;
    out = upper;
    return true;
}

// --stopbits: 1 or 2.
inline bool parse_stop_bits(const std::string& text, int& out, std::string& error)
{
    if (text == "1" || text == "2") {
        out = text[0] - '0';
        return true;
    }
    error = "--stopbits wants 1 or 2, not \"" + text + "\"";
    return false;
}

} // namespace tools
