#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace meterhost {

// "4 s", "1.5 s": a time-out as messages give it.
std::string seconds_text(std::chrono::milliseconds t);

// Whether a TCP connection to the broker can be made within `limit`, tried
// without blocking and given up as soon as `stopping` holds. The client
// library's first connect blocks until the kernel gives up (minutes, for a
// host that drops the packets); after this, it is made to a broker that has
// just answered. True when a connection was made (and closed again); false
// with the reason ("Connection refused", "no TCP connection within 4 s").
bool broker_reachable(const std::string& host, int port, std::chrono::milliseconds limit,
                      const std::function<bool()>& stopping, std::string& reason);

} // namespace meterhost
