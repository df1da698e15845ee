/*
 * Drives one meter's device through its life: claim and open the state directory, wire the device
 * to a line, then poll it or write to it. A poll or write makes the device issue framework calls,
 * which the router hands to this meter's master; pumping the master carries them out, and its
 * callbacks bring records, history and exchanges back here. open_state() has to come before
 * start() for a cached record to be restored, and start() before poll_round() or write(), which
 * use the master it creates.
 */
#include "tools/meterhost/run/polled_meter.h"

#include <chrono>
#include <cstddef>
#include <stdexcept>

#include "meter/mirnakpx48_data.h"
#include "modbus/write_text.h"
#include "hostrun/stop_request.h"
#include "tools/meterhost/cli/note.h"

namespace meterhost {

namespace {

// The data id a record image was made for: its first field, little-endian.
std::uint32_t record_device_id(const std::string& image)
{
    static_assert(offsetof(MirnakPX48_Data_t, device_id) == 0 && sizeof(MirnakPX48_Data_t::device_id) == 4,
                  "the data id leads the record");
    std::uint32_t id = 0;
    // Goes from the highest byte down, so the bytes 2C 01 00 00 give 0x12C, which is 300, whatever
    // the byte order of the machine. The image must hold at least four bytes.
    for (int k = 3; k >= 0; --k)
        id = (id << 8) | static_cast<unsigned char>(image[static_cast<std::size_t>(k)]);
    return id;
}

} // namespace

// Makes this meter's master the host of the framework calls for one call of
// the runner into the device.
PolledMeter::PolledMeter(const MeterSettings& settings, DeviceRouter& router)
    : settings_(settings), router_(router),
      created_(support::PluginLibrary(settings.plugin.empty() ? support::installed_plugin() : settings.plugin)
                   .create_device()),
      device_(support::modbus_device(*created_)),
      report_(settings.trace, settings.slave)
{
    // Without a directory state_ stays null, and opening the state and keeping records or history
    // then do nothing.
    if (settings_.state_dir.empty())
        return;
    state_ = std::make_unique<hostrun::StateDir>(settings_.state_dir, kMirnakPX48RecordSize);
    std::string reason;
    if (!state_->claim(reason))
        throw std::runtime_error(reason);
}

// The device's calls from here on find no master.
PolledMeter::~PolledMeter() { router_.forget(device_); }

int PolledMeter::device_baud() const { return device_.baud_rate; }

void PolledMeter::open_state(std::vector<std::string>& notes)
{
    if (!state_)
        return;
    std::string reason;
    if (!state_->open(reason, notes))
        throw std::runtime_error(reason);
    if (state_->load_cache(cached_, cache_written_, notes))
        set_aside_another_devices_cache(notes);
}

// A cache that another data id's device left is not this device's last
// record. It is moved out of the way under its own id, so that this device's
// rounds do not overwrite it.
void PolledMeter::set_aside_another_devices_cache(std::vector<std::string>& notes)
{
    const std::uint32_t cached_id = record_device_id(cached_);
    if (cached_id == settings_.data_id)
        return;
    // With nothing cached, start() skips the restore and reports that no record was taken over.
    cached_.clear();
    const std::string aside = "cache-data-id-" + std::to_string(cached_id) + ".bin";
    std::string reason;
    if (!state_->set_cache_aside(aside, reason))
        throw std::runtime_error(reason);
    notes.push_back(state_->cache_path() + " holds data id " + std::to_string(cached_id) + ", not " +
                    std::to_string(settings_.data_id) + " (--data-id): not restored, kept aside as " +
                    state_->path_of(aside));
}

bool PolledMeter::start(hostrun::Transport& line, const Json::Value& config)
{
    master_ = std::make_unique<hostrun::ModbusMaster>(line, settings_.slave, settings_.timeout_ms, settings_.retries);
    // The callbacks capture `this`, which stays valid because the class cannot be copied and owns
    // the master.
    master_->on_exchange = [this](const hostrun::ExchangeReport& r) { report_.exchange(r); };
    master_->on_send_sp = [this](int type, const unsigned char* data, unsigned length) {
        keep_record(type, data, length);
    };
    master_->on_history = [this](const unsigned char* data, unsigned length) { keep_history(data, length); };
    // Routed before Init and InitSetting, so that framework calls made from within them already
    // reach the master instead of the router's default host.
    router_.route(device_, *master_);

    device_.Init(std::weak_ptr<SMDController>(), settings_.data_id, config);
    device_.InitSetting(config);
    // The cached record is loaded last, once the device has its data id and configuration.
    return !cached_.empty() && device_.LoadFromCache(cached_);
}

void PolledMeter::keep_record(int type, const unsigned char* data, unsigned length)
{
    // Counted before the save and for every record type, so a cache that cannot be written does
    // not turn an answered round into a failed one. The failure is noted and remembered in
    // state_failed_ instead.
    ++completed_records_;
    std::string reason;
    if (state_ && type == kMirnakPX48RecordType && !state_->save_cache(data, length, reason)) {
        note(reason);
        state_failed_ = true;
    }
}

void PolledMeter::keep_history(const unsigned char* data, unsigned length)
{
    std::string reason;
    if (state_ && !state_->append_history(data, length, reason)) {
        note(reason);
        state_failed_ = true;
    }
}

bool PolledMeter::poll_round(std::string& failure)
{
    const auto started = std::chrono::steady_clock::now();
    // The counter runs over the meter's whole life, so only its growth during this pump shows that
    // this round delivered a record.
    const long long before = completed_records_;
    device_.RefreshStatus();
    const bool answered = master_->pump(device_);
    // Tested before the stop request, so a round that finished just as a stop came in still counts
    // as completed.
    if (answered && completed_records_ > before) {
        report_.round_completed(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started));
        return true;
    }
    // A round that a stop cut short is not the meter's failure.
    if (hostrun::stop_requested()) {
        // Returns ahead of round_failed(), which leaves the interrupted round out of the report's
        // failures.
        failure = "interrupted";
        return false;
    }
    report_.round_failed();
    // If the pump succeeded but no record came, the master has no failure to quote, so the text
    // names the device.
    failure = answered ? "the device completed no record" : master_->failure();
    return false;
}

std::string PolledMeter::values()
{
    // Kept across rounds: zero-filling 16 KiB each round would cost more
    // than the device's own 801.
    thread_local std::string buffer(16384, '\0');
    // The second attempt is for a result that did not fit. If the device gives a size of 20000
    // against the 16384 bytes here, the buffer grows to 20000 and the call is repeated; it keeps
    // that size for later rounds on this thread.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int size = 0;
        const int rc = device_.DeviceIoControl(801, nullptr, 0, &buffer[0], static_cast<int>(buffer.size()), size);
        if (rc == 0 && size >= 0 && static_cast<std::size_t>(size) <= buffer.size())
            return buffer.substr(0, static_cast<std::size_t>(size));
        // A failure with a size that would have fitted, or a negative one, is not a matter of
        // room, so trying again would not help.
        if (size <= static_cast<int>(buffer.size()))
            break;
        buffer.assign(static_cast<std::size_t>(size), '\0');
    }
    return std::string();
}

WriteOutcome PolledMeter::write(int address, const std::vector<std::uint16_t>& values)
{
    // The request is the register address followed by the values, and its length is given in
    // bytes: writing 1234 to register 40 sends the words 40 and 1234 as 4 bytes with code 206.
    std::vector<std::uint16_t> in;
    in.push_back(static_cast<std::uint16_t>(address));
    in.insert(in.end(), values.begin(), values.end());
    const bool single = values.size() == 1;
    int size = 0;
    device_.DeviceIoControl(single ? 206 : 210, in.data(), static_cast<int>(2 * in.size()), nullptr, 0, size);
    const bool answered = master_->pump(device_);
    // Starts at a value that is neither 1 nor 3, so if code 802 fills in nothing the outcome
    // remains no_reply.
    int result = -1;
    size = 0;
    device_.DeviceIoControl(802, nullptr, 0, &result, static_cast<int>(sizeof result), size);
    WriteOutcome outcome;
    if (result == 1 || result == 3) {
        // The meter's echo as the master handed it to the device.
        const std::uint16_t* echo = master_->last_reply();
        outcome.result = result == 1 ? WriteResult::confirmed : WriteResult::not_confirmed;
        // Copied into the outcome, which therefore does not depend on the master's reply buffer
        // once the next request is made.
        outcome.echo.assign(echo, echo + master_->last_reply_words());
    } else {
        outcome.reason = answered ? "the device took no reply" : master_->failure();
    }
    return outcome;
}

std::string PolledMeter::write_report(int address, const std::vector<std::uint16_t>& values,
                                      const WriteOutcome& outcome) const
{
    const std::string write = "write " + modbus::write_text(address, values.data(), values.size());
    switch (outcome.result) {
    case WriteResult::confirmed: return write + " confirmed by slave " + std::to_string(settings_.slave);
    case WriteResult::not_confirmed:
        // An echo of one word is shown as a value; otherwise its first two words are shown as
        // function and register count, so 16 and 2 read "function 16 with 2 registers".
        return write + " not confirmed: the meter echoed " +
               (outcome.echo.size() == 1 ? "value " + std::to_string(outcome.echo[0])
                                         : "function " + std::to_string(outcome.echo[0]) + " with " +
                                               std::to_string(outcome.echo[1]) + " registers");
    case WriteResult::no_reply: break;
    }
    return write + ": no reply: " + outcome.reason;
}

} // namespace meterhost
