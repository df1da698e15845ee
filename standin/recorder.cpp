/*
 * Turns every framework call a device makes into a `Call` holding copies of its arguments, and
 * appends it to one list in the order the calls arrive. Each override fills its `Call` without the
 * lock and passes it to `add`, which takes the mutex, stores it and may throw on request; only
 * then does the override answer with the result the test chose. A read request also leaves a
 * pending range that `take_pending_read` hands out once, so a loop outside can reply to it. The
 * query methods return copies made under the same mutex.
 */
#include "standin/recorder.h"

#include <cstring>
#include <stdexcept>

namespace standin {

const char* to_string(CallKind kind)
{
    switch (kind) {
    case CallKind::send_sp: return "SendSP";
    case CallKind::save_device_history: return "SaveDeviceHistory";
    case CallKind::do_batch_check_threshold: return "DoBatchCheckThreshold";
    case CallKind::reset: return "Reset";
    case CallKind::open_port: return "OpenPort";
    case CallKind::refresh_status: return "RefreshStatus";
    case CallKind::read_registers: return "modbus_read_registers";
    case CallKind::write_register: return "modbus_write_register";
    case CallKind::write_registers: return "modbus_write_registers";
    case CallKind::init_setting: return "InitSetting";
    case CallKind::device_io_control: return "DeviceIoControl";
    }
    // Reached only by a value outside the enumerators. Without a `default` label, compilers can
    // warn when a new `CallKind` has no name here.
    return "?";
}

// The body runs after the members are built, so the mutex and the list exist before a device can
// reach this host. The destructor likewise uninstalls before they go, and leaves the do-nothing
// default, not a host installed earlier.
Recorder::Recorder() { install(this); }
Recorder::~Recorder() { install(nullptr); }

void Recorder::add(Call call)
{
    const CallKind kind = call.kind;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored before `throw_on` is looked at, so a call that fails is still in the list.
        calls_.push_back(std::move(call));
        if (!throw_on || *throw_on != kind)
            return;
        // Disarmed before throwing: one setting fails one call, and the next of that kind goes
        // through.
        throw_on.reset();
    }
    throw std::runtime_error(std::string("stand-in host: ") + to_string(kind) + " failed");
}

std::vector<Call> Recorder::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<Call> Recorder::calls_of(CallKind kind) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Call> out;
    for (const Call& c : calls_)
        if (c.kind == kind)
            out.push_back(c);
    return out;
}

std::vector<CallKind> Recorder::kinds() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<CallKind> out;
    for (const Call& c : calls_)
        out.push_back(c.kind);
    return out;
}

std::size_t Recorder::count(CallKind kind) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const Call& c : calls_)
        n += c.kind == kind ? 1 : 0;
    return n;
}

void Recorder::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
    // A read asked for before the clear must not be answered after it. The chosen results and
    // `throw_on` stay as they are.
    read_pending_ = false;
}

bool Recorder::take_pending_read(int& start, int& count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!read_pending_)
        return false;
    // Each request is handed out once, so an answering loop ends as soon as a reply leads to no
    // further read.
    read_pending_ = false;
    start = pending_start_;
    count = pending_count_;
    return true;
}

void Recorder::send_sp(SMDVDevice& d, int type, const unsigned char* data, unsigned length, bool last)
{
    Call c(CallKind::send_sp, &d);
    c.args = {type, length, last ? 1 : 0};
    c.bytes.assign(data, data + length);
    add(std::move(c));
}

void Recorder::save_device_history(SMDVDevice& d, const unsigned char* data, unsigned length)
{
    Call c(CallKind::save_device_history, &d);
    c.args = {length};
    c.bytes.assign(data, data + length);
    add(std::move(c));
}

bool Recorder::do_batch_check_threshold(SMDVDevice& d, const std::vector<rule_value>& rules)
{
    Call c(CallKind::do_batch_check_threshold, &d);
    c.args = {static_cast<long long>(rules.size())};
    add(std::move(c));
    return batch_result;
}

void Recorder::reset(SMDVDevice& d)
{
    Call c(CallKind::reset, &d);
    add(std::move(c));
}

void Recorder::open_port(SMDSPDevice& d)
{
    Call c(CallKind::open_port, &d);
    // A serial device need not be a Modbus device; for others `request_state` keeps its 0.
    if (const auto* modbus = dynamic_cast<const SPModbus*>(&d))
        c.request_state = modbus->request_state;
    add(std::move(c));
}

void Recorder::refresh_status(SMDSPDevice& d)
{
    Call c(CallKind::refresh_status, &d);
    add(std::move(c));
}

void Recorder::read_registers(SPModbus& d, int start, int count)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set before `add`, so the request is pending even if `throw_on` makes this call throw. A
        // second read overwrites one not yet taken.
        read_pending_ = true;
        pending_start_ = start;
        pending_count_ = count;
    }
    Call c(CallKind::read_registers, &d);
    c.request_state = d.request_state;
    c.args = {start, count};
    add(std::move(c));
}

void Recorder::write_register(SPModbus& d, int reg, int value)
{
    Call c(CallKind::write_register, &d);
    c.request_state = d.request_state;
    c.args = {reg, value};
    add(std::move(c));
}

void Recorder::write_registers(SPModbus& d, int start, int count, const unsigned short* values)
{
    Call c(CallKind::write_registers, &d);
    c.request_state = d.request_state;
    c.args = {start, count};
    c.in = values;
    // With a count of 0 or less `values` is not read and `words` stays empty, while `args` still
    // shows the count as passed.
    if (count > 0) {
        c.words.resize(static_cast<std::size_t>(count));
        std::memcpy(c.words.data(), values, c.words.size() * sizeof(std::uint16_t));
    }
    add(std::move(c));
}

int Recorder::init_setting(SPModbus& d, const Json::Value& config)
{
    Call c(CallKind::init_setting, &d);
    c.config = config;
    add(std::move(c));
    return init_setting_result;
}

int Recorder::device_io_control(SMDVDevice& d, int code, const void* in, int inLen, void* out, int outLen,
                                int& outSize)
{
    Call c(CallKind::device_io_control, &d);
    c.args = {code, inLen, outLen, outSize};
    c.in = in;
    c.out = out;
    add(std::move(c));
    // Runs after `add` has released the mutex, so the handler may itself query the recorder
    // without deadlocking.
    if (ioctl_handler)
        return ioctl_handler(code, in, inLen, out, outLen, outSize);
    return ioctl_result;
}

} // namespace standin
