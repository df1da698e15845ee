// meterhost: loads the meter plug-in as the controller's host does, creates
// one device per meter and polls the meters on one line through them: the
// simulated meters, meters over Modbus TCP or on a Modbus RTU line.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "sim/simulated_bus.h"
#include "tools/jsonfile/json_file.h"
#include "tools/jsonfile/register_file.h"
#include "tools/meterhost/check/check_run.h"
#include "tools/meterhost/cli/note.h"
#include "tools/meterhost/cli/options.h"
#include "tools/meterhost/round/value_names.h"
#include "tools/meterhost/run/device_router.h"
#include "tools/meterhost/run/run_parts.h"
#include "tools/meterhost/run/runner.h"
#include "tools/meterhost/run/scan.h"
#include "tools/meterhost/sinks/metrics/metrics_sink.h"
#include "tools/meterhost/sinks/mqtt/mqtt_identity.h"
#include "tools/meterhost/sinks/mqtt/mqtt_sink.h"
#include "tools/meterhost/sinks/plugin_log.h"
#include "tools/meterhost/sinks/stdout_sink.h"

namespace {

// Standard output closed without an error; `what` names it otherwise.
int flushed(const char* what)
{
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0)
        return 0;
    meterhost::note(std::string("cannot write ") + what + ": " + std::strerror(errno));
    return meterhost::Runner::kFailed;
}

// With --metrics: the page's server, listening before the line is opened,
// its address said on standard error.
std::unique_ptr<meterhost::MetricsSink> start_metrics(const meterhost::Options& options,
                                                     const std::vector<std::unique_ptr<meterhost::PolledMeter>>& meters)
{
    using namespace meterhost;
    if (!options.metrics)
        return nullptr;
    std::vector<MetricsSink::Meter> labels;
    for (const std::unique_ptr<PolledMeter>& meter : meters)
        labels.push_back({meter->slave(), meter->data_id()});
    auto metrics = std::make_unique<MetricsSink>();
    std::string reason;
    if (!metrics->start(options.metrics_host, options.metrics_port, labels, reason))
        throw std::runtime_error(reason);
    note("metrics at http://" + options.metrics_host + ":" + std::to_string(metrics->port()) + "/metrics");
    return metrics;
}

// The parts of a polling run, built in the order that keeps a refused run
// from changing anything: the inputs and the log first, then the meters
// (each claims its state directory), the line, the broker's gateway, and
// only then the state directories opened. Throws std::runtime_error for a
// failure before the first round.
int poll(const meterhost::Options& options)
{
    using namespace meterhost;
    // Nothing polled: no line, no meters.
    if (options.mqtt.remove)
        return remove_announced(options.mqtt, options.slaves, line_identity(options));
    std::vector<sim::RegisterBank> round_maps;
    for (const std::string& file : options.registers)
        round_maps.push_back(jsonfile::load_register_file(file));
    sim::SimulatedBus simulated(options.slaves,
                                std::vector<std::vector<sim::RegisterBank>>(options.slaves.size(), round_maps));
    RunParts parts;
    parts.config = options.config.empty() ? Json::Value(Json::objectValue) : jsonfile::read_json_file(options.config);
    PluginLog log;
    std::string reason;
    if (!log.open(options.log, reason))
        throw std::runtime_error(reason);
    // The router and the line outlive the meters, whose masters they serve.
    DeviceRouter router;
    std::unique_ptr<hostrun::Transport> line;
    std::vector<std::unique_ptr<PolledMeter>> meters = make_meters(options, router);
    std::unique_ptr<MetricsSink> metrics = start_metrics(options, meters);
    line = open_line(options, meters.front()->device_baud(), simulated);
    std::unique_ptr<MqttSink> mqtt;
    if (options.mqtt.enabled)
        mqtt = std::make_unique<MqttSink>(options.mqtt, options.slaves, options.names, line_identity(options));
    open_states(meters);

    StdoutSink output(options, log, line->describe());
    std::unique_ptr<CheckRun> check;
    if (options.check.enabled) {
        // The check takes the rounds alone and shows its own verdict.
        check = std::make_unique<CheckRun>(options, meters, *line, output);
        parts.sinks = {check.get()};
        parts.judge = check.get();
    } else {
        parts.sinks.push_back(&output);
        if (mqtt)
            parts.sinks.push_back(mqtt.get());
    }
    parts.line = line.get();
    parts.meters = &meters;
    parts.log = &log;
    parts.broker_writes = check ? nullptr : mqtt.get();
    parts.broker = parts.broker_writes;
    parts.before_round = [&simulated](long long round) { simulated.start_round(round); };
    if (metrics)
        parts.after_meter_round = [&](std::size_t k, const RoundRecord& record, std::chrono::steady_clock::duration took) {
            const RunReport& report = meters[k]->report();
            metrics->meter_round(k, MeterRound{record, took, report.retries(), report.timeouts()});
            if (mqtt)
                metrics->mqtt(mqtt->counters().published, mqtt->counters().dropped);
        };
    Runner runner(options, std::move(parts));
    return runner.run();
}

} // namespace

int main(int argc, char** argv)
{
    using namespace meterhost;
    Options options;
    std::string error;
    if (!parse_options(argc, argv, options, error)) {
        note(error);
        note("see meterhost --help");
        return 2;
    }
    if (options.help) {
        print_usage(stdout);
        return flushed("the usage");
    }
    if (options.version) {
        std::printf("meterhost %s\n", MIRNAK_VERSION);
        return flushed("the version");
    }
    if (options.list_values) {
        if (print_value_list(stdout))
            return 0;
        note(std::string("cannot write the list of values: ") + std::strerror(errno));
        return 1;
    }
    Runner::handle_signals();
    if (options.scan)
        return run_scan(options);
    try {
        return poll(options);
    } catch (const std::exception& e) {
        note(e.what());
        return Runner::kFailed;
    }
}
