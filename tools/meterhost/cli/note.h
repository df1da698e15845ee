#pragma once

#include <cstdio>
#include <string>

namespace meterhost {

// One line of meterhost's own on standard error.
inline void note(const std::string& line) { std::fprintf(stderr, "meterhost: %s\n", line.c_str()); }

} // namespace meterhost
