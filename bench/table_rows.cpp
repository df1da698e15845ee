/*
 * Formats figures as text and writes them as rows to stdout. The formatting functions return a
 * finished cell, scaled to a readable unit for sizes and times, and print joins key, measure and
 * cell with bars. Redirecting replaces stdout itself, so print_to has to run before the first row
 * meant for the file.
 */
#include "bench/table_rows.h"

#include <cmath>
#include <cstdio>

namespace table_rows {

namespace {

// Whole numbers without decimals, anything else with one.
std::string amount(double value)
{
    // The tolerance absorbs rounding left by a division: 2.9999999999 prints as 3, while 2.5 stays
    // 2.5.
    char text[32];
    if (std::fabs(value - std::round(value)) < 1e-9)
        std::snprintf(text, sizeof text, "%.0f", value);
    else
        std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

} // namespace

bool print_to(const char* path) { return std::freopen(path, "w", stdout) != nullptr; }

void print(const std::string& key, const std::string& measure, const std::string& value)
{
    std::printf("%s|%s|%s\n", key.c_str(), measure.c_str(), value.c_str());
    std::fflush(stdout);
}

std::string allocations(double allocations, double bytes)
{
    return amount(allocations) + (allocations == 1.0 ? " allocation, " : " allocations, ") + amount(bytes) + " B";
}

std::string bytes(double bytes)
{
    // The magnitude picks the unit, so a negative difference is scaled too: -2048 gives "-2048 B
    // (-2.0 KiB)".
    char text[64];
    if (std::fabs(bytes) >= 1024.0 * 1024.0)
        std::snprintf(text, sizeof text, "%.0f B (%.2f MiB)", bytes, bytes / (1024.0 * 1024.0));
    else if (std::fabs(bytes) >= 1024.0)
        std::snprintf(text, sizeof text, "%.0f B (%.1f KiB)", bytes, bytes / 1024.0);
    else
        return amount(bytes) + " B";
    return text;
}

std::string duration(double nanoseconds)
{
    char text[32];
    if (nanoseconds >= 1e6)
        std::snprintf(text, sizeof text, "%.3g ms", nanoseconds / 1e6);
    else if (nanoseconds >= 1e3)
        std::snprintf(text, sizeof text, "%.3g µs", nanoseconds / 1e3);
    else
        std::snprintf(text, sizeof text, "%.3g ns", nanoseconds);
    return text;
}

} // namespace table_rows
