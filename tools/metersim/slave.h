#pragma once

#include <chrono>
#include <cstdint>

#include <modbus.h>

#include "sim/register_bank.h"
#include "tools/metersim/options.h"

namespace metersim {

// The meter's side of one TCP connection or of the serial line: takes each
// request libmodbus receives, answers it from the register bank as the
// simulated meter does, and spoils the answer as the faults say.
class Slave {
public:
    using Clock = std::chrono::steady_clock;

    Slave(modbus_t* ctx, const Settings& settings, sim::RegisterBank& bank, Clock::time_point deadline)
        : ctx_(ctx), s_(settings), bank_(bank), deadline_(deadline)
    {
    }

    // Answers requests until the deadline or until the connection closes.
    void serve();

private:
    // False when the connection is to be dropped.
    bool answer(const std::uint8_t* request, int length);
    void send(const std::uint8_t* frame, std::size_t length);

    modbus_t* ctx_;
    const Settings& s_;
    sim::RegisterBank& bank_;
    Clock::time_point deadline_;
    long long requests_ = 0;
};

} // namespace metersim
