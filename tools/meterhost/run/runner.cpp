#include "tools/meterhost/run/runner.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include <sys/stat.h>

#include "hostrun/in_process_transport.h"
#include "hostrun/state_dir.h"
#include "hostrun/stop_request.h"
#include "hostrun/tcp_transport.h"
#include "sim/modbus_slave.h"
#include "tools/jsonfile/json_file.h"
#include "tools/jsonfile/json_text.h"
#include "tools/jsonfile/register_file.h"
#include "tools/meterhost/cli/note.h"
#include "tools/meterhost/run/meter_line.h"

namespace meterhost {

namespace {

using Clock = std::chrono::steady_clock;

void on_signal(int)
{
    // The handler was installed to run once: the default action ends the
    // process at a second signal.
    hostrun::request_stop();
}

// Meter `k` of the line: the k-th slave of --slave, the data ids counted on
// from --data-id, and with several meters a state subfolder of its own.
MeterSettings meter_settings(const Options& o, std::size_t k)
{
    MeterSettings s;
    s.plugin = o.plugin;
    s.slave = o.slaves[k];
    s.data_id = o.data_id + static_cast<unsigned>(k);
    s.timeout_ms = o.timeout_ms;
    s.retries = o.retries;
    s.state_dir = o.state_dir.empty() || o.slaves.size() == 1 ? o.state_dir
                                                                : o.state_dir + "/" + std::to_string(s.slave);
    s.trace = o.trace;
    return s;
}

// Null when the device gave no values text, or one that does not parse.
Json::Value parsed_values(const std::string& text)
{
    Json::Value values;
    std::string errors;
    return jsonfile::parse_text(text, values, errors) ? values : Json::Value();
}

} // namespace

Runner::Runner(const Options& options) : options_(options) {}

Runner::~Runner() = default;

void Runner::handle_signals()
{
    hostrun::stop_fd(); // made before a handler can want it
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int Runner::run()
{
    open_inputs();
    add_meters();
    start_metrics();
    open_line();
    start_mqtt();
    open_states();
    start_meters();
    poll_rounds();
    if (options_.write && !stopped())
        write_registers(*meters_.front());
    finish();
    return exit_status();
}

bool Runner::stopped() const { return hostrun::stop_requested() || output_failed_; }

// The simulated meters' registers, the devices' configuration and where the
// values go.
void Runner::open_inputs()
{
    std::vector<sim::RegisterBank> round_maps;
    for (const std::string& file : options_.registers)
        round_maps.push_back(jsonfile::load_register_file(file));
    const std::vector<std::vector<sim::RegisterBank>> series(options_.slaves.size(), round_maps);
    bus_ = sim::SimulatedBus(options_.slaves, series);
    config_ = options_.config.empty() ? Json::Value(Json::objectValue) : jsonfile::read_json_file(options_.config);
    std::string reason;
    if (!output_.open(options_, reason))
        throw std::runtime_error(reason);
}

void Runner::add_meters()
{
    std::string reason;
    if (!options_.state_dir.empty() && options_.slaves.size() > 1 &&
        !hostrun::make_state_parent(options_.state_dir, reason))
        throw std::runtime_error(reason);
    if (options_.check.enabled)
        check_ = std::make_unique<CheckRun>(options_, options_.slaves.size());
    for (std::size_t k = 0; k < options_.slaves.size(); ++k)
        meters_.push_back(std::make_unique<PolledMeter>(meter_settings(options_, k)));
}

// Only once every meter's directory is claimed, the line is open and the
// broker's gateway started does a directory change: a run refused before
// leaves every one as it was.
void Runner::open_states()
{
    for (const std::unique_ptr<PolledMeter>& meter : meters_) {
        std::vector<std::string> notes;
        meter->open_state(notes);
        for (const std::string& n : notes)
            note(n);
    }
}

// The simulated line: each slave of --slave answers from its own bank; any
// other address gets no reply.
std::size_t Runner::answer(int slave, const std::uint8_t* pdu, std::size_t length, std::uint8_t* reply)
{
    return bus_.answer(slave, pdu, length, reply);
}

// The line runs at the first device's speed unless one is given.
void Runner::open_line()
{
    const Options& o = options_;
    if (o.line == Line::simulate) {
        line_ = std::make_unique<hostrun::InProcessTransport>(
            [this](int slave, const std::uint8_t* pdu, std::size_t length, std::uint8_t* reply) {
                return answer(slave, pdu, length, reply);
            });
        if (o.trace)
            std::fputs(line_trace(*line_).c_str(), stderr);
        return;
    }
    std::string failure;
    line_ = open_meter_line(o, o.baud > 0 ? o.baud : meters_.front()->device_baud(), o.parity, failure);
    if (line_ == nullptr)
        throw std::runtime_error(failure);
    if (o.trace)
        std::fputs(line_trace(*line_).c_str(), stderr);
}

// Each device gets its configuration and, from its cache, the values it
// showed last, which are shown before the first round as round 0.
void Runner::start_meters()
{
    for (std::size_t k = 0; k < meters_.size(); ++k) {
        if (!meters_[k]->start(*line_, config_))
            continue;
        const std::string text = meters_[k]->values();
        RoundOutcome outcome;
        outcome.source = Source::cache;
        outcome.time = meters_[k]->cache_written();
        outcome.values = values_of(text);
        if (!show(k, outcome, text))
            return;
    }
}

void Runner::poll_rounds()
{
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.interval));
    auto next_start = Clock::now();
    for (long long round = 1; !stopped() && (options_.rounds == 0 || round <= options_.rounds); ++round) {
        if (round > 1 && !wait_for_round(next_start))
            break;
        step_round_maps(round);
        next_start = Clock::now() + interval;
        for (std::size_t k = 0; k < meters_.size() && !stopped(); ++k) {
            poll_round(k, round);
            service_.alive();
        }
        if (hostrun::stop_requested())
            break;
        // The line is open and has had its first round, done or failed.
        service_.ready();
        ++rounds_polled_;
        if (metrics_ && mqtt_)
            metrics_->mqtt(mqtt_->counters().published, mqtt_->counters().dropped);
        carry_out_mqtt_writes(Clock::now() + interval / 2);
    }
}

bool Runner::wait_for_round(Clock::time_point next_start)
{
    for (Clock::time_point tell = service_.next_alive(); tell < next_start; tell = service_.next_alive()) {
        if (!hostrun::wait_unless_stopped(tell))
            return false;
        service_.alive();
    }
    return hostrun::wait_unless_stopped(next_start);
}

// The built-in installation counts its energy on each round; a series of
// maps is read round by round, the last one from there on.
void Runner::step_round_maps(long long round)
{
    bus_.start_round(round);
}

Json::Value Runner::values_of(const std::string& text) const
{
    if (output_.shows_text_alone() && !mqtt_ && !check_ && !metrics_)
        return Json::Value();
    return parsed_values(text);
}

void Runner::poll_round(std::size_t meter, long long round)
{
    RoundOutcome outcome;
    outcome.round = round;
    std::string failure;
    std::string text;
    const Clock::time_point started = Clock::now();
    if (meters_[meter]->poll_round(failure)) {
        text = meters_[meter]->values();
        outcome.values = values_of(text);
    } else if (hostrun::stop_requested()) {
        return;
    } else {
        ++rounds_failed_;
        outcome.error = "round " + std::to_string(round) + " failed: " + failure;
        note(outcome.error);
    }
    show(meter, outcome, text);
    count_round(meter, outcome, Clock::now() - started);
}

void Runner::count_round(std::size_t meter, const RoundOutcome& outcome, Clock::duration took)
{
    if (!metrics_)
        return;
    const RunReport& report = meters_[meter]->report();
    metrics_->meter_round(meter, MeterRound{outcome, took, report.retries(), report.timeouts()});
}

void Runner::start_metrics()
{
    if (!options_.metrics)
        return;
    std::vector<MetricsSink::Meter> meters;
    for (const std::unique_ptr<PolledMeter>& meter : meters_)
        meters.push_back({meter->slave(), meter->data_id()});
    metrics_ = std::make_unique<MetricsSink>();
    std::string reason;
    if (!metrics_->start(options_.metrics_host, options_.metrics_port, meters, reason))
        throw std::runtime_error(reason);
    note("metrics at http://" + options_.metrics_host + ":" + std::to_string(metrics_->port()) + "/metrics");
}

void Runner::write_registers(PolledMeter& meter)
{
    const WriteOutcome outcome = meter.write(options_.write_address, options_.write_values);
    write_confirmed_ = outcome.result == WriteResult::confirmed;
    // A write whose wait for the echo a signal ended was not made.
    write_made_ = !hostrun::stop_requested();
    note(meter.write_report(options_.write_address, options_.write_values, outcome));
}

// The password is read here, once, and handed to the gateway, which wipes it.
void Runner::start_mqtt()
{
    const MqttOptions& o = options_.mqtt;
    if (!o.enabled)
        return;
    std::string password;
    std::string error;
    std::vector<std::string> notes;
    const bool read = read_mqtt_password(o, password, error, notes);
    for (const std::string& n : notes)
        note(n);
    if (!read)
        throw std::runtime_error(error);
    mqtt_ = std::make_unique<MqttGateway>(o, std::move(password), options_.slaves,
                                          std::vector<ValueName>(value_names_begin(), value_names_end()),
                                          options_.names == Names::english ? StateKeys::english : StateKeys::device);
    if (!mqtt_->start(error))
        throw std::runtime_error(error);
}

void Runner::publish(const RoundOutcome& outcome)
{
    if (!mqtt_)
        return;
    if (outcome.source == Source::cache)
        mqtt_->publish_cached_state(outcome.slave, record_text(round_record(outcome, options_.names)));
    else if (outcome.completed())
        mqtt_->publish_state(outcome.slave, record_text(round_record(outcome, options_.names)));
    else
        mqtt_->publish_unavailable(outcome.slave);
}

// Writes asked for on the broker get a bounded share of the time between
// rounds: one after every round, more only until `until` (half the interval
// on), so that a stream of writes to a meter that does not answer them never
// stops the polling. The others wait in the gateway's bounded queue.
void Runner::carry_out_mqtt_writes(Clock::time_point until)
{
    WriteRequest request;
    for (bool first = true; mqtt_ && !stopped() && (first || Clock::now() < until) && mqtt_->next_write(request);
         first = false) {
        for (const std::unique_ptr<PolledMeter>& meter : meters_) {
            if (meter->slave() != request.slave)
                continue;
            const WriteOutcome outcome = meter->write(request.address, request.values);
            note(meter->write_report(request.address, request.values, outcome) + " (asked on the MQTT broker)");
            mqtt_->write_done(request, outcome);
        }
    }
}

// The exit status stays about the meters: a broker that is away at the end
// is only said.
void Runner::finish_mqtt()
{
    if (!mqtt_)
        return;
    if (!mqtt_->stop(std::chrono::seconds(5)))
        note(mqtt_->undelivered_note());
    std::fprintf(stderr, "summary: %s\n", mqtt_summary(mqtt_->counters()).c_str());
}

bool Runner::show(std::size_t k, RoundOutcome& outcome, const std::string& text)
{
    const PolledMeter& meter = *meters_[k];
    outcome.slave = meter.slave();
    // Values restored from the cache keep the time they were read.
    if (outcome.source != Source::cache)
        outcome.time = std::chrono::system_clock::now();
    if (check_) {
        check_->collect(k, outcome);
        return true;
    }
    const std::string what = outcome.source == Source::cache
                                 ? "values restored from the cache, not yet read"
                                 : "round " + std::to_string(outcome.round);
    const std::string heading = "Slave " + std::to_string(meter.slave()) + " at " + line_->describe() +
                                ", data id " + std::to_string(meter.data_id()) + " - " + what;
    publish(outcome);
    return output_.show(outcome, text, heading, k == 0) || output_failed(output_.failure());
}

bool Runner::output_failed(const std::string& reason)
{
    if (!output_failed_)
        note("cannot write the values: " + reason);
    output_failed_ = true;
    return false;
}

void Runner::judge_meters()
{
    const int baud = options_.baud > 0 ? options_.baud : meters_.front()->device_baud();
    for (std::size_t k = 0; k < meters_.size() && !stopped(); ++k) {
        const PolledMeter& meter = *meters_[k];
        CheckRun::Meter judged;
        judged.slave = meter.slave();
        judged.heading = "Slave " + std::to_string(meter.slave()) + " at " + line_->describe() + ", data id " +
                         std::to_string(meter.data_id()) + " - check of " + std::to_string(rounds_polled_) +
                         (rounds_polled_ == 1 ? " round" : " rounds");
        judged.line = meter.report().line_figures(options_.timeout_ms);
        judged.settings = line_settings(options_, baud);
        if (!check_->judge(k, judged, output_))
            output_failed(output_.failure());
    }
}

void Runner::finish()
{
    if (check_ && !stopped())
        judge_meters();
    output_.finish();
    const bool interrupted = hostrun::stop_requested();
    if (interrupted)
        note("stopped by a signal after " + std::to_string(rounds_polled_) + " whole rounds");
    if (options_.trace || options_.summary)
        for (const std::unique_ptr<PolledMeter>& meter : meters_)
            meter->report().print_summary(stderr);
    else
        print_run_summary();
    finish_mqtt();
}

// One line for the whole run, so that a service's journal is not filled with
// every read's figures at each stop.
void Runner::print_run_summary() const
{
    long long completed = 0, failed = 0, retries = 0, timeouts = 0;
    for (const std::unique_ptr<PolledMeter>& meter : meters_) {
        const RunReport& report = meter->report();
        completed += report.completed();
        failed += report.failed();
        retries += report.retries();
        timeouts += report.timeouts();
    }
    std::fprintf(stderr, "summary: %lld rounds of %zu meters: %lld completed, %lld failed, %lld retries, %lld time-outs\n",
                 rounds_polled_, meters_.size(), completed, failed, retries, timeouts);
}

// 130 when a signal stopped the run before it did all it was asked (rounds
// left of a fixed number, or the write); a run of --rounds 0 that a signal
// ends has done all it was asked once its rounds completed.
int Runner::exit_status() const
{
    const bool interrupted = hostrun::stop_requested();
    const bool rounds_left = options_.rounds > 0 && rounds_polled_ < options_.rounds;
    if (interrupted && !output_failed_ && (rounds_left || (options_.write && !write_made_)))
        return kInterrupted;
    bool state_failed = false;
    for (const std::unique_ptr<PolledMeter>& meter : meters_)
        state_failed = state_failed || meter->state_failed();
    // The check judges failed rounds itself (its line check fails); a
    // signal leaves the meters unjudged.
    if (check_ && interrupted && !output_failed_)
        return kInterrupted;
    const bool log_failed = output_.log_failed();
    if (check_)
        return check_->failed() || output_failed_ || log_failed || state_failed ? kFailed : 0;
    const bool failed = rounds_failed_ > 0 || output_failed_ || log_failed || state_failed || !write_confirmed_;
    return failed || (options_.write && !write_made_) ? kFailed : 0;
}

} // namespace meterhost
