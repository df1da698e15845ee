// meterhost: loads the meter plug-in as the controller's host does, creates
// one device and polls a meter through it: the simulated meter, a meter over
// Modbus TCP or one on a Modbus RTU line.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include "hostrun/libmodbus_transport.h"
#include "hostrun/modbus_master.h"
#include "tools/meterhost/options.h"
#include "sim/register_file.h"
#include "sim/json_file.h"
#include "tools/meterhost/run_report.h"
#include "hostrun/simulated_transport.h"
#include "hostrun/state_dir.h"
#include "support/plugin_library.h"
#include "tools/meterhost/value_names.h"
#include "tools/meterhost/value_output.h"

namespace {

using namespace meterhost;
using Clock = std::chrono::steady_clock;

// The record type the meter hands over each round, and its size.
constexpr int kRecordType = 5156;
constexpr unsigned kRecordSize = 223;

volatile std::sig_atomic_t interrupted = 0;

void on_signal(int sig)
{
    interrupted = 1;
    // A second interrupt ends the runner at once.
    std::signal(sig, SIG_DFL);
}

void note(const std::string& line) { std::fprintf(stderr, "meterhost: %s\n", line.c_str()); }

// Sleeps until `when`, waking early on an interrupt.
void wait_until(Clock::time_point when)
{
    while (!interrupted && Clock::now() < when)
        std::this_thread::sleep_for(std::min<Clock::duration>(when - Clock::now(), std::chrono::milliseconds(50)));
}

// The device's engineering values, code 801, as delivered; empty when it
// delivers none.
std::string values_text(SPModbus& device)
{
    std::string buffer(16384, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        int size = 0;
        const int rc = device.DeviceIoControl(801, nullptr, 0, &buffer[0], static_cast<int>(buffer.size()), size);
        if (rc == 0 && size >= 0 && static_cast<std::size_t>(size) <= buffer.size())
            return buffer.substr(0, static_cast<std::size_t>(size));
        if (size <= static_cast<int>(buffer.size()))
            break;
        buffer.assign(static_cast<std::size_t>(size), '\0');
    }
    return std::string();
}

std::unique_ptr<hostrun::Transport> open_line(const Options& o, sim::RegisterBank& bank, int device_baud)
{
    std::unique_ptr<hostrun::Transport> line;
    std::string what;
    switch (o.line) {
    case Line::simulate: line = std::make_unique<hostrun::SimulatedTransport>(bank, o.slave); break;
    case Line::tcp:
        line = hostrun::make_tcp_transport(o.host, o.port, o.slave, o.timeout_ms);
        what = "cannot connect to " + o.host + ":" + o.port;
        break;
    case Line::rtu:
        line = hostrun::make_rtu_transport(o.device, o.baud > 0 ? o.baud : device_baud, o.parity, o.slave,
                                           o.timeout_ms);
        what = "cannot open serial device " + o.device;
        break;
    }
    std::string reason;
    if (!line->open(reason))
        throw std::runtime_error(what + ": " + reason);
    return line;
}

// Writes after the rounds and reads the outcome back: true when confirmed.
bool write_registers(const Options& o, SPModbus& device, hostrun::ModbusMaster& master)
{
    std::vector<std::uint16_t> in;
    in.push_back(static_cast<std::uint16_t>(o.write_address));
    in.insert(in.end(), o.write_values.begin(), o.write_values.end());
    const bool single = o.write_values.size() == 1;
    int size = 0;
    device.DeviceIoControl(single ? 206 : 210, in.data(), static_cast<int>(2 * in.size()), nullptr, 0, size);
    std::string what = "write " + std::to_string(o.write_address) + "=";
    for (std::size_t k = 0; k < o.write_values.size(); ++k)
        what += (k > 0 ? "," : "") + std::to_string(o.write_values[k]);
    const bool answered = master.pump(device);
    int result = -1;
    size = 0;
    device.DeviceIoControl(802, nullptr, 0, &result, static_cast<int>(sizeof result), size);
    if (result == 1) {
        note(what + " confirmed by slave " + std::to_string(o.slave));
        return true;
    }
    if (result == 3) {
        const std::uint16_t* echo = master.last_reply();
        note(what + " not confirmed: the meter echoed " +
             (single ? "value " + std::to_string(echo[0])
                     : "function " + std::to_string(echo[0]) + " with " + std::to_string(echo[1]) + " registers"));
        return false;
    }
    note(what + ": no reply: " + (answered ? "the device took no reply" : master.failure()));
    return false;
}

std::string heading(const Options& o, const std::string& line, const std::string& what)
{
    return "meter slave " + std::to_string(o.slave) + " on " + line + ", data id " + std::to_string(o.data_id) +
           " - " + what;
}

int run(const Options& o)
{
    const bool live = o.registers.empty();
    sim::RegisterBank bank = live ? sim::RegisterBank::live_installation() : sim::load_register_file(o.registers);
    const Json::Value config = o.config.empty() ? Json::Value(Json::objectValue) : sim::read_json_file(o.config);

    ValueOutput output;
    std::string reason;
    if (!output.open(o.format, o.log, reason))
        throw std::runtime_error(reason);

    const support::PluginLibrary plugin(o.plugin.empty() ? support::plugin_beside_program() : o.plugin);
    const std::unique_ptr<SMDSPDevice> created = plugin.create_device();
    SPModbus& device = support::modbus_device(*created);
    const std::unique_ptr<hostrun::Transport> line = open_line(o, bank, device.baud_rate);

    std::unique_ptr<hostrun::StateDir> state;
    std::string cached;
    if (!o.state_dir.empty()) {
        std::vector<std::string> notes;
        state = std::make_unique<hostrun::StateDir>(o.state_dir, kRecordSize);
        if (!state->open(reason, notes))
            throw std::runtime_error(reason);
        state->load_cache(cached, notes);
        for (const std::string& n : notes)
            note(n);
    }

    hostrun::ModbusMaster master(*line, o.slave, o.timeout_ms);
    RunReport report(o.trace);
    long long records = 0;
    bool state_failed = false;
    master.on_exchange = [&](const hostrun::ExchangeReport& r) { report.exchange(r); };
    master.on_send_sp = [&](int type, const unsigned char* data, unsigned length) {
        ++records;
        if (state && type == kRecordType && !state->save_cache(data, length, reason)) {
            note(reason);
            state_failed = true;
        }
    };
    master.on_history = [&](const unsigned char* data, unsigned length) {
        if (state && !state->append_history(data, length, reason)) {
            note(reason);
            state_failed = true;
        }
    };
    standin::install(&master);
    struct Uninstall {
        ~Uninstall() { standin::install(nullptr); }
    } uninstall;

    device.Init(std::weak_ptr<SMDController>(), o.data_id, config);
    device.InitSetting(config);
    if (!cached.empty() && device.LoadFromCache(cached))
        output.show(values_text(device), heading(o, line->describe(), "restored from " + state->cache_path()));

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    auto next_start = Clock::now();
    for (long long round = 1; !interrupted && (o.rounds == 0 || round <= o.rounds); ++round) {
        if (round > 1)
            wait_until(next_start);
        if (interrupted)
            break;
        if (live && round > 1)
            bank.advance_energy(1);
        const auto started = Clock::now();
        next_start = started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.interval));
        const long long before = records;
        device.RefreshStatus();
        const bool answered = master.pump(device);
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
        if (answered && records > before) {
            report.round_completed(took);
            output.show(values_text(device), heading(o, line->describe(), "round " + std::to_string(round)));
        } else {
            report.round_failed();
            note("round " + std::to_string(round) + " failed: " +
                 (answered ? "the device completed no record" : master.failure()));
        }
    }

    bool confirmed = true;
    if (o.write && !interrupted)
        confirmed = write_registers(o, device, master);
    if (o.trace || interrupted)
        report.print_summary(stderr);
    const bool all_rounds = report.failed() == 0 && (o.rounds == 0 || report.completed() == o.rounds || interrupted);
    return all_rounds && confirmed && !state_failed && !(o.write && interrupted) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    std::string error;
    if (!parse_options(argc, argv, options, error)) {
        std::fprintf(stderr, "meterhost: %s\n", error.c_str());
        print_usage(stderr);
        return 2;
    }
    if (options.help) {
        print_usage(stdout);
        return 0;
    }
    if (options.list_values) {
        if (print_value_list(stdout))
            return 0;
        note(std::string("cannot write the list of values: ") + std::strerror(errno));
        return 1;
    }
    try {
        return run(options);
    } catch (const std::exception& e) {
        note(e.what());
        return 1;
    }
}
