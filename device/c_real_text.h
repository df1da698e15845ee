#pragma once

#include <cstddef>

// A double written by printf's "%.*g" with the decimal point always '.': the
// text the "C" locale gives, whatever locale the host process has set. Stays
// within the C library's long-standing printf, so the plug-in asks nothing
// of the controller's C++ run time for it, and allocates nothing.
namespace c_real_text {

// Room for any "%.17g" text, a sign, an exponent of three digits and a
// decimal point of several bytes (as some locales write it) included.
constexpr std::size_t kRoom = 40;

// Writes "%.<significant>g" of `value` (1 <= significant <= 17) to `out`,
// which has room for kRoom characters, and returns its length.
std::size_t write(double value, int significant, char* out);

} // namespace c_real_text
