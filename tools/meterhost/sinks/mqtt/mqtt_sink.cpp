/*
 * Passes the run's rounds to an MQTT gateway and sees to its start and end. The constructor
 * settles the identity, reads the password, takes the identity and starts the gateway, and throws
 * at the first step that fails. take() hands each record on as cached, completed or unavailable.
 * close() stops the gateway once and reports the outcome, and the destructor calls it when nobody
 * has. remove_announced() runs the same start and end without any rounds.
 */
#include "tools/meterhost/sinks/mqtt/mqtt_sink.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "tools/meterhost/cli/note.h"
#include "tools/meterhost/round/value_names.h"

namespace meterhost {

namespace {

// "2, 3".
std::string slave_list(const std::vector<int>& slaves)
{
    std::string out;
    for (int slave : slaves)
        out += (out.empty() ? "" : ", ") + std::to_string(slave);
    return out;
}

} // namespace

// The password is read here, once, and handed to the gateway, which wipes it.
MqttSink::MqttSink(const MqttOptions& given, const std::vector<int>& slaves, Names names,
                   const std::string& line_identity)
{
    // A copy, because the topic may be filled in; `given` still tells the note below where the
    // identity came from.
    MqttOptions options = given;
    if (options.topic.empty())
        options.topic = line_identity;
    std::string password;
    std::string error;
    std::vector<std::string> notes;
    const bool read = read_mqtt_password(options, password, error, notes);
    // Given before the check, so that they appear even when reading the password failed.
    for (const std::string& n : notes)
        note(n);
    if (!read)
        throw std::runtime_error(error);
    gateway_ = std::make_unique<MqttGateway>(options, std::move(password), slaves,
                                             std::vector<ValueName>(value_names_begin(), value_names_end()),
                                             names);
    // The identity is taken first: when that fails, start() is not called. A throw here does not
    // run the destructor's close(), only the members' own destructors.
    if (!lock_.take(options.topic, gateway_->broker(), error) || !gateway_->start(error))
        throw std::runtime_error(error);
    note("MQTT identity " + options.topic +
         (given.topic.empty() ? " (from the host name and the line)" : " (--mqtt-topic)"));
}

MqttSink::~MqttSink()
{
    if (gateway_ && !closed_)
        close();
}

bool MqttSink::wait_swept() const { return gateway_->wait_swept(std::chrono::seconds(10)); }

bool MqttSink::take(const RoundRecord& record)
{
    // Asked first: a cached record goes its own way whatever completed() says.
    if (record.source == Source::cache)
        gateway_->publish_cached_state(record.slave, record.line());
    else if (record.completed())
        gateway_->publish_state(record.slave, record.line());
    else
        gateway_->publish_unavailable(record.slave);
    return true;
}

// The broker's acknowledgement of the last messages is waited for a bounded
// time; without it the exit status says so once the meters are fine.
void MqttSink::close()
{
    if (closed_)
        return;
    // Set before stop(), so that a second call, such as the destructor's, does not stop the
    // gateway again.
    closed_ = true;
    delivered_ = gateway_->stop(std::chrono::seconds(5));
    if (!delivered_)
        note(gateway_->undelivered_note());
    const std::vector<int> removed = gateway_->removed();
    // One meter reads "slave 2", several "slaves 2, 3".
    if (!removed.empty())
        note("took off the MQTT broker what slave" + std::string(removed.size() > 1 ? "s " : " ") +
             slave_list(removed) + " had announced under " + gateway_->topics().prefix);
    std::fprintf(stderr, "summary: %s\n", mqtt_summary(gateway_->counters()).c_str());
}

int remove_announced(const MqttOptions& options, const std::vector<int>& slaves, const std::string& line_identity)
{
    MqttSink sink(options, slaves, Names::keys, line_identity);
    const bool swept = sink.wait_swept();
    // Has to come before delivered(), which is false until close() has set it.
    sink.close();
    // The 10 s named here is the bound set in wait_swept(); the two go together.
    if (!swept)
        note("the MQTT broker did not hand over within 10 s what this identity left");
    return swept && sink.delivered() ? 0 : MqttSink::kBrokerMissedTheEnd;
}

} // namespace meterhost
