#include "tools/meterhost/check/check_table.h"

#include <cstdio>
#include <sstream>

#include "tools/common/line_text.h"

namespace meterhost::check {

namespace {

// Name, result and summary columns: 24 + 7 + 49 = 80.
constexpr int kNameWidth = 24;
constexpr int kResultWidth = 7;
static_assert(kNameWidth + kResultWidth + kSummaryWidth == kTerminalWidth, "a check's line fits the terminal");

// Results that need a look stand out in capitals: "pass", "WARN", "FAIL".
std::string shown_result(Result result)
{
    std::string word = result_word(result);
    if (result != Result::pass)
        for (char& c : word)
            c = static_cast<char>(c - 'a' + 'A');
    return word;
}

std::string cut(const std::string& text, std::size_t width)
{
    return text.size() <= width ? text : text.substr(0, width);
}

std::string row(const std::string& name, const std::string& result, const std::string& values)
{
    char text[kTerminalWidth * 2];
    std::snprintf(text, sizeof text, "%-*s%-*s%s", kNameWidth, cut(name, kNameWidth - 1).c_str(), kResultWidth,
                  result.c_str(), cut(values, kSummaryWidth).c_str());
    std::string line = text;
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line + "\n";
}

// `text` broken at spaces into lines of at most the terminal's width, the
// first led by `lead`, the others indented; a line feed in `text` starts a
// new line (a command to copy stands on a line of its own), and a word too
// long for a line is broken where the line ends.
std::string wrapped(const std::string& lead, const std::string& text)
{
    const std::string indent(4, ' ');
    std::string out;
    std::string line = lead;
    std::istringstream paragraphs(text);
    for (std::string paragraph; std::getline(paragraphs, paragraph);) {
        if (line != lead) {
            out += line + "\n";
            line = indent;
        }
        std::istringstream words(paragraph);
        for (std::string word; words >> word;) {
            if (line != indent && line.size() + 1 + word.size() > kTerminalWidth) {
                out += line + "\n";
                line = indent;
            }
            if (line != indent)
                line += ' ';
            while (line.size() + word.size() > kTerminalWidth) {
                const std::size_t room = kTerminalWidth - line.size();
                out += line + word.substr(0, room) + "\n";
                word.erase(0, room);
                line = indent;
            }
            line += word;
        }
    }
    return out + line + "\n";
}

} // namespace

std::string verdict_line(const std::vector<CheckResult>& checks)
{
    std::size_t count[3] = {0, 0, 0};
    for (const CheckResult& c : checks)
        ++count[static_cast<int>(c.result)];
    const Result worst = verdict(checks);
    std::string line = "verdict: " + shown_result(worst) + " (";
    if (worst == Result::pass)
        return line + std::to_string(count[0]) + " checks passed)\n";
    if (count[2] > 0)
        line += std::to_string(count[2]) + " failed, ";
    if (count[1] > 0)
        line += std::to_string(count[1]) + (count[1] == 1 ? " warning, " : " warnings, ");
    return line + std::to_string(count[0]) + " passed)\n";
}

std::string format_check_table(const std::vector<CheckResult>& checks, const std::string& heading)
{
    // The heading names the line as given: a device or host name from input.
    std::string out = cut(tools::line_text(heading), kTerminalWidth) + "\n";
    out += row("check", "result", "deciding values");
    for (const CheckResult& c : checks)
        out += row(c.name, shown_result(c.result), c.summary);
    bool first = true;
    for (const CheckResult& c : checks)
        if (c.result != Result::pass || !c.message.empty()) {
            if (first)
                out += "\n";
            first = false;
            out += wrapped(shown_result(c.result) + " " + c.name + ":", c.message);
        }
    return out + "\n" + verdict_line(checks);
}

} // namespace meterhost::check
