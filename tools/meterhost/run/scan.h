#pragma once

#include "tools/meterhost/cli/options.h"

namespace meterhost {

// Finds the meters on a line whose settings are not known: a read of the
// ratios (141,2) at every combination of line setting and slave id the
// options list (RTU: each speed with each parity; TCP: the unit ids), each
// with the scan's short time-out. Each meter that answers is printed on
// standard output with its line setting, slave id, PT and CT. Returns the
// exit status: 0 when at least one meter answered, 1 when none did or the
// line failed, 130 when a signal ended the scan.
int run_scan(const Options& options);

} // namespace meterhost
