#pragma once

#include "tools/common/option_row.h"
#include "tools/meterhost/cli/option_ids.h"

namespace meterhost {

// meterhost's options in the order of its usage text, with its headings.
extern const tools::OptionTable kOptionTable;

} // namespace meterhost
