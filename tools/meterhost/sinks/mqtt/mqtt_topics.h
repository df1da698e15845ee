#pragma once

#include <string>

namespace meterhost {

// The gateway's topics under its prefix (--mqtt-topic).
struct MqttTopics {
    std::string prefix;

    // meterhost itself: "online", and "offline" as its last will.
    std::string status() const { return prefix + "/status"; }
    std::string meter(int slave) const { return prefix + "/" + std::to_string(slave); }
    std::string state(int slave) const { return meter(slave) + "/state"; }
    std::string availability(int slave) const { return meter(slave) + "/availability"; }
    std::string write(int slave) const { return meter(slave) + "/write"; }
    std::string write_result(int slave) const { return write(slave) + "/result"; }
};

} // namespace meterhost
