#include "device/c_real_text.h"

#include <cstdio>

namespace c_real_text {

namespace {

// What printf's %g writes of its own: digits, sign, exponent and the letters
// of "inf" and "nan". Anything else is the locale's decimal point.
bool is_own_character(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-';
}

} // namespace

std::size_t write(double value, int significant, char* out)
{
    char text[kRoom];
    const int n = std::snprintf(text, sizeof text, "%.*g", significant, value);
    const std::size_t length = n < 0 ? 0 : (static_cast<std::size_t>(n) < sizeof text ? static_cast<std::size_t>(n) : sizeof text - 1);
    // The point, one byte or several, becomes one '.'.
    std::size_t written = 0;
    for (std::size_t k = 0; k < length; ++k) {
        if (is_own_character(text[k]))
            out[written++] = text[k];
        else if (k == 0 || is_own_character(text[k - 1]))
            out[written++] = '.';
    }
    return written;
}

} // namespace c_real_text
