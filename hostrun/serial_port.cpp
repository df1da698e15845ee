#include "hostrun/serial_port.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "hostrun/serial_lock.h"

namespace hostrun {

namespace {

// termios has a speed of its own for these rates and no others (134 stands
// for 134.5 baud, so it is left out). A rate in between would need the
// kernel's arbitrary rates, which not every serial driver honours: a rate
// that cannot be set exactly is refused rather than rounded.
const struct {
    int baud;
    speed_t speed;
} kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {150, B150},         {200, B200},
    {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},       {2400, B2400},
    {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
    {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

std::string failed(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

bool serial_speed(int baud, speed_t& speed)
{
    for (const auto& r : kRates)
        if (r.baud == baud) {
            speed = r.speed;
            return true;
        }
    return false;
}

std::string serial_rates()
{
    std::string text;
    for (const auto& r : kRates)
        text += (text.empty() ? "" : ", ") + std::to_string(r.baud);
    return text;
}

int open_serial(const std::string& device, int baud, char parity, termios& saved, std::string& reason)
{
    speed_t speed = B0;
    if (!serial_speed(baud, speed)) {
        reason = "a serial line cannot be set to " + std::to_string(baud) + " baud exactly";
        return -1;
    }
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return -1;
    }
    if (!lock_serial(fd, reason)) {
        ::close(fd);
        return -1;
    }
    if (tcgetattr(fd, &saved) < 0) {
        reason = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    termios t = saved;
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    if (parity != 'N') {
        t.c_cflag |= PARENB | (parity == 'O' ? PARODD : 0);
        t.c_iflag |= INPCK;
    }
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    termios set{};
    if (cfsetispeed(&t, speed) < 0 || cfsetospeed(&t, speed) < 0 || tcsetattr(fd, TCSANOW, &t) < 0 ||
        tcgetattr(fd, &set) < 0) {
        reason = failed("cannot set up the line");
    } else if (cfgetospeed(&set) != speed) {
        // A driver may take a speed it cannot run at and keep another; it
        // says so in the settings it reports back.
        reason = "the device does not run at " + std::to_string(baud) + " baud";
    } else {
        tcflush(fd, TCIOFLUSH);
        return fd;
    }
    tcsetattr(fd, TCSANOW, &saved);
    ::close(fd);
    return -1;
}

} // namespace hostrun
