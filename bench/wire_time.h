#pragma once

#include "meter/register_map.h"

// The least time the serial line needs for one poll round: every request and
// reply frame of the chain, each followed by the 3.5-character silence that
// ends a Modbus RTU frame. The meter's own turn-around comes on top.
namespace wire_time {

constexpr unsigned kBaud = 9600;
// Start bit, eight data bits, stop bit; the parity bit makes 8E1 eleven.
constexpr unsigned kBits8N1 = 10;
constexpr unsigned kBits8E1 = 11;

// Address, function, start register, count, CRC.
constexpr unsigned kRequestBytes = 8;
// Address, function, byte count, the registers, CRC.
constexpr unsigned reply_bytes(unsigned registers) { return 5 + 2 * registers; }
constexpr double kSilenceCharacters = 3.5;

constexpr unsigned frames_per_round() { return 2 * static_cast<unsigned>(mirnak::kBlockCount); }

constexpr unsigned bytes_per_round()
{
    unsigned bytes = 0;
    for (const mirnak::RegisterBlock& block : mirnak::kRegisterBlocks)
        bytes += kRequestBytes + reply_bytes(block.count);
    return bytes;
}

// Seconds of line time for one round with `bits` per character.
constexpr double round_seconds(unsigned bits)
{
    const double characters = bytes_per_round() + frames_per_round() * kSilenceCharacters;
    return characters * bits / kBaud;
}

static_assert(bytes_per_round() == 7 * 8 + 7 * 5 + 2 * 106, "seven requests and seven replies of 106 registers");

} // namespace wire_time
