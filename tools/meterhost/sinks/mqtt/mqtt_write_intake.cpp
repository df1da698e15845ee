/*
 * Takes write messages from the broker, checks them and queues them for the runner. receive()
 * finds the slave by the topic, refuses what is retained, unreadable or not writable, and queues
 * the rest; next() gives out the oldest, and result() makes the message about a write that was
 * carried out. refuse_waiting() empties the queue and closes it, after which receive() refuses
 * writes that pass the checks. The mutex guards the queue and the closed flag; topics and register
 * ranges do not change after the constructor.
 */
#include "tools/meterhost/sinks/mqtt/mqtt_write_intake.h"

#include <algorithm>

namespace meterhost {

MqttWriteIntake::MqttWriteIntake(const MqttTopics& topics, const std::vector<int>& slaves,
                                 const MqttOptions& options)
    : topics_(topics), writable_(options.writable)
{
    // Without this option the map stays empty: topics() gives none, and receive() ignores every
    // message.
    if (options.writes)
        for (int slave : slaves)
            write_topics_[topics_.write(slave)] = slave;
}

std::vector<std::string> MqttWriteIntake::topics() const
{
    std::vector<std::string> out;
    for (const auto& topic : write_topics_)
        out.push_back(topic.first);
    return out;
}

// Takes no lock, so receive() and refuse_waiting() can call it while they hold the mutex.
MqttWriteIntake::Answer MqttWriteIntake::refusal(int slave, const WriteRequest* request,
                                                 const std::string& reason) const
{
    return Answer{topics_.write_result(slave), write_refusal_message(request, reason)};
}

bool MqttWriteIntake::receive(const Inbound& message, Answer& answer)
{
    const auto topic = write_topics_.find(message.topic);
    // `answer` is left untouched, as it is for a write that was queued: both give false, nothing
    // to publish.
    if (topic == write_topics_.end())
        return false;
    const int slave = topic->second;
    if (message.retained) {
        // A retained write would be carried out again on every reconnect.
        answer = refusal(slave, nullptr, "a retained write is not carried out: publish writes without the retain flag");
        return true;
    }
    // One byte past the limit is enough for the parser to refuse it.
    const std::size_t length = std::min(message.length, kMaxWriteMessage + 1);
    // A payload of 5000 bytes is copied as 4097. A null pointer gives an empty text, which is then
    // refused as no JSON object.
    const std::string payload(static_cast<const char*>(message.payload), message.payload != nullptr ? length : 0);
    WriteRequest request;
    request.slave = slave;
    std::string reason;
    if (!parse_write_message(payload, request, reason)) {
        answer = refusal(slave, nullptr, reason);
        return true;
    }
    // A negative result means that no register is blocked. The request could be read by now, so
    // refusals from here on show its address and values.
    const int blocked = first_not_writable(writable_, request.address, request.values.size());
    if (blocked >= 0) {
        answer = refusal(slave, &request, "register " + std::to_string(blocked) + " is not writable");
        return true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Looked at under the same lock as the push below, so no write can enter the queue after
    // refuse_waiting() emptied it and stay unanswered.
    if (closed_) {
        answer = refusal(slave, &request, "meterhost stopped before it carried out the write");
        return true;
    }
    // With 8 waiting the ninth is refused; next() makes room again.
    if (waiting_.size() >= kMaxWaiting) {
        answer = refusal(slave, &request, std::to_string(kMaxWaiting) + " writes are waiting already");
        return true;
    }
    waiting_.push_back(request);
    return false;
}

bool MqttWriteIntake::next(WriteRequest& request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (waiting_.empty())
        return false;
    // Copied before the pop, which destroys the element that front() refers to.
    request = waiting_.front();
    waiting_.pop_front();
    return true;
}

// Needs no lock: it uses the constant topics and its arguments.
MqttWriteIntake::Answer MqttWriteIntake::result(const WriteRequest& request, const WriteOutcome& outcome) const
{
    return Answer{topics_.write_result(request.slave), write_result_message(request, outcome)};
}

std::vector<MqttWriteIntake::Answer> MqttWriteIntake::refuse_waiting()
{
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    std::vector<Answer> out;
    // The answers come oldest first; publishing them is left to the caller.
    for (const WriteRequest& request : waiting_)
        out.push_back(refusal(request.slave, &request, "meterhost stopped before it carried out the write"));
    waiting_.clear();
    return out;
}

} // namespace meterhost
