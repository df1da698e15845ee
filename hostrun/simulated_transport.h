#pragma once

#include "sim/register_bank.h"
#include "hostrun/transport.h"

namespace hostrun {

// The meter simulated inside the process: every request is answered at once
// from a register bank, by the same code that answers for metersim.
class SimulatedTransport : public Transport {
public:
    SimulatedTransport(sim::RegisterBank& bank, int slave) : bank_(bank), slave_(slave) {}

    bool open(std::string&) override { return true; }
    void exchange(const std::uint8_t* pdu, std::size_t length, Exchange& out) override;
    std::string describe() const override { return "the simulated meter"; }

private:
    sim::RegisterBank& bank_;
    int slave_;
};

} // namespace hostrun
