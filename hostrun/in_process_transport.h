#pragma once

#include <functional>
#include <utility>

#include "hostrun/transport.h"

namespace hostrun {

// Meters inside the process: every request PDU is handed to `answer` with the
// slave it goes to; `answer` writes the reply PDU (room for modbus::kMaxPdu
// bytes) and returns its length, 0 for a slave that is not there (no reply).
// The runner's built-in simulated meters are these.
class InProcessTransport : public Transport {
public:
    using Answer =
        std::function<std::size_t(int slave, const std::uint8_t* pdu, std::size_t length, std::uint8_t* reply)>;

    explicit InProcessTransport(Answer answer) : answer_(std::move(answer)) {}

    bool open(std::string&) override { return true; }
    void exchange(int slave, const std::uint8_t* pdu, std::size_t length, Exchange& out) override;
    std::string describe() const override { return "the simulated meter"; }

private:
    Answer answer_;
};

} // namespace hostrun
