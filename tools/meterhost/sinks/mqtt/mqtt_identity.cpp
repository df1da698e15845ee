#include "tools/meterhost/sinks/mqtt/mqtt_identity.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/meterhost/cli/mqtt_options.h"
#include "tools/meterhost/cli/options.h"
#include "tools/meterhost/sinks/mqtt/mqtt_discovery.h"

namespace meterhost {

namespace {

// /run/lock outlives neither a reboot nor a user's session, and is the same
// for a service and a shell; /tmp where it cannot be written.
std::string lock_folder()
{
    return ::access("/run/lock", W_OK | X_OK) == 0 ? "/run/lock" : "/tmp";
}

std::string system_reason(const std::string& what, const std::string& path)
{
    return "cannot " + what + " " + path + ": " + std::strerror(errno);
}

} // namespace

std::string line_level_simulated() { return "simulated"; }

std::string line_level_tcp(const std::string& host, const std::string& port)
{
    // Modbus TCP's own port when none was given.
    return "tcp_" + id_part(host + "_" + (port.empty() ? std::string("502") : port));
}

std::string line_level_rtu(const std::string& device)
{
    const std::string dev = "/dev/";
    return id_part(device.compare(0, dev.size(), dev) == 0 ? device.substr(dev.size()) : device);
}

std::string default_identity(const std::string& line_level) { return default_mqtt_topic() + "/" + line_level; }

std::string line_identity(const Options& options)
{
    switch (options.line) {
    case Line::tcp: return default_identity(line_level_tcp(options.host, options.port));
    case Line::rtu: return default_identity(line_level_rtu(options.device));
    case Line::simulate: break;
    }
    return default_identity(line_level_simulated());
}

MqttIdentityLock::~MqttIdentityLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// A record lock (fcntl), not flock: the kernel tells who holds it, so the
// file holds nothing and nothing is written to it.
bool MqttIdentityLock::take(const std::string& identity, const std::string& broker, std::string& reason)
{
    const std::string path = lock_folder() + "/meterhost-mqtt-" + short_hash(broker + " " + identity) + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        reason = system_reason("open the lock of the MQTT identity", path);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = path + " is not a regular file; refusing it as the lock of the MQTT identity";
        return false;
    }
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd_, F_SETLK, &whole) == 0)
        return true;
    if (errno != EAGAIN && errno != EACCES) {
        reason = system_reason("lock", path);
        return false;
    }
    struct flock holder = whole;
    const bool known = ::fcntl(fd_, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK;
    reason = "the MQTT identity " + identity + " at the broker " + broker + " is in use by another meterhost, " +
             (known ? "process " + std::to_string(holder.l_pid) : std::string("whose process id is not known")) +
             "; give this run another --mqtt-topic";
    return false;
}

} // namespace meterhost
