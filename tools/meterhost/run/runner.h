#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "hostrun/transport.h"
#include "tools/meterhost/cli/options.h"
#include "tools/meterhost/run/polled_meter.h"
#include "tools/meterhost/run/run_judge.h"
#include "tools/meterhost/run/service_manager.h"
#include "tools/meterhost/sinks/mqtt/mqtt_sink.h"
#include "tools/meterhost/sinks/plugin_log.h"
#include "tools/meterhost/sinks/round_sink.h"

namespace meterhost {

// What a run works with, built before it (main.cpp builds them).
struct RunParts {
    hostrun::Transport* line = nullptr;
    std::vector<std::unique_ptr<PolledMeter>>* meters = nullptr;
    Json::Value config;
    // Every meter's round goes to each of these, in turn.
    std::vector<RoundSink*> sinks;
    PluginLog* log = nullptr;
    // With --mqtt-writes: the writes asked for on the broker.
    MqttSink* broker_writes = nullptr;
    // With --mqtt: whether the broker took the run's last messages.
    const MqttSink* broker = nullptr;
    // With --check: the check's verdict is the run's.
    const RunJudge* judge = nullptr;
    // Before each round (the simulated meters take their next registers).
    std::function<void(long long round)> before_round;
    // After each meter's round, once the sinks have it, with the time the
    // round took (--metrics counts the meters' rounds and their times).
    std::function<void(std::size_t meter, const RoundRecord& record, std::chrono::steady_clock::duration took)>
        after_meter_round;
};

// One run of meterhost: the devices started (their cached values shown as
// round 0), the meters polled in turn for the rounds asked, each round handed
// to the sinks, the write after the rounds, and the exit status.
class Runner {
public:
    // Exit statuses besides 0 (everything completed) and 2 (bad argument).
    static constexpr int kFailed = 1;
    static constexpr int kInterrupted = 130;
    static constexpr int kBrokerMissedTheEnd = MqttSink::kBrokerMissedTheEnd;

    Runner(const Options& options, RunParts parts);

    // The whole run; returns the exit status.
    int run();

    // Ctrl-C and SIGTERM: the first asks the run to stop (hostrun's stop
    // request, which every wait of the run watches), a second ends the
    // process at once.
    static void handle_signals();

private:
    void start_meters();
    void poll_rounds();
    // Until `next_start`, telling the service manager's watchdog on the way;
    // false when stopped.
    bool wait_for_round(std::chrono::steady_clock::time_point next_start);
    void poll_round(std::size_t meter, long long round);
    void write_registers(PolledMeter& meter);
    // The writes asked for on the broker since the last round.
    // The writes asked for on the broker since the last round, until
    // `until` (at least one).
    void carry_out_broker_writes(std::chrono::steady_clock::time_point until);
    // False, once said, when the values could not be written.
    bool hand_to_sinks(std::size_t meter, RoundRecord& record);
    bool output_failed(const std::string& reason);
    // A signal, or values that could not be written, ended the run.
    bool stopped() const;
    void finish();
    void print_run_summary() const;
    int exit_status() const;

    const Options& options_;
    RunParts parts_;
    std::vector<std::unique_ptr<PolledMeter>>& meters_;
    long long rounds_polled_ = 0;
    long long rounds_failed_ = 0;
    bool write_confirmed_ = true;
    bool write_made_ = false;
    bool output_failed_ = false;
    ServiceManager service_;
};

} // namespace meterhost
