/*
 * Recognises slaves by the shape of their state topics, builds the messages that clear one, and
 * records which were handed out. Each incoming message goes through take(), which reads the slave
 * from the topic with leftover_slave() and returns those whose removal_messages() are now due. One
 * mutex guards finished_ and removed_, and setting finished_ wakes wait_finished().
 */
#include "tools/meterhost/sinks/mqtt/mqtt_cleanup.h"

#include <algorithm>
#include <utility>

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
    // Refusing a leading zero leaves one spelling per slave: "7" gives 7, "07" gives 0. At most
    // three digits reach std::stoi, so it cannot overflow.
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
    // Both forms: an earlier run may have announced either.
    for (DiscoveryMessage& config : discovery_messages(discovery_prefix, topics, slave, values, Names::keys))
        out.push_back({std::move(config.topic), std::string()});
    // Only the topic is used, so an empty value list will do.
    out.push_back({device_discovery(discovery_prefix, topics, slave, {}, Names::keys).topic, std::string()});
    out.push_back({topics.state(slave), std::string()});
    out.push_back({topics.availability(slave), "offline"});
    return out;
}

LeftoverSweep::LeftoverSweep(MqttTopics topics, std::vector<int> polled, bool everything)
    : topics_(std::move(topics)), polled_(std::move(polled)), everything_(everything)
{
}

std::vector<int> LeftoverSweep::take(const std::string& topic, bool retained, bool empty, bool& finished)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> found;
    // removed_ lasts the whole run, so a slave found by its state is not returned again when the
    // echo adds the polled ones.
    auto take_off = [&](int slave) {
        if (std::find(removed_.begin(), removed_.end(), slave) != removed_.end())
            return;
        removed_.push_back(slave);
        found.push_back(slave);
    };
    if (finished_) {
        finished = true;
        return found;
    }
    // A retained status was held by the broker from before and must not end the sweep; it falls to
    // the else branch, where it names no slave.
    if (topic == topics_.status() && !retained) {
        finished_ = true;
        if (everything_)
            for (int slave : polled_)
                take_off(slave);
        changed_.notify_all();
    } else {
        const int slave = leftover_slave(topics_, topic);
        const bool polled = std::find(polled_.begin(), polled_.end(), slave) != polled_.end();
        // An empty retained payload clears a state, so it marks no leftover.
        if (retained && !empty && slave > 0 && (everything_ || !polled))
            take_off(slave);
    }
    finished = finished_;
    return found;
}

bool LeftoverSweep::finished() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
}

bool LeftoverSweep::wait_finished(std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate also catches an echo that came before the wait began.
    return changed_.wait_for(lock, limit, [this] { return finished_; });
}

std::vector<int> LeftoverSweep::removed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return removed_;
}

} // namespace meterhost
