// The stand-in implementation of the host framework's out-of-line operations.
// Each forwards to the installed standin::Host; the rest answer as an idle host.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "standin/host.h"
#include "host/ttime.h"

namespace {
standin::Host default_host;
// Null means that no host is installed and default_host takes the calls.
std::atomic<standin::Host*> installed{nullptr};
} // namespace

namespace standin {

// Stores the bare pointer without taking ownership: the host must outlive its installation, and
// installing nullptr brings the default back.
void install(Host* host) { installed.store(host); }

Host& current()
{
    // Loaded once, so the null test and the dereference see the same pointer even if another
    // thread installs a host in between.
    Host* host = installed.load();
    return host != nullptr ? *host : default_host;
}

// Copies the words into the device's own reply buffer and calls process_payload on the caller's
// thread; its result is returned once the device has handled the reply.
int deliver_reply(SPModbus& device, const std::uint16_t* words, unsigned count)
{
    // Keeps the copy within reply_regs, which holds kReplyWords registers.
    const unsigned n = std::min(count, SPModbus::kReplyWords);
    // With a count of 0 the words are not touched, so an empty vector's data() may be null here.
    if (n > 0)
        std::memcpy(device.reply_regs, words, n * sizeof(std::uint16_t));
    return device.process_payload(device.reply_regs, count);
}

int deliver_reply(SPModbus& device, const std::vector<std::uint16_t>& words)
{
    return deliver_reply(device, words.data(), static_cast<unsigned>(words.size()));
}

} // namespace standin

ttime get_ttime(const boost::posix_time::ptime& t)
{
    ttime out{};
    // A special value such as not_a_date_time has no calendar fields to split, so it comes back as
    // all zeros.
    if (t.is_special())
        return out;
    const auto date = t.date();
    const auto tod = t.time_of_day();
    out.year = static_cast<std::uint16_t>(date.year());
    out.month = static_cast<std::uint8_t>(date.month());
    out.day = static_cast<std::uint8_t>(date.day());
    out.hour = static_cast<std::uint8_t>(tod.hours());
    out.minute = static_cast<std::uint8_t>(tod.minutes());
    // Fractions of a second are dropped, not rounded.
    out.second = static_cast<std::uint8_t>(tod.seconds());
    return out;
}

SMDController::~SMDController() = default;
VDeviceInterface::~VDeviceInterface() = default;

SMDVDevice::SMDVDevice() = default;
SMDVDevice::~SMDVDevice() = default;

// The host decides both the result and outSize.
int SMDVDevice::DeviceIoControl(int code, const void* in, int inLen, void* out, int outLen, int& outSize)
{
    return standin::current().device_io_control(*this, code, in, inLen, out, outLen, outSize);
}
void SMDVDevice::Reset() { standin::current().reset(*this); }
int SMDVDevice::InitV(SMDVDevice*, unsigned, const Json::Value&) { return 0; }
int SMDVDevice::Init(std::weak_ptr<SMDController>, unsigned id, const Json::Value&)
{
    // The id is the only argument kept; the controller and the settings are ignored.
    data_id = id;
    return 0;
}
int SMDVDevice::InitSetting(const Json::Value&) { return 0; }
// An exact, case-sensitive comparison with the device's own type.
bool SMDVDevice::IsSupportDevice(const std::string& type) const { return type == device_type; }
// The host's send_sp gives no result back, so the device is always told 0.
int SMDVDevice::SendSP(int type, const unsigned char* data, unsigned length, bool last)
{
    standin::current().send_sp(*this, type, data, length, last);
    return 0;
}
int SMDVDevice::SendDelayData(int) { return 0; }
int SMDVDevice::SendDoData(int, char) { return 0; }
int SMDVDevice::ReadDi(int) { return 0; }
float SMDVDevice::ReadAi(int) { return 0.0f; }
double SMDVDevice::Get_SP_Value(unsigned, const std::string&) { return 0.0; }
// The verdict is the host's; no rule is evaluated here.
bool SMDVDevice::DoBatchCheckThreshold(const std::vector<rule_value>& rules)
{
    return standin::current().do_batch_check_threshold(*this, rules);
}
void SMDVDevice::SaveDeviceHistory(const unsigned char* data, unsigned length)
{
    standin::current().save_device_history(*this, data, length);
}

SMDSPDevice::SMDSPDevice() = default;
SMDSPDevice::~SMDSPDevice() = default;

int SMDSPDevice::RefreshStatus()
{
    standin::current().refresh_status(*this);
    return 0;
}
int SMDSPDevice::process(unsigned char*, unsigned) { return 0; }
bool SMDSPDevice::IsProcessing() { return false; }
bool SMDSPDevice::IsStalled() { return false; }
// Reports the whole length as sent although no byte goes anywhere, so a caller that compares the
// two sees a complete send.
int SMDSPDevice::SendData(const unsigned char*, unsigned length) { return static_cast<int>(length); }
int SMDSPDevice::SendParityData(const unsigned char*, unsigned length, EnumParity) { return static_cast<int>(length); }
int SMDSPDevice::OpenPort()
{
    standin::current().open_port(*this);
    return 0;
}
int SMDSPDevice::ClosePort() { return 0; }

SPModbus::SPModbus() = default;
SPModbus::~SPModbus() = default;

// Unlike SMDVDevice::InitSetting, which answers 0, this returns the host's own result.
int SPModbus::InitSetting(const Json::Value& config) { return standin::current().init_setting(*this, config); }
// The return value says nothing about the registers: the 0 comes back whatever the host does with
// the request, and the words reach the device separately, through process_payload.
int SPModbus::modbus_read_registers(int start, int count)
{
    standin::current().read_registers(*this, start, count);
    return 0;
}
int SPModbus::modbus_write_register(int reg, int value)
{
    standin::current().write_register(*this, reg, value);
    return 0;
}
// The values are passed on as the caller's pointer, so a host that needs them after the call has
// to copy them.
int SPModbus::modbus_write_registers(int start, int count, const unsigned short* values)
{
    standin::current().write_registers(*this, start, count, values);
    return 0;
}
