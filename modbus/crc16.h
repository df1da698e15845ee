#pragma once

#include <cstddef>
#include <cstdint>

namespace modbus {

// The CRC that ends an RTU frame (polynomial 0xA001 reflected, start 0xFFFF),
// over the address and the PDU. The frame carries it low byte first.
std::uint16_t crc16(const std::uint8_t* data, std::size_t length);

} // namespace modbus
