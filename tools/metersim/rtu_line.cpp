#include "tools/metersim/rtu_line.h"

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "hostrun/serial_speed.h"
#include "modbus/protocol.h"

namespace metersim {

namespace {

// The length of a whole request frame of a known function from the bytes
// so far (address, function, ...); 0 while it cannot be told.
std::size_t known_request_length(const std::uint8_t* frame, std::size_t have)
{
    if (have < 2)
        return 0;
    switch (frame[1]) {
    case modbus::kReadHoldingRegisters:
    case modbus::kWriteSingleRegister: return 8;
    case modbus::kWriteMultipleRegisters: return have < 7 ? 0 : 9 + static_cast<std::size_t>(frame[6]);
    default: return 0;
    }
}

// Waits up to `ms` for bytes: 1 when they came, 0 when none, -1 on an error.
int wait_readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int r = poll(&p, 1, ms);
        if (r >= 0 || errno != EINTR)
            return r < 0 ? -1 : r > 0 && (p.revents & POLLIN) == 0 ? -1 : r;
    }
    return 0;
}

} // namespace

long read_rtu_request(int fd, std::chrono::microseconds silence, std::chrono::milliseconds wait, std::uint8_t* frame,
                      std::size_t room)
{
    const int quiet_ms = std::max(2, static_cast<int>((silence.count() + 999) / 1000));
    // The rest of a frame whose length is known may come a little later than
    // the line's silence, when the pty's other side hands it on in parts.
    const int rest_ms = std::max(quiet_ms, 100);
    std::size_t have = 0;
    int ms = static_cast<int>(wait.count());
    // Each turn reads at least one byte, so a frame ends within `room` turns.
    for (std::size_t turn = 0; turn <= room; ++turn) {
        const int ready = wait_readable(fd, ms);
        if (ready < 0)
            return -1;
        if (ready == 0)
            return static_cast<long>(have);
        const ssize_t got = ::read(fd, frame + have, room - have);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return -1;
        have += static_cast<std::size_t>(got);
        const std::size_t want = known_request_length(frame, have);
        if ((want > 0 && have >= want) || have == room)
            return static_cast<long>(want > 0 ? std::min(want, have) : have);
        ms = want > 0 ? rest_ms : quiet_ms;
    }
    return static_cast<long>(have);
}

bool peer_serial_setting(int fd, SerialSetting& out)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return false;
    out.baud = hostrun::serial_baud(cfgetospeed(&t));
    out.parity = (t.c_iflag & INPCK) == 0 ? 'N' : (t.c_cflag & PARODD) != 0 ? 'O' : 'E';
    out.stop_bits = (t.c_cflag & CSTOPB) != 0 ? 2 : 1;
    return true;
}

} // namespace metersim
