#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "hostrun/transport.h"
#include "sim/simulated_bus.h"
#include "tools/meterhost/check/check_run.h"
#include "tools/meterhost/sinks/mqtt/mqtt_gateway.h"
#include "tools/meterhost/cli/options.h"
#include "tools/meterhost/run/polled_meter.h"
#include "tools/meterhost/run/service_manager.h"
#include "tools/meterhost/sinks/metrics/metrics_sink.h"
#include "tools/meterhost/sinks/value_output.h"

namespace meterhost {

// One run of meterhost: it opens the line, wires each meter's device to it,
// polls the meters in turn for the rounds asked, shows their values, writes
// after the rounds and gives the exit status.
class Runner {
public:
    // Exit statuses besides 0 (everything completed) and 2 (bad argument).
    static constexpr int kFailed = 1;
    static constexpr int kInterrupted = 130;

    explicit Runner(const Options& options);
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // The whole run. Returns the exit status; throws std::runtime_error for a
    // failure that stops the run before its first round (a file, the plug-in,
    // the line, the state directory).
    int run();

    // Ctrl-C and SIGTERM: the first asks the run to stop (hostrun's stop
    // request, which every wait of the run watches), a second ends the
    // process at once.
    static void handle_signals();

private:
    void open_inputs();
    void add_meters();
    void open_line();
    void open_states();
    void start_meters();
    void poll_rounds();
    // Until `next_start`, telling the service manager's watchdog on the way;
    // false when stopped.
    bool wait_for_round(std::chrono::steady_clock::time_point next_start);
    void poll_round(std::size_t meter, long long round);
    void write_registers(PolledMeter& meter);
    void start_mqtt();
    // A meter's round, or its values from the cache, to the broker.
    void publish(const RoundOutcome& outcome);
    // The writes asked for on the broker since the last round.
    void carry_out_mqtt_writes(std::chrono::steady_clock::time_point until);
    void finish_mqtt();
    // With --metrics: the server listens before the line is opened.
    void start_metrics();
    void count_round(std::size_t meter, const RoundOutcome& outcome, std::chrono::steady_clock::duration took);
    // False, once said, when the values could not be written.
    bool show(std::size_t meter, RoundOutcome& outcome, const std::string& text);
    // The round's values as an object, parsed only when the output, the
    // broker or the check uses them: --format json prints the text as it is.
    Json::Value values_of(const std::string& text) const;
    bool output_failed(const std::string& reason);
    // A signal, or values that could not be written, ended the run.
    bool stopped() const;
    void finish();
    void print_run_summary() const;
    // Under --check: every meter judged in turn.
    void judge_meters();
    void step_round_maps(long long round);
    int exit_status() const;
    std::size_t answer(int slave, const std::uint8_t* pdu, std::size_t length, std::uint8_t* reply);

    const Options& options_;
    // The simulated meters, one bank per meter, and the maps of --registers
    // that round N takes them from.
    sim::SimulatedBus bus_;
    Json::Value config_;
    ValueOutput output_;
    // The line outlives the meters, whose masters use it.
    std::unique_ptr<hostrun::Transport> line_;
    std::vector<std::unique_ptr<PolledMeter>> meters_;
    // With --mqtt: every meter's rounds to the broker.
    std::unique_ptr<MqttGateway> mqtt_;
    std::unique_ptr<CheckRun> check_;
    std::unique_ptr<MetricsSink> metrics_;
    ServiceManager service_;
    long long rounds_polled_ = 0;
    long long rounds_failed_ = 0;
    bool write_confirmed_ = true;
    bool write_made_ = false;
    bool output_failed_ = false;
};

} // namespace meterhost
