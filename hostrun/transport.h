#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "modbus/protocol.h"

namespace hostrun {

// How one request ended, as the runner counts it per read of the chain
// (interrupted: the runner was asked to stop while it waited).
enum class Outcome { reply, timeout, exception, crc_error, bad_reply, line_failed, interrupted };

// One request and what came back for it.
struct Exchange {
    Outcome outcome = Outcome::reply;
    // The reply PDU (function code and data), when there is one.
    std::uint8_t pdu[modbus::kMaxPdu] = {};
    std::size_t pdu_length = 0;
    // The system's or the check's reason, for line failures and bad
    // replies; for a time-out, what came ("nothing came", "5 bytes of a
    // frame came").
    std::string reason;
    // Both frames as they went over the line, for the trace.
    std::vector<std::uint8_t> sent;
    std::vector<std::uint8_t> received;
    // When the request went out (after any silence the line needed).
    std::chrono::steady_clock::time_point sent_at;
};

// The line to the meters: the simulated ones, Modbus TCP or Modbus RTU. The
// master builds request PDUs and checks reply PDUs itself, so a transport only
// frames, sends, receives and times out.
class Transport {
public:
    virtual ~Transport() = default;
    // Opens the line; false with the system's reason when it cannot.
    virtual bool open(std::string& reason) = 0;
    // Sends one request PDU to `slave` (address or unit id) and waits for its
    // reply. Meters that share the line each pass their own.
    virtual void exchange(int slave, const std::uint8_t* pdu, std::size_t length, Exchange& out) = 0;
    // What the line is, for messages: "127.0.0.1:1502", "/dev/ttyUSB0 9600 8N1".
    virtual std::string describe() const = 0;
};

} // namespace hostrun
