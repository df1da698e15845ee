#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace metersim {

// Reads one request frame off a serial line as a slave does: the bytes that
// come until a request of a known function (03, 06, 16) is whole, or, for
// anything else, until the line has been quiet for `silence` (at least 2 ms,
// since a pty hands bytes on in bursts). Waits up to `wait` for the first
// byte. Returns the frame's length (0: none came), -1 when the line is gone.
// Frames to every slave address come back: the caller picks its own.
long read_rtu_request(int fd, std::chrono::microseconds silence, std::chrono::milliseconds wait,
                      std::uint8_t* frame, std::size_t room);

// A serial line's setting as the kernel holds it.
struct SerialSetting {
    int baud = 0;
    char parity = 'N';
    int stop_bits = 1;
};

// The setting that the program at the other end of a pty set on its device
// (`fd` open on that device). A pty keeps the speed and the stop bits as
// set but clears the parity-enable flag, so the parity is read from what a
// master sets along with it: input parity checking (INPCK) and odd parity
// (PARODD). False when `fd` is no terminal.
bool peer_serial_setting(int fd, SerialSetting& out);

} // namespace metersim
