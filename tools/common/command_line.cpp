/*
 * Turns the words of a command line and the lines of an options file into GivenOption entries,
 * each tied to its row in the option table. Both readers use find_option to split name from value,
 * then value_fits to check that a value is there or absent as the row demands. A separate value is
 * the next word on a command line, but the rest of the line in a file. The first bad word or line
 * ends the reading with its reason in error. command_line_wins merges the two lists afterwards;
 * what a value means is not judged here.
 */
#include "tools/common/command_line.h"

#include <algorithm>

namespace tools {

namespace {

// A word that is an option itself, so not the value of the one before it.
bool looks_like_option(const std::string& word)
{
    // A bare "--" and single-dash words such as "-5" do not count, so they can still be taken as
    // values.
    return word.size() > 2 && word.compare(0, 2, "--") == 0;
}

// The option of "--NAME", "--NAME=VALUE" or "-X", and the value after "=";
// null with the error for an unknown one.
const OptionRow* find_option(const std::string& word, const OptionTable& table, std::string& value,
                              bool& has_value, std::string& error)
{
    has_value = false;
    // Needs a word of at least two characters, which both callers make sure of first.
    if (word[1] != '-') {
        // Short options stand alone: "-V", never "-Vh".
        if (const OptionRow* row = word.size() == 2 ? table.find_short(word[1]) : nullptr)
            return row;
        error = "unknown option: " + word.substr(0, word.find('='));
        return nullptr;
    }
    const std::size_t eq = word.find('=');
    // For "--rounds=5" the "=" is at 8, so the name is the 6 characters from 2: "rounds".
    const std::string name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const OptionRow* row = table.find_long(name);
    if (row == nullptr || name.empty()) {
        error = "unknown option: --" + name;
        return nullptr;
    }
    if (eq != std::string::npos) {
        // "--NAME=" gives an empty value that still counts as given, hence has_value beside value.
        value = word.substr(eq + 1);
        has_value = true;
    }
    return row;
}

// Whether the option has the value it needs (or none it cannot take).
bool value_fits(const GivenOption& given, std::string& error)
{
    if (given.row->argument == Argument::required && !given.has_value)
        error = option_label(*given.row) + " needs a value";
    else if (given.row->argument == Argument::none && given.has_value)
        error = option_label(*given.row) + " takes no value";
    else
        return true;
    return false;
}

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// One line of an options file: "--NAME", "--NAME VALUE" or "--NAME=VALUE".
bool read_line(const std::string& line, const OptionTable& table, GivenOption& given, std::string& error)
{
    if (line.compare(0, 2, "--") != 0) {
        error = "not an option: a line holds --NAME or --NAME VALUE";
        return false;
    }
    const std::size_t gap = line.find_first_of(" \t");
    const std::string word = line.substr(0, gap);
    given.row = find_option(word, table, given.value, given.has_value, error);
    if (given.row == nullptr)
        return false;
    // The caller has trimmed the line, so text follows the gap. It becomes the value even for an
    // option that takes none, which value_fits then refuses.
    if (gap != std::string::npos && !given.has_value) {
        given.value = trimmed(line.substr(gap));
        given.has_value = true;
    } else if (gap != std::string::npos) {
        // "--NAME=VALUE WITH SPACES": the rest belongs to the value.
        given.value += line.substr(gap);
    }
    return value_fits(given, error);
}

} // namespace

std::string GivenOption::located(const std::string& message) const
{
    return where.empty() ? message : where + ": " + message;
}

bool read_command_line(int argc, char** argv, const OptionTable& table, std::vector<GivenOption>& out,
                       std::string& error)
{
    for (int k = 1; k < argc; ++k) {
        const std::string word = argv[k];
        if (word.size() < 2 || word[0] != '-' || word == "--") {
            error = "unexpected argument \"" + (word == "--" && k + 1 < argc ? argv[k + 1] : word) + "\"";
            return false;
        }
        GivenOption given;
        given.row = find_option(word, table, given.value, given.has_value, error);
        if (given.row == nullptr)
            return false;
        // Only an option that requires a value takes the next word; moving k past it keeps the
        // loop from reading it as an option.
        if (given.row->argument == Argument::required && !given.has_value && k + 1 < argc &&
            !looks_like_option(argv[k + 1])) {
            given.value = argv[++k];
            given.has_value = true;
        }
        if (!value_fits(given, error))
            return false;
        out.push_back(given);
    }
    return true;
}

bool read_options_text(const std::string& path, const std::string& text, const OptionTable& table,
                       std::vector<GivenOption>& out, std::string& error)
{
    std::size_t at = 0;
    for (int number = 1; at < text.size(); ++number) {
        // A last line without a line feed ends at the text's size; at then lands one past it,
        // which stops the loop.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = trimmed(text.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        GivenOption given;
        // Set before read_line so that a failure can be located; number counts blank and comment
        // lines too.
        given.where = path + ":" + std::to_string(number);
        if (!read_line(line, table, given, error)) {
            error = given.located(error);
            return false;
        }
        out.push_back(given);
    }
    return true;
}

std::vector<GivenOption> command_line_wins(const std::vector<GivenOption>& file,
                                           const std::vector<GivenOption>& command, int (*slot)(int id))
{
    std::vector<GivenOption> all;
    for (const GivenOption& f : file) {
        // If the file has two options of one slot and one of another, a command-line option of the
        // first slot drops both and keeps the third.
        const bool overridden = std::any_of(command.begin(), command.end(), [&](const GivenOption& c) {
            return slot(c.id()) == slot(f.id());
        });
        if (!overridden)
            all.push_back(f);
    }
    all.insert(all.end(), command.begin(), command.end());
    return all;
}

} // namespace tools
