#pragma once

#include <string>

#include "tools/common/option_row.h"

namespace tools {

// The options part of a usage text, from the table in its order: each
// heading after a blank line (but the first), each option as
// "  -X, --NAME VALUE" with its help from column 26 on (or two spaces
// after a longer label), the help's further lines at that column too.
std::string option_usage(const OptionTable& table);

} // namespace tools
