/*
 * A list keeps the sending order, and an index finds the state waiting on a topic, so queuing or
 * taking a state updates both.
 */
#include "tools/meterhost/sinks/mqtt/mqtt_outbox.h"

namespace meterhost {

bool MqttOutbox::put_state(const std::string& topic, const std::string& payload, bool front)
{
    const auto waiting = states_.find(topic);
    if (waiting != states_.end()) {
        waiting->second->payload = payload;
        return true;
    }
    // List iterators survive changes elsewhere in the list, so the index can keep this one.
    const auto at = queue_.insert(front ? queue_.begin() : queue_.end(), Message{topic, payload, true, false});
    states_.emplace(topic, at);
    return false;
}

bool MqttOutbox::put_event(const std::string& topic, const std::string& payload)
{
    if (events_ >= event_room_)
        return true;
    queue_.push_back(Message{topic, payload, false, true});
    ++events_;
    return false;
}

bool MqttOutbox::take(Message& out, const std::set<std::string>& busy)
{
    auto next = queue_.begin();
    // With states A and B queued and A busy, B goes first and A keeps its place.
    while (next != queue_.end() && !next->event && busy.count(next->topic) != 0)
        ++next;
    if (next == queue_.end())
        return false;
    out = std::move(*next);
    queue_.erase(next);
    if (out.event)
        --events_;
    else
        states_.erase(out.topic);
    return true;
}

} // namespace meterhost
