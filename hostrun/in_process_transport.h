#pragma once

#include <functional>
#include <utility>

#include "hostrun/transport.h"

namespace hostrun {

// A meter inside the process: every request PDU is handed to `answer`, which
// writes the reply PDU (room for modbus::kMaxPdu bytes) and returns its
// length. The runner's built-in simulated meter is one.
class InProcessTransport : public Transport {
public:
    using Answer = std::function<std::size_t(const std::uint8_t* pdu, std::size_t length, std::uint8_t* reply)>;

    InProcessTransport(Answer answer, int slave) : answer_(std::move(answer)), slave_(slave) {}

    bool open(std::string&) override { return true; }
    void exchange(const std::uint8_t* pdu, std::size_t length, Exchange& out) override;
    std::string describe() const override { return "the simulated meter"; }

private:
    Answer answer_;
    int slave_;
};

} // namespace hostrun
