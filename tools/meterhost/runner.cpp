#include "tools/meterhost/runner.h"

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

#include "hostrun/libmodbus_transport.h"
#include "hostrun/in_process_transport.h"
#include "sim/modbus_slave.h"
#include "tools/jsonfile/json_file.h"
#include "tools/jsonfile/register_file.h"
#include "tools/meterhost/note.h"

namespace meterhost {

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t interrupted = 0;

void on_signal(int sig)
{
    interrupted = 1;
    // A second interrupt ends the runner at once.
    std::signal(sig, SIG_DFL);
}

// Sleeps until `when`, waking early on an interrupt.
void wait_until(Clock::time_point when)
{
    while (!interrupted && Clock::now() < when)
        std::this_thread::sleep_for(std::min<Clock::duration>(when - Clock::now(), std::chrono::milliseconds(50)));
}

MeterSettings meter_settings(const Options& o)
{
    MeterSettings s;
    s.plugin = o.plugin;
    s.slave = o.slave;
    s.data_id = o.data_id;
    s.timeout_ms = o.timeout_ms;
    s.state_dir = o.state_dir;
    s.trace = o.trace;
    return s;
}

std::unique_ptr<hostrun::Transport> make_line(const Options& o, sim::RegisterBank& bank, int device_baud,
                                              std::string& what)
{
    switch (o.line) {
    case Line::simulate: {
        auto answer = [&bank](const std::uint8_t* pdu, std::size_t length, std::uint8_t* reply) {
            return sim::answer_pdu(bank, pdu, length, reply);
        };
        return std::make_unique<hostrun::InProcessTransport>(answer, o.slave);
    }
    case Line::tcp:
        what = "cannot connect to " + o.host + ":" + o.port;
        return hostrun::make_tcp_transport(o.host, o.port, o.slave, o.timeout_ms);
    case Line::rtu:
        what = "cannot open serial device " + o.device;
        return hostrun::make_rtu_transport(o.device, o.baud > 0 ? o.baud : device_baud, o.parity, o.slave,
                                           o.timeout_ms);
    }
    throw std::logic_error("no such line");
}

} // namespace

Runner::Runner(const Options& options) : options_(options) {}

Runner::~Runner() = default;

int Runner::run()
{
    open_inputs();
    add_meters();
    open_line();
    start_meters();
    poll_rounds();
    if (options_.write && !stopped())
        write_registers(*meters_.front());
    finish();
    return exit_status();
}

bool Runner::stopped() const { return interrupted || output_failed_; }

// The simulated meter's registers, the devices' configuration and where the
// values go.
void Runner::open_inputs()
{
    simulated_registers_live_ = options_.registers.empty();
    bank_ = simulated_registers_live_ ? sim::RegisterBank::live_installation()
                                      : jsonfile::load_register_file(options_.registers);
    config_ = options_.config.empty() ? Json::Value(Json::objectValue) : jsonfile::read_json_file(options_.config);
    std::string reason;
    if (!output_.open(options_.format, options_.log, reason))
        throw std::runtime_error(reason);
}

void Runner::add_meters()
{
    std::vector<std::string> notes;
    meters_.push_back(std::make_unique<PolledMeter>(meter_settings(options_), notes));
    for (const std::string& n : notes)
        note(n);
}

// The line runs at the first device's speed unless one is given.
void Runner::open_line()
{
    std::string what;
    line_ = make_line(options_, bank_, meters_.front()->device_baud(), what);
    std::string reason;
    if (!line_->open(reason))
        throw std::runtime_error(what + ": " + reason);
}

// Each device gets its configuration and, from its cache, the values it
// showed last, which are shown before the first round.
void Runner::start_meters()
{
    for (const std::unique_ptr<PolledMeter>& meter : meters_)
        if (meter->start(*line_, config_) && !show(*meter, "restored from " + meter->cache_path()))
            return;
}

void Runner::poll_rounds()
{
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.interval));
    auto next_start = Clock::now();
    for (long long round = 1; !stopped() && (options_.rounds == 0 || round <= options_.rounds); ++round) {
        if (round > 1)
            wait_until(next_start);
        if (stopped())
            break;
        if (simulated_registers_live_ && round > 1)
            bank_.advance_energy(1);
        next_start = Clock::now() + interval;
        for (std::size_t k = 0; k < meters_.size() && !output_failed_; ++k)
            poll_round(*meters_[k], round);
        ++rounds_polled_;
    }
}

void Runner::poll_round(PolledMeter& meter, long long round)
{
    std::string failure;
    if (meter.poll_round(failure)) {
        show(meter, "round " + std::to_string(round));
    } else {
        ++rounds_failed_;
        note("round " + std::to_string(round) + " failed: " + failure);
    }
}

void Runner::write_registers(PolledMeter& meter)
{
    std::string outcome;
    write_confirmed_ = meter.write(options_.write_address, options_.write_values, outcome);
    write_made_ = true;
    note(outcome);
}

bool Runner::show(PolledMeter& meter, const std::string& what)
{
    const std::string heading = "meter slave " + std::to_string(meter.slave()) + " on " + line_->describe() +
                                ", data id " + std::to_string(meter.data_id()) + " - " + what;
    return output_.show(meter.values(), heading) || output_failed(output_.failure());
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
    if (!output_failed_ && !output_.finish())
        output_failed(output_.failure());
    if (options_.trace || interrupted)
        for (const std::unique_ptr<PolledMeter>& meter : meters_)
            meter->report().print_summary(stderr);
}

// 130 when a signal stopped the run before it did all it was asked (rounds
// left of a fixed number, or the write); a run of --rounds 0 that a signal
// ends has done all it was asked once its rounds completed.
int Runner::exit_status() const
{
    const bool rounds_left = options_.rounds > 0 && rounds_polled_ < options_.rounds;
    if (interrupted && !output_failed_ && (rounds_left || (options_.write && !write_made_)))
        return kInterrupted;
    bool state_failed = false;
    for (const std::unique_ptr<PolledMeter>& meter : meters_)
        state_failed = state_failed || meter->state_failed();
    const bool failed = rounds_failed_ > 0 || output_failed_ || state_failed || !write_confirmed_;
    return failed || (options_.write && !write_made_) ? kFailed : 0;
}

} // namespace meterhost
