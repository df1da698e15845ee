#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/meterhost/cli/mqtt_options.h"
#include "tools/meterhost/sinks/mqtt/mqtt_topics.h"
#include "tools/meterhost/sinks/mqtt/mqtt_write.h"

namespace meterhost {

// The writes asked for on the broker: the topics listened to (one per meter,
// with --mqtt-writes), each message read and checked against the writable
// registers, and the queue of those that wait for the runner, bounded. A
// message that will not be carried out gets a refusal to publish.
class MqttWriteIntake {
public:
    static constexpr std::size_t kMaxWaiting = 8;

    // A result message to publish: not retained, on the meter's result topic.
    struct Answer {
        std::string topic;
        std::string payload;
    };

    // One message as the broker delivered it.
    struct Inbound {
        std::string topic;
        const void* payload = nullptr;
        std::size_t length = 0;
        bool retained = false;
    };

    MqttWriteIntake(const MqttTopics& topics, const std::vector<int>& slaves, const MqttOptions& options);

    // The topics to subscribe to, none without --mqtt-writes.
    std::vector<std::string> topics() const;
    // A message on a write topic is queued, or refused with `answer` filled;
    // true for a refusal, whose answer is to be published. Messages on other
    // topics are ignored.
    bool receive(const Inbound& message, Answer& answer);
    // The oldest write waiting, for the runner; false when none waits.
    bool next(WriteRequest& request);
    // What the runner reports of a write it carried out.
    Answer result(const WriteRequest& request, const WriteOutcome& outcome) const;
    // Refuses every write still waiting (meterhost stops) and takes no more.
    std::vector<Answer> refuse_waiting();

private:
    Answer refusal(int slave, const WriteRequest* request, const std::string& reason) const;

    const MqttTopics topics_;
    const std::vector<RegisterRange> writable_;
    std::map<std::string, int> write_topics_;

    std::mutex mutex_;
    std::deque<WriteRequest> waiting_;
    bool closed_ = false;
};

} // namespace meterhost
