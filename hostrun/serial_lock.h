#pragma once

#include <string>

// One runner to a serial device. Two masters on one RTU line answer each
// other's requests with their own, and each takes the other's replies for
// its own: CRC errors and "reply from slave N" that point nowhere near the
// cause. So the device is taken exclusively, as serial terminal programs
// take it: an exclusive flock on the open device, which every process that
// locks the same way sees, and TIOCEXCL, which keeps further opens out
// (but not root's).
namespace hostrun {

// Locks the serial device open on `fd`; false with the reason when another
// process holds it ("in use by process 1234").
bool lock_serial(int fd, std::string& reason);

} // namespace hostrun
