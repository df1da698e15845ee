#pragma once

#include <cstdio>
#include <string>

#include "tools/common/line_text.h"

namespace meterhost {

// One line of meterhost's own on standard error. What it names from input (a
// host, a device, a file, an argument) is written with the log lines'
// escaping, so that the line stays one line.
inline void note(const std::string& line)
{
    std::fprintf(stderr, "meterhost: %s\n", tools::line_text(line).c_str());
}

} // namespace meterhost
