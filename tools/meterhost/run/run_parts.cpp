/*
 * Turns the parsed options into what a run polls with: the meters, the line they share and their
 * opened states. A refusal in make_meters or open_line leaves as std::runtime_error carrying the
 * reason, so the caller gets either a usable result or a message. What open_states collects is
 * passed to note() instead.
 */
#include "tools/meterhost/run/run_parts.h"

#include <cstdio>
#include <stdexcept>

#include "hostrun/in_process_transport.h"
#include "hostrun/state_dir.h"
#include "tools/meterhost/cli/note.h"
#include "tools/meterhost/cli/options.h"
#include "tools/meterhost/run/meter_line.h"

namespace meterhost {

namespace {

// Meter `k` of the line: the k-th slave of --slave, the data ids counted on
// from --data-id, and with several meters a state subfolder of its own.
MeterSettings meter_settings(const Options& o, std::size_t k)
{
    MeterSettings s;
    s.plugin = o.plugin;
    s.slave = o.slaves[k];
    // Follows the position in the list, not the slave id: a data id of 10 with slaves 3 and 7
    // gives 10 and 11.
    s.data_id = o.data_id + static_cast<unsigned>(k);
    s.timeout_ms = o.timeout_ms;
    s.retries = o.retries;
    // With "st" and slaves 3 and 7 the folders are "st/3" and "st/7"; a single slave uses "st"
    // itself. An empty directory stays empty, since adding the slave would turn it into "/3".
    s.state_dir = o.state_dir.empty() || o.slaves.size() == 1 ? o.state_dir
                                                                : o.state_dir + "/" + std::to_string(s.slave);
    s.trace = o.trace;
    return s;
}

} // namespace

std::vector<std::unique_ptr<PolledMeter>> make_meters(const Options& options, DeviceRouter& router)
{
    std::string reason;
    // The same condition as in meter_settings, so the parent is made exactly when subfolders will
    // be used; change both together.
    if (!options.state_dir.empty() && options.slaves.size() > 1 &&
        !hostrun::make_state_parent(options.state_dir, reason))
        throw std::runtime_error(reason);
    std::vector<std::unique_ptr<PolledMeter>> meters;
    for (std::size_t k = 0; k < options.slaves.size(); ++k)
        meters.push_back(std::make_unique<PolledMeter>(meter_settings(options, k), router));
    return meters;
}

std::unique_ptr<hostrun::Transport> open_line(const Options& o, int device_baud, sim::SimulatedBus& simulated)
{
    std::unique_ptr<hostrun::Transport> line;
    if (o.line == Line::simulate) {
        // The lambda keeps a reference to `simulated`, so the bus must outlive the returned
        // transport.
        line = std::make_unique<hostrun::InProcessTransport>(
            [&simulated](int slave, const std::uint8_t* pdu, std::size_t length, std::uint8_t* reply) {
                return simulated.answer(slave, pdu, length, reply);
            });
    } else {
        std::string failure;
        // A speed above 0 in the options wins; with 0 and a device speed of 9600 the line opens at
        // 9600.
        line = open_meter_line(o, o.baud > 0 ? o.baud : device_baud, o.parity, failure);
        if (line == nullptr)
            throw std::runtime_error(failure);
    }
    if (o.trace)
        std::fputs(line_trace(*line).c_str(), stderr);
    return line;
}

void open_states(const std::vector<std::unique_ptr<PolledMeter>>& meters)
{
    for (const std::unique_ptr<PolledMeter>& meter : meters) {
        // A new list for each meter, so that no note is said twice.
        std::vector<std::string> notes;
        meter->open_state(notes);
        for (const std::string& n : notes)
            note(n);
    }
}

} // namespace meterhost
