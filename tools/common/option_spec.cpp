/*
 * Finds a row by long name, letter or id in one pass over the table, passing over rows with a null
 * name; the result points into the table itself, and null means no match.
 */
#include "tools/common/option_spec.h"

namespace tools {

const OptionSpec* OptionTable::find_long(const std::string& name) const
{
    for (const OptionSpec& row : *this)
        if (row.name != nullptr && name == row.name)
            return &row;
    return nullptr;
}

const OptionSpec* OptionTable::find_short(char name) const
{
    // A short_name of 0 means no letter, so looking up the NUL character finds nothing.
    for (const OptionSpec& row : *this)
        if (row.name != nullptr && row.short_name != 0 && row.short_name == name)
            return &row;
    return nullptr;
}

const OptionSpec* OptionTable::find_id(int id) const
{
    for (const OptionSpec& row : *this)
        if (row.name != nullptr && row.id == id)
            return &row;
    return nullptr;
}

std::string option_label(const OptionSpec& spec)
{
    return spec.name[0] != '\0' ? std::string("--") + spec.name : std::string("-") + spec.short_name;
}

} // namespace tools
