/*
 * Builds the transport the options choose and opens it. First opening and reopening share one
 * path, so both fail with the same wording. The trace preamble on how registers are counted is
 * also put together here.
 */
#include "tools/meterhost/run/meter_line.h"

#include "hostrun/rtu_transport.h"
#include "hostrun/tcp_transport.h"
#include "tools/common/host_port.h"

namespace meterhost {

std::unique_ptr<hostrun::Transport> open_meter_line(const Options& o, int baud, char parity, std::string& failure)
{
    std::unique_ptr<hostrun::Transport> line =
        o.line == Line::tcp ? hostrun::make_tcp_transport(o.host, o.port, o.timeout_ms)
                            : hostrun::make_rtu_transport(o.device, baud, parity, o.stop_bits, o.timeout_ms);
    // A line that does not open is destroyed here; the caller gets null and the text in `failure`.
    return reopen_meter_line(o, *line, failure) ? std::move(line) : nullptr;
}

bool reopen_meter_line(const Options& o, hostrun::Transport& line, std::string& failure)
{
    std::string reason;
    if (line.open(reason))
        return true;
    // The options must be those the line was made from, since the message takes its host or device
    // from them.
    failure = (o.line == Line::tcp ? "cannot connect to " + tools::host_port_text(o.host, o.port)
                                   : "cannot open serial device " + o.device) +
              ": " + reason;
    return false;
}

std::string line_trace(const hostrun::Transport& line)
{
    return "trace: line: " + line.describe() +
           "\n"
           "trace: line: register numbers are 0-based PDU addresses, as sent: (141,2) reads 141 and 142,\n"
           "trace: line: which a tool counting from 1 (mbpoll -r) calls 142 and 143\n";
}

} // namespace meterhost
