#pragma once

#include <memory>
#include <string>

#include "hostrun/transport.h"

namespace hostrun {

// Meters on a serial line, Modbus RTU, 8 data bits, parity 'N', 'E' or 'O',
// 1 or 2 stop bits, each request to its own slave address, at a rate
// serial_speed takes (any other fails the open). `timeout_ms` bounds each
// request from its first byte sent to the reply's last byte received.
std::unique_ptr<Transport> make_rtu_transport(const std::string& device, int baud, char parity, int stop_bits,
                                              int timeout_ms);

} // namespace hostrun
