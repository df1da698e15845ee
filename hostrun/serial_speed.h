#pragma once

#include <string>

#include <termios.h>

namespace hostrun {

// The line speeds a serial device can be set to exactly: those with a
// termios speed of their own. The one table of them, for the runner's RTU
// line, the tools' --baud and a simulated meter reading its peer's setting.

// Whether the serial line can be set to exactly `baud`; `speed` is its
// termios speed.
bool serial_speed(int baud, speed_t& speed);

// The rate of a termios speed; 0 for one outside the table.
int serial_baud(speed_t speed);

// The rates serial_speed takes, for messages: "50, 75, 110, ..., 4000000".
std::string serial_rates();

} // namespace hostrun
