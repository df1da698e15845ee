#pragma once

#include <memory>
#include <string>

#include "hostrun/transport.h"
#include "tools/meterhost/cli/options.h"

namespace meterhost {

// The TCP or RTU line the options name, opened, the serial line at `baud`
// and `parity` (a scan tries several) and the options' stop bits. Null with
// the failure in one line: "cannot connect to HOST:PORT: reason" or
// "cannot open serial device DEVICE: reason".
std::unique_ptr<hostrun::Transport> open_meter_line(const Options& options, int baud, char parity,
                                                    std::string& failure);

// Opens `line` again (after it failed); false with the failure as above.
bool reopen_meter_line(const Options& options, hostrun::Transport& line, std::string& failure);

// What --trace says before the first frame: the line, and how its
// register numbers count, so that they can be compared with other tools.
std::string line_trace(const hostrun::Transport& line);

} // namespace meterhost
