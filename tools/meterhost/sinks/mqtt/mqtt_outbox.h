#pragma once

#include <cstddef>
#include <list>
#include <set>
#include <string>
#include <unordered_map>

namespace meterhost {

// The messages that wait for the broker. Most are states: only the latest on
// a topic matters (a meter's newest values, its availability, a config), so a
// new one replaces the one waiting on its topic, and what waits is bounded by
// the number of topics however long the broker stays away. Events (write
// results) each count, and have room for a fixed number. A state waits while
// one on its topic is still unacknowledged, so that a broker that takes the
// older one again after a reconnect never ends up holding it.
class MqttOutbox {
public:
    struct Message {
        std::string topic;
        std::string payload;
        bool retain = true;
        bool event = false;
    };

    explicit MqttOutbox(std::size_t event_room) : event_room_(event_room) {}

    // Both puts return true when a message was dropped, and false when
    // nothing was lost.
    // Queues a retained state at the back, or at the front to go first. It
    // replaces one still waiting on its topic (that one is dropped), in that
    // one's place.
    [[nodiscard]] bool put_state(const std::string& topic, const std::string& payload, bool front = false);
    // Queues an event, not retained; when the room is full, the new event is
    // the one dropped.
    [[nodiscard]] bool put_event(const std::string& topic, const std::string& payload);
    // The message to send next, removed: the first whose topic is not in
    // `busy` (the states still unacknowledged); false when none waits or
    // every one waiting is on a busy topic.
    bool take(Message& out, const std::set<std::string>& busy = {});

    std::size_t size() const { return queue_.size(); }
    bool empty() const { return queue_.empty(); }

private:
    std::list<Message> queue_;
    std::unordered_map<std::string, std::list<Message>::iterator> states_;
    std::size_t event_room_;
    std::size_t events_ = 0;
};

} // namespace meterhost
