#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hostrun/transport.h"
#include "sim/simulated_bus.h"
#include "tools/meterhost/run/polled_meter.h"

namespace meterhost {

struct Options;

// The run's meters: one per slave of --slave, the data ids counted on from
// --data-id, and with several meters a state subfolder each (made here);
// their devices' calls go through `router`.
// Throws std::runtime_error for a plug-in or a state directory that cannot
// be used.
std::vector<std::unique_ptr<PolledMeter>> make_meters(const Options& options, DeviceRouter& router);

// The line, open: the simulated meters (`simulated`), Modbus TCP or RTU, at
// `device_baud` unless a speed is given; with --trace said on standard
// error. Throws std::runtime_error with the line's message when it cannot be
// opened.
std::unique_ptr<hostrun::Transport> open_line(const Options& options, int device_baud, sim::SimulatedBus& simulated);

// Once every meter's directory is claimed, the line is open and the broker's
// gateway started does a directory change: a run refused before leaves
// every one as it was. Its notes go to standard error.
void open_states(const std::vector<std::unique_ptr<PolledMeter>>& meters);

} // namespace meterhost
