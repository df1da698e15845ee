#include "tools/meterhost/run/runner.h"

#include <chrono>
#include <csignal>
#include <cstdio>

#include "hostrun/stop_request.h"
#include "tools/meterhost/cli/note.h"

namespace meterhost {

namespace {

using Clock = std::chrono::steady_clock;

void on_signal(int)
{
    // The handler was installed to run once: the default action ends the
    // process at a second signal.
    hostrun::request_stop();
}

} // namespace

Runner::Runner(const Options& options, RunParts parts)
    : options_(options), parts_(std::move(parts)), meters_(*parts_.meters)
{
}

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
    start_meters();
    poll_rounds();
    if (options_.write && !stopped())
        write_registers(*meters_.front());
    finish();
    return exit_status();
}

bool Runner::stopped() const { return hostrun::stop_requested() || output_failed_; }

// Each device gets its configuration and, from its cache, the values it
// showed last, which are shown before the first round as round 0.
void Runner::start_meters()
{
    for (std::size_t k = 0; k < meters_.size(); ++k) {
        if (!meters_[k]->start(*parts_.line, parts_.config))
            continue;
        RoundRecord record;
        record.source = Source::cache;
        record.time = meters_[k]->cache_written();
        record.device_text = meters_[k]->values();
        if (!hand_to_sinks(k, record))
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
        if (parts_.before_round)
            parts_.before_round(round);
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
        carry_out_broker_writes(Clock::now() + interval / 2);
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

void Runner::poll_round(std::size_t meter, long long round)
{
    RoundRecord record;
    record.round = round;
    std::string failure;
    const Clock::time_point started = Clock::now();
    if (meters_[meter]->poll_round(failure)) {
        record.device_text = meters_[meter]->values();
    } else if (hostrun::stop_requested()) {
        return;
    } else {
        ++rounds_failed_;
        record.error = "round " + std::to_string(round) + " failed: " + failure;
        note(record.error);
    }
    hand_to_sinks(meter, record);
    if (parts_.after_meter_round)
        parts_.after_meter_round(meter, record, Clock::now() - started);
    // The round's log lines go out now also when no sink wrote values.
    parts_.log->flush();
}

void Runner::write_registers(PolledMeter& meter)
{
    const WriteOutcome outcome = meter.write(options_.write_address, options_.write_values);
    write_confirmed_ = outcome.result == WriteResult::confirmed;
    // A write whose wait for the echo a signal ended was not made.
    write_made_ = !hostrun::stop_requested();
    note(meter.write_report(options_.write_address, options_.write_values, outcome));
}

// Writes asked for on the broker get a bounded share of the time between
// rounds: one after every round, more only until `until` (half the interval
// on), so that a stream of writes to a meter that does not answer them never
// stops the polling. The others wait in the gateway's bounded queue.
void Runner::carry_out_broker_writes(Clock::time_point until)
{
    WriteRequest request;
    for (bool first = true; parts_.broker_writes != nullptr && !stopped() && (first || Clock::now() < until) &&
                            parts_.broker_writes->next_write(request);
         first = false) {
        for (const std::unique_ptr<PolledMeter>& meter : meters_) {
            if (meter->slave() != request.slave)
                continue;
            const WriteOutcome outcome = meter->write(request.address, request.values);
            note(meter->write_report(request.address, request.values, outcome) + " (asked on the MQTT broker)");
            parts_.broker_writes->write_done(request, outcome);
        }
    }
}

bool Runner::hand_to_sinks(std::size_t k, RoundRecord& record)
{
    const PolledMeter& meter = *meters_[k];
    record.slave = meter.slave();
    record.data_id = meter.data_id();
    // Values restored from the cache keep the time they were read.
    if (record.source != Source::cache)
        record.time = std::chrono::system_clock::now();
    record.names = options_.names;
    record.first_of_round = k == 0;
    for (RoundSink* sink : parts_.sinks)
        if (!sink->take(record))
            return output_failed(sink->failure());
    return true;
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
    RoundsEnd end;
    end.rounds_polled = rounds_polled_;
    end.stopped = stopped();
    for (RoundSink* sink : parts_.sinks)
        if (!sink->end_rounds(end))
            output_failed(sink->failure());
    parts_.log->flush();
    const bool interrupted = hostrun::stop_requested();
    if (interrupted)
        note("stopped by a signal after " + std::to_string(rounds_polled_) + " whole rounds");
    if (options_.trace || options_.summary)
        for (const std::unique_ptr<PolledMeter>& meter : meters_)
            meter->report().print_summary(stderr);
    else
        print_run_summary();
    for (RoundSink* sink : parts_.sinks)
        sink->close();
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
    // A signal leaves the meters unjudged.
    if (parts_.judge != nullptr && interrupted && !output_failed_)
        return kInterrupted;
    const bool log_failed = parts_.log->failed();
    if (parts_.judge != nullptr)
        return parts_.judge->failed() || output_failed_ || log_failed || state_failed ? kFailed : 0;
    const bool failed = rounds_failed_ > 0 || output_failed_ || log_failed || state_failed || !write_confirmed_;
    if (failed || (options_.write && !write_made_))
        return kFailed;
    return parts_.broker != nullptr && !parts_.broker->delivered() ? kBrokerMissedTheEnd : 0;
}

} // namespace meterhost
