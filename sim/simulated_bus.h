#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/register_bank.h"

namespace sim {

// Simulated meters on one line, each with a bank of its own: a request to a
// slave address is answered from that slave's bank alone, a request to any
// other address gets no reply. Round by round a meter either counts its
// energy on (the live installation) or takes its registers from a series of
// maps: round N from the N-th map, every later round from the last.
class SimulatedBus {
public:
    SimulatedBus() = default;
    // `maps[k]` is the series of slave `slaves[k]`; an empty series is the
    // live installation.
    SimulatedBus(const std::vector<int>& slaves, const std::vector<std::vector<RegisterBank>>& maps);

    // The reply PDU's length (0: no reply). `reply` has room for
    // modbus::kMaxPdu bytes.
    std::size_t answer(int slave, const std::uint8_t* pdu, std::size_t length, std::uint8_t* reply);
    // Before round `round` (from 1) is polled.
    void start_round(long long round);

private:
    struct Meter {
        int slave;
        RegisterBank bank;
        std::vector<RegisterBank> maps;
    };
    std::vector<Meter> meters_;
};

} // namespace sim
