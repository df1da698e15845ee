/*
 * Works out in integer arithmetic how long an RTU line stays silent between frames, from the bits
 * one character takes.
 */
#include "modbus/rtu_silence.h"

namespace modbus {

int rtu_bits_per_character(char parity, int stop_bits)
{
    return 1 + 8 + (parity == 'N' ? 0 : 1) + (stop_bits == 2 ? 2 : 1);
}

std::chrono::microseconds rtu_silence(int baud, char parity, int stop_bits)
{
    if (baud > 19200)
        return std::chrono::microseconds(1750);
    // 3.5 * bits * 1e6 / baud, in integers: 35 * bits * 100000 / baud, rounded up.
    const long long numerator = 35LL * rtu_bits_per_character(parity, stop_bits) * 100000LL;
    // Keeps the division defined for a baud of zero or less.
    const long long b = baud > 0 ? baud : 1;
    // At 9600 baud, 'N' and 1 stop bit: 35000000 / 9600 = 3645.8, so 3646.
    return std::chrono::microseconds((numerator + b - 1) / b);
}

} // namespace modbus
