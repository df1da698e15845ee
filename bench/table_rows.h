#pragma once

#include <string>

// The benchmark programs print their figures as rows "key|measure|value";
// scripts/bench.sh joins the rows of all programs and targets by key into one
// table.
namespace table_rows {

// Sends the rows to the file at `path` instead of standard output.
bool print_to(const char* path);
void print(const std::string& key, const std::string& measure, const std::string& value);

// "3 allocations, 96 B" for `allocations` and `bytes` per event.
std::string allocations(double allocations, double bytes);
// "9876 B (9.6 KiB)".
std::string bytes(double bytes);
// "1.23 µs" and the like, from nanoseconds.
std::string duration(double nanoseconds);

} // namespace table_rows
