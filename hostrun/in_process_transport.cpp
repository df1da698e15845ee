#include "hostrun/in_process_transport.h"

namespace hostrun {

void InProcessTransport::exchange(int slave, const std::uint8_t* pdu, std::size_t length, Exchange& out)
{
    // Frames are shown as slave address and PDU, the part every line carries.
    const auto address = static_cast<std::uint8_t>(slave);
    out.sent_at = std::chrono::steady_clock::now();
    out.sent.assign(1, address);
    out.sent.insert(out.sent.end(), pdu, pdu + length);
    out.reason.clear();
    out.pdu_length = answer_(slave, pdu, length, out.pdu);
    out.received.clear();
    if (out.pdu_length == 0) {
        out.outcome = Outcome::timeout;
        return;
    }
    out.outcome = Outcome::reply;
    out.received.assign(1, address);
    out.received.insert(out.received.end(), out.pdu, out.pdu + out.pdu_length);
}

} // namespace hostrun
