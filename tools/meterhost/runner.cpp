#include "tools/meterhost/runner.h"

#include <chrono>
#include <csignal>
#include <memory>
#include <stdexcept>

#include <json/reader.h>
#include <sys/stat.h>

#include "hostrun/in_process_transport.h"
#include "hostrun/libmodbus_transport.h"
#include "hostrun/state_dir.h"
#include "hostrun/stop_request.h"
#include "sim/modbus_slave.h"
#include "tools/jsonfile/json_file.h"
#include "tools/jsonfile/register_file.h"
#include "tools/meterhost/note.h"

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

Json::Value parsed_values(const std::string& text)
{
    Json::Value values;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (text.empty() || !reader->parse(text.data(), text.data() + text.size(), &values, &errors))
        return Json::Value();
    return values;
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
    open_line();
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
    simulated_registers_live_ = options_.registers.empty();
    const sim::RegisterBank bank = simulated_registers_live_ ? sim::RegisterBank::live_installation()
                                                             : jsonfile::load_register_file(options_.registers);
    banks_.assign(options_.slaves.size(), bank);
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
    for (std::size_t k = 0; k < options_.slaves.size(); ++k)
        meters_.push_back(std::make_unique<PolledMeter>(meter_settings(options_, k)));
}

// Only once every meter's directory is claimed and the line is open does a
// directory change: a run refused before leaves every one as it was.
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
    for (std::size_t k = 0; k < options_.slaves.size(); ++k)
        if (options_.slaves[k] == slave)
            return sim::answer_pdu(banks_[k], pdu, length, reply);
    return 0;
}

// The line runs at the first device's speed unless one is given.
void Runner::open_line()
{
    const Options& o = options_;
    std::string what;
    switch (o.line) {
    case Line::simulate:
        line_ = std::make_unique<hostrun::InProcessTransport>(
            [this](int slave, const std::uint8_t* pdu, std::size_t length, std::uint8_t* reply) {
                return answer(slave, pdu, length, reply);
            });
        break;
    case Line::tcp:
        what = "cannot connect to " + o.host + ":" + o.port;
        line_ = hostrun::make_tcp_transport(o.host, o.port, o.timeout_ms);
        break;
    case Line::rtu:
        what = "cannot open serial device " + o.device;
        line_ = hostrun::make_rtu_transport(o.device, o.baud > 0 ? o.baud : meters_.front()->device_baud(), o.parity,
                                            o.timeout_ms);
        break;
    }
    std::string reason;
    if (!line_->open(reason))
        throw std::runtime_error(what + ": " + reason);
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
        outcome.values = parsed_values(text);
        if (!show(k, outcome, text))
            return;
    }
}

void Runner::poll_rounds()
{
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.interval));
    auto next_start = Clock::now();
    for (long long round = 1; !stopped() && (options_.rounds == 0 || round <= options_.rounds); ++round) {
        if (round > 1 && !hostrun::wait_unless_stopped(next_start))
            break;
        if (simulated_registers_live_ && round > 1)
            for (sim::RegisterBank& bank : banks_)
                bank.advance_energy(1);
        next_start = Clock::now() + interval;
        for (std::size_t k = 0; k < meters_.size() && !stopped(); ++k)
            poll_round(k, round);
        if (hostrun::stop_requested())
            break;
        ++rounds_polled_;
    }
}

void Runner::poll_round(std::size_t meter, long long round)
{
    RoundOutcome outcome;
    outcome.round = round;
    std::string failure;
    std::string text;
    if (meters_[meter]->poll_round(failure)) {
        text = meters_[meter]->values();
        outcome.values = parsed_values(text);
    } else if (hostrun::stop_requested()) {
        return;
    } else {
        ++rounds_failed_;
        outcome.error = "round " + std::to_string(round) + " failed: " + failure;
        note(outcome.error);
    }
    show(meter, outcome, text);
}

void Runner::write_registers(PolledMeter& meter)
{
    std::string outcome;
    write_confirmed_ = meter.write(options_.write_address, options_.write_values, outcome);
    write_made_ = true;
    note(outcome);
}

bool Runner::show(std::size_t k, RoundOutcome& outcome, const std::string& text)
{
    const PolledMeter& meter = *meters_[k];
    outcome.slave = meter.slave();
    outcome.time = std::chrono::system_clock::now();
    const std::string what = outcome.source == Source::cache
                                 ? "values restored from the cache, not yet read"
                                 : "round " + std::to_string(outcome.round);
    const std::string heading = "Slave " + std::to_string(meter.slave()) + " at " + line_->describe() +
                                ", data id " + std::to_string(meter.data_id()) + " - " + what;
    return output_.show(outcome, text, heading, k == 0) || output_failed(output_.failure());
}

bool Runner::output_failed(const std::string& reason)
{
    if (!output_failed_)
        note("cannot write the values: " + reason);
    output_failed_ = true;
    return false;
}

void Runner::finish()
{
    output_.finish();
    const bool interrupted = hostrun::stop_requested();
    if (interrupted)
        note("stopped by a signal after " + std::to_string(rounds_polled_) + " whole rounds");
    if (options_.trace || interrupted)
        for (const std::unique_ptr<PolledMeter>& meter : meters_)
            meter->report().print_summary(stderr);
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
    const bool failed =
        rounds_failed_ > 0 || output_failed_ || output_.log_failed() || state_failed || !write_confirmed_;
    return failed || (options_.write && !write_made_) ? kFailed : 0;
}

} // namespace meterhost
