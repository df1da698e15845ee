#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "hostrun/transport.h"

namespace hostrun {

// Meters behind a Modbus TCP gateway (or a TCP meter), each request to its
// own unit id; `server` is the gateway's (or meter's) name or IP address.
std::unique_ptr<Transport> make_tcp_transport(const std::string& server, const std::string& port, int timeout_ms);

// Meters on a serial line, Modbus RTU, 8 data bits, 1 stop bit, parity
// 'N', 'E' or 'O', each request to its own slave address.
std::unique_ptr<Transport> make_rtu_transport(const std::string& device, int baud, char parity, int timeout_ms);

} // namespace hostrun
