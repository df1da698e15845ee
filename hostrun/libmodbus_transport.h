#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "hostrun/transport.h"

namespace hostrun {

// A meter behind a Modbus TCP gateway (or a TCP meter), unit id `slave`;
// `server` is the gateway's (or meter's) name or IP address.
std::unique_ptr<Transport> make_tcp_transport(const std::string& server, const std::string& port, int slave,
                                              int timeout_ms);

// A meter on a serial line, Modbus RTU, 8 data bits, 1 stop bit, parity
// 'N', 'E' or 'O'.
std::unique_ptr<Transport> make_rtu_transport(const std::string& device, int baud, char parity, int slave,
                                              int timeout_ms);

} // namespace hostrun
