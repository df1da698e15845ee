/*
 * Counts reads that start at kRoundStart and, from the second on, overwrites the slave's bank with
 * that round's map.
 */
#include "tools/metersim/round_maps.h"

#include "modbus/pdu.h"
#include "modbus/protocol.h"
#include "sim/round_series.h"

namespace metersim {

void RoundMaps::before(const std::uint8_t* pdu, std::size_t length, sim::RegisterBank& bank)
{
    // The length test precedes any look into the PDU.
    if (series_.size() < 2 || length < 5 || pdu[0] != modbus::kReadHoldingRegisters ||
        modbus::request_address(pdu) != kRoundStart)
        return;
    ++rounds_begun_;
    // Round 1 is answered from the bank as it started.
    if (rounds_begun_ < 2)
        return;
    if (const sim::RegisterBank* map = sim::map_for_round(series_, static_cast<long long>(rounds_begun_)))
        bank = *map;
}

} // namespace metersim
