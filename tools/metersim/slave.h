#pragma once

#include <chrono>
#include <cstdint>
#include <map>

#include <modbus.h>

#include "sim/register_bank.h"
#include "tools/metersim/faults.h"
#include "tools/metersim/options.h"
#include "tools/metersim/round_maps.h"

namespace metersim {

// The simulated bus: the register bank of each slave id played, the maps
// of later rounds that replace it, and the requests to them over the whole
// run (all connections).
struct Bus {
    std::map<int, sim::RegisterBank> banks;
    std::map<int, RoundMaps> rounds;
    long long requests = 0;
};

// The meters' side of one TCP connection or of the serial line: takes each
// request, answers it from the register bank of the slave it names as the
// simulated meter does (and not at all for an id off the bus), and spoils
// the answer as the faults say.
class Slave {
public:
    using Clock = std::chrono::steady_clock;

    // `peer`: an open descriptor of the host's end of a pty pair whose line
    // setting a request must be sent at to be understood, or -1.
    Slave(modbus_t* ctx, const Settings& settings, Bus& bus, Clock::time_point deadline, int peer = -1)
        : ctx_(ctx), s_(settings), bus_(bus), deadline_(deadline), peer_(peer)
    {
    }

    // Answers requests until the deadline or until the connection closes.
    void serve();

private:
    // The next request frame's length; 0 when none came in a while, -1 when
    // the connection or the line is gone.
    long receive(std::uint8_t* request);
    // False when the connection is to be dropped.
    bool answer(const std::uint8_t* request, int length);
    // Whether the connection has had no request for the idle-close fault's time.
    bool idle_too_long(Clock::time_point last_request) const;
    void reset_connection() const;
    // Whether the host's end of the pty is at this bus's line setting.
    bool peer_matches() const;
    // Whether a request came before the line had been quiet for 3.5
    // characters after the last reply (strict-silence): to meters that time
    // the line it is part of that frame, noise that gets no reply.
    bool within_silence() const;
    void send(const Faults& faults, const std::uint8_t* frame, std::size_t length);

    modbus_t* ctx_;
    const Settings& s_;
    Bus& bus_;
    Clock::time_point deadline_;
    int peer_;
    long long requests_ = 0;
    Clock::time_point replied_at_{};
    OutOfStep out_of_step_;
};

} // namespace metersim
