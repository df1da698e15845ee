#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/register_bank.h"

namespace sim {

// Answers one request PDU the way the meter does: reads of holding registers
// (up to 125), single- and multiple-register writes (stored in the bank and
// echoed), an exception reply to anything else. `reply` has room for
// modbus::kMaxPdu bytes; returns the reply PDU's length.
std::size_t answer_pdu(RegisterBank& bank, const std::uint8_t* pdu, std::size_t length, std::uint8_t* reply);

} // namespace sim
