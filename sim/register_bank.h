#pragma once

#include <cstdint>
#include <vector>

namespace sim {

// The holding registers of a simulated meter, addressed 0 to 65535; the same
// bank answers the tests' replies, the runner's built-in meter and metersim.
class RegisterBank {
public:
    RegisterBank();

    std::uint16_t get(unsigned address) const;
    void set(unsigned address, std::uint16_t value);
    // A signed 32-bit quantity in two registers, high word first.
    void set_s32(unsigned address, std::int32_t value);
    std::int32_t get_s32(unsigned address) const;
    // `count` registers from `start`; addresses past the end read 0.
    void read(unsigned start, unsigned count, std::uint16_t* out) const;

    // A live three-phase installation: about 230 V and 50 Hz, a few amperes,
    // power factors near 1, PT 1 and CT 1, energy counters well under way.
    static RegisterBank live_installation();
    // Lets the live installation's energy counters grow by one interval.
    void advance_energy(unsigned steps);

    static constexpr unsigned kSize = 65536;

private:
    std::vector<std::uint16_t> regs_;
};

} // namespace sim
