#include "hostrun/in_process_transport.h"

namespace hostrun {

void InProcessTransport::exchange(const std::uint8_t* pdu, std::size_t length, Exchange& out)
{
    // Frames are shown as slave address and PDU, the part every line carries.
    const auto slave = static_cast<std::uint8_t>(slave_);
    out.sent_at = std::chrono::steady_clock::now();
    out.sent.assign(1, slave);
    out.sent.insert(out.sent.end(), pdu, pdu + length);
    out.pdu_length = answer_(pdu, length, out.pdu);
    out.outcome = Outcome::reply;
    out.received.assign(1, slave);
    out.received.insert(out.received.end(), out.pdu, out.pdu + out.pdu_length);
}

} // namespace hostrun
