#pragma once

#include <string>
#include <vector>

#include <json/value.h>

#include "tools/meterhost/check/check_result.h"
#include "tools/meterhost/run/line_figures.h"

namespace meterhost::check {

// What the commissioning check judges: the device's value objects (code 801,
// keyed by the device's keys) of the rounds that completed, oldest first; the
// line as the run saw it; and what the technician told about the site.
struct CheckInput {
    std::vector<Json::Value> rounds;
    LineFigures line;
    bool exporting = false; // --export: the site feeds the grid
    int expect_pt = 0;      // --expect-pt; 0: not given
    int expect_ct = 0;      // --expect-ct; 0: not given
    // How the technician reaches this meter, for the --write hint:
    // "meterhost --rtu /dev/ttyUSB0 --slave 3".
    std::string write_command = "meterhost";
};

// Judges the installation from the last round and the rounds against each
// other, and the line from its figures. One result per check, always in the
// same order; without a completed round (or with values the device did not
// give) the values cannot be judged, and a "values" check fails instead.
std::vector<CheckResult> run_checks(const CheckInput& input);

} // namespace meterhost::check
