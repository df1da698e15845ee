#include "tools/meterhost/sinks/mqtt/mqtt_gateway.h"

#include <algorithm>
#include <unistd.h>

#include <mosquitto.h>

#include "tools/meterhost/cli/secret_text.h"

namespace meterhost {

namespace {

// Unique per process on one machine, so two runs never push each other off
// the broker.
std::string make_client_id()
{
    char host[64] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    return "meterhost-" + id_part(host) + "-" + std::to_string(::getpid());
}

} // namespace

MqttGateway::MqttGateway(const MqttOptions& options, std::string password, std::vector<int> slaves,
                         std::vector<ValueName> values, Names keys, MqttTuning tuning)
    : options_(options), password_(std::move(password)),
      topics_{options.topic.empty() ? default_mqtt_topic() : options.topic}, slaves_(std::move(slaves)),
      known_values_(values), keys_(keys), sweep_(topics_, slaves_, options.remove),
      connection_(options_, tuning, *this),
      publisher_(topics_, slaves_, tally_,
                 [this](const MqttOutbox::Message& m, int& mid) { return connection_.send(m, mid); }),
      intake_(topics_, slaves_, options_)
{
    if (options_.discovery && !options_.remove)
        values_ = std::move(values);
}

MqttGateway::~MqttGateway()
{
    connection_.stop(std::chrono::milliseconds(0));
    wipe_secret(password_);
}

bool MqttGateway::start(std::string& error)
{
    started_ = connection_.start(make_client_id(), topics_.status(), std::move(password_), error);
    wipe_secret(password_);
    return started_;
}

// The write topics are subscribed to before the status says "online", so a
// client that sees meterhost online can send it writes.
void MqttGateway::connected(bool again)
{
    if (again)
        tally_.reconnected();
    // Built before the publisher's lock is taken: a runner publishing
    // meanwhile does not wait for many meters' configs.
    const std::vector<DiscoveryMessage> configs = discovery();
    // Subscribed before the status goes out, whose echo ends the sweep; the
    // retain flag then marks only what the broker held.
    if (!sweep_.finished())
        for (const std::string& filter : leftover_filters(topics_))
            connection_.subscribe(filter, false);
    for (const std::string& topic : intake_.topics())
        connection_.subscribe(topic);
    if (!values_.empty())
        connection_.subscribe(options_.discovery_prefix + "/status", false);
    // A meter announced value by value before (an earlier run, or one for an
    // older server) loses those configs ahead of its device config: the
    // server would otherwise hold each unique_id twice.
    if (!values_.empty() && !options_.per_entity && !again)
        for (int slave : slaves_) {
            std::vector<DiscoveryMessage> old = discovery_messages(options_.discovery_prefix, topics_, slave,
                                                                   values_, keys_);
            for (DiscoveryMessage& m : old)
                m.payload.clear();
            publisher_.put_retained(old);
        }
    publisher_.connected(configs);
}

std::vector<DiscoveryMessage> MqttGateway::discovery() const
{
    std::vector<DiscoveryMessage> out;
    if (values_.empty())
        return out;
    out.push_back(gateway_discovery(options_.discovery_prefix, topics_));
    for (int slave : slaves_) {
        if (!options_.per_entity) {
            out.push_back(device_discovery(options_.discovery_prefix, topics_, slave, values_, keys_));
            continue;
        }
        for (DiscoveryMessage& m : discovery_messages(options_.discovery_prefix, topics_, slave, values_, keys_))
            out.push_back(std::move(m));
    }
    return out;
}

// A retained "online" is an old birth: the connect announced already.
bool MqttGateway::birth(const mosquitto_message& message) const
{
    if (values_.empty() || message.retain || options_.discovery_prefix + "/status" != message.topic)
        return false;
    const std::size_t length = static_cast<std::size_t>(std::max(message.payloadlen, 0));
    return length == 6 && std::string(static_cast<const char*>(message.payload), length) == "online";
}

// What an earlier run of this identity left for meters not polled goes; the
// filters are left once the broker has handed everything over.
void MqttGateway::sweep(const mosquitto_message& message)
{
    bool finished = false;
    for (int slave : sweep_.take(message.topic, message.retain, message.payloadlen <= 0, finished))
        publisher_.put_retained(removal_messages(options_.discovery_prefix, topics_, slave, known_values_));
    if (!finished || unsubscribed_)
        return;
    unsubscribed_ = true;
    for (const std::string& filter : leftover_filters(topics_))
        connection_.unsubscribe(filter);
    if (options_.remove)
        publisher_.put_retained({{gateway_discovery(options_.discovery_prefix, topics_).topic, std::string()}});
}

void MqttGateway::disconnected() { publisher_.disconnected(); }

void MqttGateway::acknowledged(int mid) { publisher_.acknowledged(mid); }

void MqttGateway::failed() { publisher_.wake(); }

void MqttGateway::received(const mosquitto_message& message)
{
    // Home Assistant has just started and may have lost what it knew.
    if (birth(message)) {
        publisher_.announce(discovery());
        return;
    }
    if (!unsubscribed_)
        sweep(message);
    MqttWriteIntake::Inbound inbound;
    inbound.topic = message.topic;
    inbound.payload = message.payload;
    inbound.length = static_cast<std::size_t>(std::max(message.payloadlen, 0));
    inbound.retained = message.retain;
    MqttWriteIntake::Answer answer;
    if (!intake_.receive(inbound, answer))
        return;
    tally_.refused();
    publisher_.put_event(answer.topic, answer.payload);
}

void MqttGateway::publish_state(int slave, const std::string& records) { publisher_.put_records(slave, records, true); }

void MqttGateway::publish_cached_state(int slave, const std::string& records)
{
    publisher_.put_records(slave, records, false);
}

void MqttGateway::publish_unavailable(int slave) { publisher_.put_unavailable(slave); }

bool MqttGateway::next_write(WriteRequest& request) { return intake_.next(request); }

void MqttGateway::write_done(const WriteRequest& request, const WriteOutcome& outcome)
{
    const MqttWriteIntake::Answer answer = intake_.result(request, outcome);
    publisher_.put_event(answer.topic, answer.payload);
}

bool MqttGateway::stop(std::chrono::milliseconds grace)
{
    if (!started_ || stopped_)
        return false;
    stopped_ = true;
    // A run shorter than the first connect's sweep waits for it (a little),
    // so that its leftovers still go.
    if (!connection_.away())
        sweep_.wait_finished(std::min<std::chrono::milliseconds>(grace, std::chrono::seconds(2)));
    publisher_.close();
    for (const MqttWriteIntake::Answer& answer : intake_.refuse_waiting()) {
        tally_.refused();
        publisher_.put_event(answer.topic, answer.payload);
    }
    // Waiting ends early when the broker is away: the first attempt to
    // connect, still going on, is given the time.
    const bool delivered = publisher_.drain(grace, [this] { return connection_.away(); });
    connection_.stop(grace);
    return delivered;
}

MqttCounters MqttGateway::counters() const
{
    MqttCounters c = tally_.snapshot();
    c.writes = options_.writes;
    return c;
}

std::string MqttGateway::undelivered_note() const
{
    const std::string why = connection_.failure();
    if (connection_.unanswered())
        return "the MQTT broker " + connection_.broker() + " " + why;
    if (why.empty())
        return "the MQTT broker " + connection_.broker() + " did not acknowledge every message in time";
    return "the MQTT broker " + connection_.broker() + " could not be reached at the end: " + why;
}

} // namespace meterhost
