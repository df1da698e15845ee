/*
 * Keeps a register bank per simulated meter, routes requests to it by slave address and moves it
 * on between rounds. start_round has to precede the round's requests, because answer uses the bank
 * as it stands.
 */
#include "sim/simulated_bus.h"

#include "sim/modbus_slave.h"
#include "sim/round_series.h"

namespace sim {

SimulatedBus::SimulatedBus(const std::vector<int>& slaves, const std::vector<std::vector<RegisterBank>>& maps)
{
    for (std::size_t k = 0; k < slaves.size(); ++k) {
        // The conditional yields a temporary, which this reference keeps alive until the pass
        // ends.
        const std::vector<RegisterBank>& own = k < maps.size() ? maps[k] : std::vector<RegisterBank>();
        meters_.push_back({slaves[k], own.empty() ? RegisterBank::live_installation() : own.front(), own});
    }
}

std::size_t SimulatedBus::answer(int slave, const std::uint8_t* pdu, std::size_t length, std::uint8_t* reply)
{
    for (Meter& meter : meters_)
        if (meter.slave == slave)
            return answer_pdu(meter.bank, pdu, length, reply);
    return 0;
}

void SimulatedBus::start_round(long long round)
{
    // Round 1 is served from what the constructor loaded.
    if (round <= 1)
        return;
    for (Meter& meter : meters_) {
        // With two maps, round 2 loads the second; from round 3 on the lookup gives null and the
        // bank stays as it is.
        if (meter.maps.empty())
            meter.bank.advance_energy(1);
        else if (const RegisterBank* map = map_for_round(meter.maps, round))
            meter.bank = *map;
    }
}

} // namespace sim
