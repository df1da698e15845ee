/*
 * Looks options up by scanning the table from its first row, so the first match wins; headings
 * (null name) are skipped, and the returned pointer refers to the table's own rows, or is null.
 */
#include "tools/common/option_row.h"

namespace tools {

const OptionRow* OptionTable::find_long(const std::string& name) const
{
    for (const OptionRow& row : *this)
        if (row.name != nullptr && name == row.name)
            return &row;
    return nullptr;
}

const OptionRow* OptionTable::find_short(char name) const
{
    for (const OptionRow& row : *this)
        if (row.name != nullptr && row.short_name != 0 && row.short_name == name)
            return &row;
    return nullptr;
}

const OptionRow* OptionTable::find_id(int id) const
{
    for (const OptionRow& row : *this)
        if (row.name != nullptr && row.id == id)
            return &row;
    return nullptr;
}

std::string option_label(const OptionRow& row)
{
    // An empty name marks an option with only a letter. A heading must not come here, as its null
    // name would be read.
    return row.name[0] != '\0' ? std::string("--") + row.name : std::string("-") + row.short_name;
}

} // namespace tools
