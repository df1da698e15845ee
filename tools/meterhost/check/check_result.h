#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace meterhost::check {

// How a check ended. The order is the order of severity.
enum class Result { pass, warn, fail };

// "pass", "warn", "fail": the words of the records.
const char* result_word(Result result);

// One number that decided a check, with its unit ("" for a plain number).
struct Figure {
    std::string name;
    double value = 0.0;
    std::string unit;
};

// One check of the installation: what was judged, how it ended, the numbers
// that decided it, a short line of them for the terminal (ASCII, at most
// kSummaryWidth characters) and, when it did not pass, what it means and what
// to do.
struct CheckResult {
    CheckResult() = default;
    explicit CheckResult(std::string check_name) : name(std::move(check_name)) {}

    std::string name;
    Result result = Result::pass;
    std::vector<Figure> numbers;
    std::string summary;
    std::string message;
};

constexpr std::size_t kSummaryWidth = 49;

// The worst result of all checks; pass for none.
Result verdict(const std::vector<CheckResult>& checks);

} // namespace meterhost::check
