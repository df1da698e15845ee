#include "tools/meterhost/run/meter_line.h"

#include "hostrun/rtu_transport.h"
#include "hostrun/tcp_transport.h"
#include "tools/common/host_port.h"

namespace meterhost {

std::unique_ptr<hostrun::Transport> open_meter_line(const Options& o, int baud, char parity, std::string& failure)
{
    const bool tcp = o.line == Line::tcp;
    std::unique_ptr<hostrun::Transport> line =
        tcp ? hostrun::make_tcp_transport(o.host, o.port, o.timeout_ms)
            : hostrun::make_rtu_transport(o.device, baud, parity, o.stop_bits, o.timeout_ms);
    std::string reason;
    if (line->open(reason))
        return line;
    failure = (tcp ? "cannot connect to " + tools::host_port_text(o.host, o.port)
                   : "cannot open serial device " + o.device) +
              ": " + reason;
    return nullptr;
}

std::string line_trace(const hostrun::Transport& line)
{
    return "trace: line: " + line.describe() +
           "\n"
           "trace: line: register numbers are 0-based PDU addresses, as sent: (141,2) reads 141 and 142,\n"
           "trace: line: which a tool counting from 1 (mbpoll -r) calls 142 and 143\n";
}

} // namespace meterhost
