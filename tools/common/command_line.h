#pragma once

#include <string>
#include <vector>

#include "tools/common/option_row.h"

namespace tools {

// One option as a person gave it, with where: the command line, or a line
// of an options file.
struct GivenOption {
    const OptionRow* row = nullptr;
    std::string value;      // empty when none was given
    bool has_value = false;
    std::string where;      // "" on the command line, "FILE:LINE" in a file

    int id() const { return row->id; }
    // `message` as an error line: after "FILE:LINE: " for a file's option.
    std::string located(const std::string& message) const;
};

// The words after the program's name, against `table`: --NAME, --NAME VALUE,
// --NAME=VALUE, -X and -X VALUE. False with one line for an unknown option
// (named without the value after its "=", which may be a password), a value
// that is missing ("--rounds needs a value": no word follows, or the next
// one is an option), a value given to an option that takes none, or a word
// that is no option.
bool read_command_line(int argc, char** argv, const OptionTable& table, std::vector<GivenOption>& out,
                       std::string& error);

// An options file's text: one option per line as on the command line
// (--NAME, --NAME VALUE or --NAME=VALUE; the value is the rest of the line,
// spaces inside it kept), blank lines and lines starting with "#" skipped.
// False with "FILE:LINE: reason".
bool read_options_text(const std::string& path, const std::string& text, const OptionTable& table,
                       std::vector<GivenOption>& out, std::string& error);

// The options of a file followed by those of the command line; an option
// given on the command line drops the file's options of the same slot, so
// that the command line wins also for options that may be given again.
// `slot` maps an option's id to its slot (options that choose one thing
// together, such as the line, share one).
std::vector<GivenOption> command_line_wins(const std::vector<GivenOption>& file,
                                           const std::vector<GivenOption>& command, int (*slot)(int id));

} // namespace tools
