#include "hostrun/serial_speed.h"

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

int serial_baud(speed_t speed)
{
    for (const auto& r : kRates)
        if (r.speed == speed)
            return r.baud;
    return 0;
}

std::string serial_rates()
{
    std::string text;
    for (const auto& r : kRates)
        text += (text.empty() ? "" : ", ") + std::to_string(r.baud);
    return text;
}

} // namespace hostrun
