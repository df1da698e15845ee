#pragma once

#include <cstddef>
#include <cstdint>

#include "meter/mirnakpx48_data.h"

namespace mirnak {

// One read of the poll chain: `count` holding registers from `first`, stored
// word by word from record byte `offset` on.
struct RegisterBlock {
    std::uint16_t first;
    std::uint16_t count;
    std::uint16_t offset;
};

// The poll chain, in the order the meter is read each round.
constexpr RegisterBlock kRegisterBlocks[] = {
    {141, 2, offsetof(MirnakPX48_Data_t, ratio_regs)},
    {0, 60, offsetof(MirnakPX48_Data_t, energy_regs)},
    {97, 6, offsetof(MirnakPX48_Data_t, phase_regs)},
    {119, 4, offsetof(MirnakPX48_Data_t, line_regs)},
    {135, 6, offsetof(MirnakPX48_Data_t, phase_energy_regs)},
    {356, 24, offsetof(MirnakPX48_Data_t, power_regs)},
    {380, 4, offsetof(MirnakPX48_Data_t, pf_regs)},
};
constexpr std::size_t kBlockCount = sizeof(kRegisterBlocks) / sizeof(kRegisterBlocks[0]);

// Request state of the reply that answers block i is kFirstPollState + i.
constexpr int kFirstPollState = 11;
constexpr int kLastPollState = kFirstPollState + static_cast<int>(kBlockCount) - 1;

// The blocks tile the record between the device id and the time stamp, in
// order and without gaps or overlaps.
constexpr bool blocks_tile_record()
{
    std::size_t at = offsetof(MirnakPX48_Data_t, ratio_regs);
    for (const RegisterBlock& b : kRegisterBlocks) {
        if (b.offset != at || b.count == 0)
            return false;
        at += 2u * b.count;
    }
    return at == offsetof(MirnakPX48_Data_t, timestamp);
}
static_assert(blocks_tile_record(), "register blocks must tile the record");
static_assert(kBlockCount == 7 && kLastPollState == 17, "the chain is seven reads, states 11 to 17");

constexpr unsigned registers_per_round()
{
    unsigned n = 0;
    for (const RegisterBlock& b : kRegisterBlocks)
        n += b.count;
    return n;
}
static_assert(registers_per_round() == 106, "one round reads 106 registers");

} // namespace mirnak
