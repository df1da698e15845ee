#include "tools/meterhost/sinks/mqtt/mqtt_cleanup.h"

namespace meterhost {

std::vector<std::string> leftover_filters(const MqttTopics& topics)
{
    return {topics.prefix + "/+/state", topics.status()};
}

int leftover_slave(const MqttTopics& topics, const std::string& topic)
{
    const std::string head = topics.prefix + "/";
    const std::string tail = "/state";
    if (topic.size() <= head.size() + tail.size() || topic.compare(0, head.size(), head) != 0 ||
        topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0)
        return 0;
    const std::string number = topic.substr(head.size(), topic.size() - head.size() - tail.size());
    if (number.empty() || number.size() > 3 || number.find_first_not_of("0123456789") != std::string::npos ||
        number[0] == '0')
        return 0;
    const int slave = std::stoi(number);
    return slave <= 247 ? slave : 0;
}

std::vector<DiscoveryMessage> removal_messages(const std::string& discovery_prefix, const MqttTopics& topics,
                                               int slave, const std::vector<ValueName>& values)
{
    std::vector<DiscoveryMessage> out;
    for (DiscoveryMessage& config : discovery_messages(discovery_prefix, topics, slave, values, StateKeys::device))
        out.push_back({std::move(config.topic), std::string()});
    out.push_back({topics.state(slave), std::string()});
    out.push_back({topics.availability(slave), "offline"});
    return out;
}

} // namespace meterhost
