/*
 * Opens a serial device in steps, each of which can refuse: speed looked up, device opened, lock
 * taken, old settings saved, new ones applied and read back. Success hands the caller the
 * descriptor and the saved settings; a failure closes whatever was opened.
 */
#include "hostrun/serial_port.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "hostrun/serial_lock.h"
#include "hostrun/serial_speed.h"

namespace hostrun {

namespace {

std::string failed(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

int open_serial(const std::string& device, int baud, char parity, int stop_bits, termios& saved,
                std::string& reason)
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
    // Locked before the settings are read or changed, so a refused runner leaves the holder's line
    // as it is.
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
    t.c_cflag |= CS8 | CREAD | CLOCAL | (stop_bits == 2 ? CSTOPB : 0);
    if (parity != 'N') {
        t.c_cflag |= PARENB | (parity == 'O' ? PARODD : 0);
        t.c_iflag |= INPCK;
    }
    // With both at 0 a read returns at once with whatever has come, so any waiting is up to the
    // caller.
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
        // Drops bytes queued under the old settings, which could otherwise be taken for the start
        // of a reply.
        tcflush(fd, TCIOFLUSH);
        return fd;
    }
    // Reached from both failures above: tcsetattr may already have changed the line, so the saved
    // settings go back before the close.
    tcsetattr(fd, TCSANOW, &saved);
    ::close(fd);
    return -1;
}

} // namespace hostrun
