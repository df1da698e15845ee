#pragma once

#include <chrono>

namespace modbus {

// Bits on a serial line per character: start bit, 8 data bits, the parity
// bit when there is one ('E' or 'O'; 'N' has none), 1 or 2 stop bits.
int rtu_bits_per_character(char parity, int stop_bits = 1);

// The silence that ends an RTU frame, which a master keeps between a reply
// and its next request: 3.5 character times, rounded up to whole
// microseconds. Above 19200 baud a fixed 1750 us applies instead.
std::chrono::microseconds rtu_silence(int baud, char parity, int stop_bits = 1);

} // namespace modbus
