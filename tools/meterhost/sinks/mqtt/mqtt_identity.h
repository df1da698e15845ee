#pragma once

#include <string>

namespace meterhost {

struct Options;

// The identity of a gateway is its topic prefix: it names its status topic,
// the meters' topics and, through the device ids, every unique_id a
// home-automation server keeps. Two runners with one identity would answer
// for each other's meters, so it belongs to the host and the line.

// The line as one topic level of lower-case letters, digits and "_":
// "simulated", "tcp_<host>_<port>" or the serial device without "/dev/"
// ("ttyusb0").
std::string line_level_simulated();
std::string line_level_tcp(const std::string& host, const std::string& port);
std::string line_level_rtu(const std::string& device);

// "mirnakpx48/<host name>/<line level>".
std::string default_identity(const std::string& line_level);
// The default identity of a run on this line.
std::string line_identity(const Options& options);

// Held for the whole run: one runner per identity and broker on this host.
// A lock file in /run/lock (or /tmp where that cannot be written), named by a
// hash of both, holds the holder's process id for the message of a runner
// turned away. The lock ends with the process, however it ends.
class MqttIdentityLock {
public:
    MqttIdentityLock() = default;
    ~MqttIdentityLock();
    MqttIdentityLock(const MqttIdentityLock&) = delete;
    MqttIdentityLock& operator=(const MqttIdentityLock&) = delete;

    // False with the reason when another runner holds it or the lock file
    // cannot be used; the reason names the other runner's process.
    bool take(const std::string& identity, const std::string& broker, std::string& reason);

private:
    int fd_ = -1;
};

} // namespace meterhost
