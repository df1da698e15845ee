#pragma once

#include <string>

#include <termios.h>

#include "hostrun/serial_speed.h"

// A serial device set up for Modbus RTU: raw bytes, 8 data bits, the parity
// and stop bits asked for, and a line speed that is set exactly or not at all.
namespace hostrun {

// Opens `device` non-blocking at `baud`, parity 'N', 'E' or 'O' and 1 or 2
// stop bits (the Modbus serial line asks for 2 without parity): its
// descriptor, with the settings it had in `saved`; or -1 with the reason,
// e.g. "No such file or directory", or that the device keeps another speed
// than it was set to.
int open_serial(const std::string& device, int baud, char parity, int stop_bits, termios& saved,
                std::string& reason);

} // namespace hostrun
