/*
 * Builds the options part of a usage text in one pass over the table: each shown option becomes a
 * label padded to the help column, followed by its help, whose further lines are indented to
 * match.
 */
#include "tools/common/usage_text.h"

namespace tools {

namespace {

// Where the help of every option starts.
constexpr std::size_t kHelpColumn = 25;

std::string label(const OptionRow& row)
{
    std::string text = "  ";
    // An option with only a letter has an empty name, and then the comma is left out: "  -V"
    // rather than "  -V, ".
    if (row.short_name != 0)
        text += std::string("-") + row.short_name + (row.name[0] != '\0' ? ", " : "");
    if (row.name[0] != '\0')
        text += std::string("--") + row.name;
    if (row.argument == Argument::required)
        text += std::string(" ") + row.value;
    else if (row.argument == Argument::optional)
        text += std::string("[=") + row.value + "]";
    return text;
}

// The help's lines, each after the help column.
std::string help_lines(const std::string& help)
{
    std::string text;
    std::size_t at = 0;
    for (;;) {
        const std::size_t feed = help.find('\n', at);
        text += help.substr(at, feed == std::string::npos ? std::string::npos : feed - at) + "\n";
        if (feed == std::string::npos)
            return text;
        // Only a line feed inside the help leads here, so "a\nb" gives "a", then 25 spaces and
        // "b".
        text += std::string(kHelpColumn, ' ');
        at = feed + 1;
    }
}

} // namespace

std::string option_usage(const OptionTable& table)
{
    std::string text;
    for (const OptionRow& row : table) {
        // Tested before the heading case, as both branches below build a string from help, which
        // must not be null.
        if (row.help == nullptr)
            continue;
        if (row.name == nullptr) {
            text += (text.empty() ? "" : "\n") + std::string(row.help) + "\n";
            continue;
        }
        const std::string head = label(row);
        // "  -V, --version" has 15 characters and gets 10 spaces; a label of 25 or more gets two
        // spaces instead, so the help never touches it.
        text += head.size() < kHelpColumn ? head + std::string(kHelpColumn - head.size(), ' ') : head + "  ";
        text += help_lines(row.help);
    }
    return text;
}

} // namespace tools
