#pragma once

#include <string>

#include <termios.h>

#include "hostrun/serial_speed.h"

// A serial device set up for Modbus RTU: raw bytes, 8 data bits, 1 stop bit,
// the parity asked for, and a line speed that is set exactly or not at all.
namespace hostrun {

// Opens `device` non-blocking at `baud` and parity 'N', 'E' or 'O': its
// descriptor, with the settings it had in `saved`; or -1 with the reason,
// e.g. "No such file or directory", or that the device keeps another speed
// than it was set to.
int open_serial(const std::string& device, int baud, char parity, termios& saved, std::string& reason);

} // namespace hostrun
