#pragma once

#include <cstddef>
#include <string>

namespace tools {

// Whether an option takes a value: never, always (the next word or after
// "="), or only when written --NAME=VALUE.
enum class Argument { none, required, optional };

// One row of a program's option table: an option, or (with a null `name`) a
// heading of the usage text. The table is the one place an option is
// declared; the parser and the usage text both read it.
struct OptionRow {
    int id;             // the program's own number for the option
    const char* name;   // the long name without "--"; null for a heading
    char short_name;    // 0: none
    Argument argument;
    const char* value;  // the value's placeholder in the usage ("N", "FILE")
    // The option's help, or the heading's text; each "\n" starts a new line
    // at the help column. Null: an option the usage does not show.
    const char* help;
};

// A program's table as the parser and the usage text take it.
struct OptionTable {
    const OptionRow* rows;
    std::size_t size;

    template <std::size_t N>
    constexpr OptionTable(const OptionRow (&table)[N]) : rows(table), size(N) {}

    const OptionRow* begin() const { return rows; }
    const OptionRow* end() const { return rows + size; }
    const OptionRow* find_long(const std::string& name) const;
    const OptionRow* find_short(char name) const;
    const OptionRow* find_id(int id) const;
};

// "--rounds", "-V" (the long name when there is one).
std::string option_label(const OptionRow& row);

} // namespace tools
