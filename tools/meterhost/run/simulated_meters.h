#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/register_bank.h"

namespace meterhost {

struct Options;

// The meters simulated inside the process: one register bank per slave of
// --slave, and the maps of --registers that round N takes them from.
class SimulatedMeters {
public:
    // Reads the register files; throws std::runtime_error for one that
    // cannot be used.
    explicit SimulatedMeters(const Options& options);

    // The built-in installation counts its energy on each round; a series of
    // maps is read round by round, the last one from there on.
    void before_round(long long round);

    // The simulated line: each slave of --slave answers from its own bank;
    // any other address gets no reply.
    std::size_t answer(int slave, const std::uint8_t* pdu, std::size_t length, std::uint8_t* reply);

private:
    std::vector<int> slaves_;
    bool live_ = false;
    std::vector<sim::RegisterBank> banks_;
    std::vector<sim::RegisterBank> round_maps_;
};

} // namespace meterhost
