#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace meterhost {

// Registers first to last, both included.
struct RegisterRange {
    int first = 0;
    int last = 0;
};

// "ADDR[-ADDR],...", decimal, 0 to 65535; false with a one-line reason.
bool parse_register_ranges(const std::string& text, std::vector<RegisterRange>& out, std::string& error);

// The first of `count` registers from `address` on that no range covers, or
// -1 when all are covered.
int first_not_writable(const std::vector<RegisterRange>& writable, int address, std::size_t count);

} // namespace meterhost
