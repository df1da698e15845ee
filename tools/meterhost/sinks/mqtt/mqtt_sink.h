#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/meterhost/cli/mqtt_options.h"
#include "tools/meterhost/round/value_keys.h"
#include "tools/meterhost/sinks/mqtt/mqtt_gateway.h"
#include "tools/meterhost/sinks/round_sink.h"

namespace meterhost {

// The broker as one of the run's sinks: each meter's round goes to the
// gateway as its state (the record's own line) or as the meter's going
// offline; the writes asked for on the broker come back through it.
class MqttSink : public RoundSink {
public:
    // Reads the password and starts the gateway; throws std::runtime_error
    // with the reason when either fails.
    MqttSink(const MqttOptions& options, const std::vector<int>& slaves, Names names);

    bool take(const RoundRecord& record) override;
    // Stops the gateway (a broker that is away at the end is only said) and
    // gives the summary line.
    void close() override;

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
    std::unique_ptr<MqttGateway> gateway_;
};

} // namespace meterhost
