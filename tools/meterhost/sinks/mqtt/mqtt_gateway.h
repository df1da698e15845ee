#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "tools/meterhost/cli/mqtt_options.h"
#include "tools/meterhost/sinks/mqtt/mqtt_cleanup.h"
#include "tools/meterhost/sinks/mqtt/mqtt_connection.h"
#include "tools/meterhost/sinks/mqtt/mqtt_counters.h"
#include "tools/meterhost/sinks/mqtt/mqtt_discovery.h"
#include "tools/meterhost/sinks/mqtt/mqtt_publisher.h"
#include "tools/meterhost/sinks/mqtt/mqtt_topics.h"
#include "tools/meterhost/sinks/mqtt/mqtt_write.h"
#include "tools/meterhost/sinks/mqtt/mqtt_write_intake.h"

namespace meterhost {

// meterhost's side of the broker. The runner hands it each meter's round and
// never waits for the broker: the connection lives on a thread of its own
// (MqttConnection), what goes out waits in the publisher's outbox
// (MqttPublisher), the writes asked for on the broker in the intake
// (MqttWriteIntake), and the counts in an MqttTally. Everything goes out with
// QoS 1; states and availability are retained, and meterhost's status topic
// carries "online" while connected and "offline" as its last will.
class MqttGateway : private MqttConnection::Events {
public:
    static constexpr std::size_t kMaxWaitingWrites = MqttWriteIntake::kMaxWaiting;

    // `slaves` are the meters on the line; `values` what discovery announces
    // for each (nothing is announced without options.discovery), `keys` the
    // keys of the states' "values". The password is handed to the client
    // library and wiped here.
    MqttGateway(const MqttOptions& options, std::string password, std::vector<int> slaves,
                std::vector<ValueName> values, Names keys = Names::keys, MqttTuning tuning = MqttTuning());
    ~MqttGateway();
    MqttGateway(const MqttGateway&) = delete;
    MqttGateway& operator=(const MqttGateway&) = delete;

    // Sets up the client and starts the connection's thread. False with the
    // reason for settings the client library refuses (a CA file it cannot
    // read); a broker that does not answer is not a failure here.
    bool start(std::string& error);

    // A meter's completed round: its records object to <prefix>/<slave>/state,
    // and "online" to its availability. A failed round: "offline"; the state
    // keeps the last completed round.
    void publish_state(int slave, const std::string& records);
    // Values restored from the cache: the state only. The meter has not
    // answered yet, so its availability stays as it was.
    void publish_cached_state(int slave, const std::string& records);
    void publish_unavailable(int slave);

    // The writes asked for on the broker (with --mqtt-writes), oldest first,
    // for the runner to carry out between rounds; and their results.
    bool next_write(WriteRequest& request);
    void write_done(const WriteRequest& request, const WriteOutcome& outcome);

    // Publishes "offline" on the status topic, refuses the writes not carried
    // out, waits up to `grace` for what waits to go out (not at all when the
    // broker is away), and disconnects. True when everything went out; what
    // did not counts as dropped. The destructor stops without waiting.
    bool stop(std::chrono::milliseconds grace);

    // After the first connect, once the broker has handed over what this
    // identity left retained: the meters not polled (with --mqtt-remove,
    // every one) are being taken off it. False when that did not happen
    // within `limit`.
    bool wait_swept(std::chrono::milliseconds limit) const { return sweep_.wait_finished(limit); }
    // The slaves taken off the broker, in the order found.
    std::vector<int> removed() const { return sweep_.removed(); }

    MqttCounters counters() const;
    // After a stop() that left messages behind: the line for standard error.
    std::string undelivered_note() const;
    std::string broker() const { return connection_.broker(); }
    const MqttTopics& topics() const { return topics_; }

private:
    void connected(bool again) override;
    void disconnected() override;
    void acknowledged(int mid) override;
    void received(const mosquitto_message& message) override;
    void failed() override;
    // meterhost's device and every meter's configs; nothing without discovery.
    std::vector<DiscoveryMessage> discovery() const;
    // Home Assistant's birth message: "online" when it has just started.
    bool birth(const mosquitto_message& message) const;
    void sweep(const mosquitto_message& message);

    const MqttOptions options_;
    std::string password_;
    const MqttTopics topics_;
    const std::vector<int> slaves_;
    std::vector<ValueName> values_;       // what discovery announces
    std::vector<ValueName> known_values_; // what an earlier run may have announced
    const Names keys_;
    LeftoverSweep sweep_;
    bool unsubscribed_ = false; // from the sweep's filters (the connection's thread only)

    MqttTally tally_;
    MqttConnection connection_;
    MqttPublisher publisher_;
    MqttWriteIntake intake_;
    bool started_ = false;
    bool stopped_ = false;
};

} // namespace meterhost
