#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/register_bank.h"

namespace sim {

// Room for the longest Modbus PDU (function code and data).
constexpr std::size_t kMaxPdu = 253;

// Function codes the simulated meter understands.
constexpr std::uint8_t kReadHolding = 0x03;
constexpr std::uint8_t kWriteSingle = 0x06;
constexpr std::uint8_t kWriteMultiple = 0x10;

// Answers one request PDU the way the meter does: reads of holding registers
// (up to 125), single- and multiple-register writes (stored in the bank and
// echoed), an exception reply to anything else. `reply` has room for kMaxPdu
// bytes; returns the reply PDU's length.
std::size_t answer_pdu(RegisterBank& bank, const std::uint8_t* pdu, std::size_t length, std::uint8_t* reply);

// The CRC of an RTU frame (sent low byte first).
std::uint16_t crc16(const std::uint8_t* data, std::size_t length);

// Big-endian 16-bit field of a frame.
inline std::uint16_t be16(const std::uint8_t* at) { return static_cast<std::uint16_t>((at[0] << 8) | at[1]); }
inline void put_be16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value & 0xFF);
}

} // namespace sim
