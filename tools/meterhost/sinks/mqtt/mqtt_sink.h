#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/meterhost/cli/mqtt_options.h"
#include "tools/meterhost/round/value_keys.h"
#include "tools/meterhost/sinks/mqtt/mqtt_gateway.h"
#include "tools/meterhost/sinks/mqtt/mqtt_identity.h"
#include "tools/meterhost/sinks/round_sink.h"

namespace meterhost {

// The broker as one of the run's sinks: each meter's round goes to the
// gateway as its state (the record's own line) or as the meter's going
// offline; the writes asked for on the broker come back through it.
class MqttSink : public RoundSink {
public:
    // Every round completed, but the broker did not take the run's last
    // messages (meterhost's and the meters' "offline"): the exit status.
    static constexpr int kBrokerMissedTheEnd = 3;

    // Takes the identity (--mqtt-topic, else `line_identity`, made from the
    // host and the line) for this host and broker, reads the password and
    // starts the gateway; throws std::runtime_error with the reason when one
    // of them fails. Says the identity on standard error.
    MqttSink(const MqttOptions& options, const std::vector<int>& slaves, Names names,
             const std::string& line_identity);
    // A run that ends without close() (a failure after the start) still
    // leaves meterhost offline on the broker.
    ~MqttSink() override;

    bool take(const RoundRecord& record) override;
    // Stops the gateway: "offline" everywhere, a bounded wait for the
    // broker's acknowledgement; names what was taken off the broker and a
    // broker that did not take the end, and gives the summary line.
    void close() override;
    // After close(): the broker acknowledged the last messages.
    bool delivered() const { return delivered_; }
    // --mqtt-remove: waits (bounded) until the broker handed over what the
    // identity left, and its meters are being taken off it.
    bool wait_swept() const;

    // The writes asked for on the broker since the last call, oldest first,
    // and their results.
    bool next_write(WriteRequest& request) { return gateway_->next_write(request); }
    void write_done(const WriteRequest& request, const WriteOutcome& outcome)
    {
        gateway_->write_done(request, outcome);
    }
    // Messages published, dropped and reconnects so far.
    MqttCounters counters() const { return gateway_->counters(); }

private:
    MqttIdentityLock lock_;
    std::unique_ptr<MqttGateway> gateway_;
    bool closed_ = false;
    bool delivered_ = false;
};

// --mqtt-remove: polls nothing; takes every meter the identity announced
// (those found on the broker and those of --slave) off the broker. 0 when the
// broker took everything, kBrokerMissedTheEnd when it did not.
int remove_announced(const MqttOptions& options, const std::vector<int>& slaves, const std::string& line_identity);

} // namespace meterhost
