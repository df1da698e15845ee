#include "sim/register_bank.h"

namespace sim {

RegisterBank::RegisterBank() : regs_(kSize, 0) {}

std::uint16_t RegisterBank::get(unsigned address) const { return address < kSize ? regs_[address] : 0; }

void RegisterBank::set(unsigned address, std::uint16_t value)
{
    if (address < kSize)
        regs_[address] = value;
}

void RegisterBank::set_s32(unsigned address, std::int32_t value)
{
    const auto bits = static_cast<std::uint32_t>(value);
    set(address, static_cast<std::uint16_t>(bits >> 16));
    set(address + 1, static_cast<std::uint16_t>(bits & 0xFFFF));
}

std::int32_t RegisterBank::get_s32(unsigned address) const
{
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(get(address)) << 16) | get(address + 1));
}

void RegisterBank::read(unsigned start, unsigned count, std::uint16_t* out) const
{
    for (unsigned k = 0; k < count; ++k)
        out[k] = get(start + k);
}

RegisterBank RegisterBank::live_installation()
{
    RegisterBank bank;
    bank.set(141, 1); // PT
    bank.set(142, 1); // CT
    // Energies in 0.01 kWh (kvarh): totals, then the four tariffs, six groups.
    const std::int32_t group_totals[6] = {1234567, 1200000, 34567, 456789, 440000, 16789};
    for (unsigned g = 0; g < 6; ++g) {
        const std::int32_t total = group_totals[g];
        const std::int32_t tariff[4] = {total / 10, total * 3 / 10, total * 4 / 10, 0};
        const std::int32_t valley = total - tariff[0] - tariff[1] - tariff[2];
        bank.set_s32(10 * g, total);
        bank.set_s32(10 * g + 2, tariff[0]);
        bank.set_s32(10 * g + 4, tariff[1]);
        bank.set_s32(10 * g + 6, tariff[2]);
        bank.set_s32(10 * g + 8, valley);
    }
    // Phase voltages in 0.1 V, currents in 0.1 A (the meter scales both by PT).
    const std::uint16_t phase[6] = {2302, 2298, 2311, 52, 48, 61};
    for (unsigned k = 0; k < 6; ++k)
        bank.set(97 + k, phase[k]);
    // Frequency in 0.01 Hz, line voltages in 0.1 V.
    const std::uint16_t line[4] = {4999, 3985, 3992, 3990};
    for (unsigned k = 0; k < 4; ++k)
        bank.set(119 + k, line[k]);
    bank.set_s32(135, 400100);
    bank.set_s32(137, 399800);
    bank.set_s32(139, 400100);
    // Powers in W, var and VA.
    const std::int32_t powers[12] = {1185, 1093, 1402, 3680, 120, 95, 160, 375, 1197, 1103, 1410, 3710};
    for (unsigned k = 0; k < 12; ++k)
        bank.set_s32(356 + 2 * k, powers[k]);
    // Power factors in 0.001.
    const std::uint16_t pf[4] = {990, 991, 994, 992};
    for (unsigned k = 0; k < 4; ++k)
        bank.set(380 + k, pf[k]);
    return bank;
}

void RegisterBank::advance_energy(unsigned steps)
{
    // Forward active energy grows with the load; combined follows it.
    for (unsigned address : {0u, 10u}) {
        set_s32(address, get_s32(address) + static_cast<std::int32_t>(steps));
        set_s32(address + 8, get_s32(address + 8) + static_cast<std::int32_t>(steps));
    }
    for (unsigned address : {135u, 137u, 139u})
        set_s32(address, get_s32(address) + static_cast<std::int32_t>(steps));
}

} // namespace sim
