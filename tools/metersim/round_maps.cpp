#include "tools/metersim/round_maps.h"

#include "modbus/pdu.h"
#include "modbus/protocol.h"

namespace metersim {

void RoundMaps::before(const std::uint8_t* pdu, std::size_t length, sim::RegisterBank& bank)
{
    if (later_.empty() || length < 5 || pdu[0] != modbus::kReadHoldingRegisters ||
        modbus::request_address(pdu) != kRoundStart)
        return;
    ++rounds_begun_;
    if (rounds_begun_ >= 2 && rounds_begun_ - 2 < later_.size())
        bank = later_[rounds_begun_ - 2];
}

} // namespace metersim
