#pragma once

#include <chrono>

namespace hostrun {

// Bits on the line per character: start bit, 8 data bits, the parity bit when
// there is one, 1 stop bit.
int rtu_bits_per_char(char parity);

// The silence a master keeps between a reply and its next request: 3.5
// character times, rounded up to whole microseconds. Above 19200 baud the
// fixed 1750 us of the serial-line rules applies instead.
std::chrono::microseconds rtu_frame_gap(int baud, char parity);

} // namespace hostrun
