/*
 * Answers Modbus requests from register banks held in memory, one per slave, which before_round()
 * moves on between rounds either by counting energy or by copying in the next loaded map.
 */
#include "tools/meterhost/run/simulated_meters.h"

#include "sim/modbus_slave.h"
#include "tools/jsonfile/register_file.h"
#include "tools/meterhost/cli/options.h"

namespace meterhost {

SimulatedMeters::SimulatedMeters(const Options& options) : slaves_(options.slaves), live_(options.registers.empty())
{
    for (const std::string& file : options.registers)
        round_maps_.push_back(jsonfile::load_register_file(file));
    // Not live means at least one file was named and loaded, so front() has a map to give.
    banks_.assign(slaves_.size(), live_ ? sim::RegisterBank::live_installation() : round_maps_.front());
}

void SimulatedMeters::before_round(long long round)
{
    if (round <= 1)
        return;
    // With three maps, round 3 takes index 2, and round 4 leaves the banks as they are.
    if (live_)
        for (sim::RegisterBank& bank : banks_)
            bank.advance_energy(1);
    else if (static_cast<std::size_t>(round) <= round_maps_.size())
        banks_.assign(banks_.size(), round_maps_[static_cast<std::size_t>(round) - 1]);
}

std::size_t SimulatedMeters::answer(int slave, const std::uint8_t* pdu, std::size_t length, std::uint8_t* reply)
{
    for (std::size_t k = 0; k < slaves_.size(); ++k)
        if (slaves_[k] == slave)
            return sim::answer_pdu(banks_[k], pdu, length, reply);
    return 0;
}

} // namespace meterhost
