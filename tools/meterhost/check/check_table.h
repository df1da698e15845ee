#pragma once

#include <string>
#include <vector>

#include "tools/meterhost/check/check_result.h"

namespace meterhost::check {

constexpr std::size_t kTerminalWidth = 80;

// The checks for a person at a terminal: `heading`, then one line per check
// (its name, its result, the values that decided it), then what each check
// that did not pass means, then the verdict. No line is wider than
// kTerminalWidth.
std::string format_check_table(const std::vector<CheckResult>& checks, const std::string& heading);

// "verdict: pass (12 checks passed)", "verdict: FAIL (1 failed, 1 warned, 10
// passed)".
std::string verdict_line(const std::vector<CheckResult>& checks);

} // namespace meterhost::check
