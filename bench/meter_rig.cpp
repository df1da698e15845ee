#include "bench/meter_rig.h"

#include <dlfcn.h>

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <stdexcept>
#include <string>

#include "standin/clock.h"
#include "host/provider.h"

namespace bench {

namespace {

// The longest chain a round can take before the rig stops answering: the
// meter asks for seven blocks.
constexpr int kMaxRepliesPerRound = 16;
// Room for the 801 text of a live installation, several times over.
constexpr std::size_t kTextBufferBytes = 16384;
// 2026-12-18 00:00:00 UTC.
constexpr std::time_t kStartOfClock = 1797552000;

// The plug-in's providers, loaded once and kept for the process's life.
const SMDSPDeviceProvider& provider()
{
    static const std::vector<std::shared_ptr<Provider>> providers = [] {
        void* library = dlopen(MIRNAK_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            throw std::runtime_error(std::string("cannot load the plug-in: ") + dlerror());
        auto entry = reinterpret_cast<get_providers_fn>(dlsym(library, "get_providers"));
        if (entry == nullptr)
            throw std::runtime_error("the plug-in exports no get_providers");
        return entry();
    }();
    const auto* serial = providers.empty() ? nullptr : dynamic_cast<const SMDSPDeviceProvider*>(providers[0].get());
    if (serial == nullptr)
        throw std::runtime_error("the plug-in provides no serial device");
    return *serial;
}

} // namespace

void BankHost::read_registers(SPModbus&, int start, int count)
{
    start_ = start;
    count_ = count;
    pending_ = true;
}

bool BankHost::take_read(int& start, int& count)
{
    if (!pending_)
        return false;
    pending_ = false;
    start = start_;
    count = count_;
    return true;
}

MeterRig::MeterRig() : bank_(sim::RegisterBank::live_installation()), text_buffer_(kTextBufferBytes)
{
    setenv("TZ", "UTC0", 1);
    tzset();
    standin::set_clock(kStartOfClock);
    standin::install(&host_);
    log_sink_.open("/dev/null", std::ios::out);
    saved_log_ = std::cout.rdbuf(&log_sink_);
}

MeterRig::~MeterRig()
{
    std::cout.rdbuf(saved_log_);
    standin::install(nullptr);
    standin::use_real_clock();
}

Meter MeterRig::create() const
{
    Meter meter;
    meter.device.reset(provider().create());
    meter.modbus = dynamic_cast<SPModbus*>(meter.device.get());
    if (meter.modbus == nullptr)
        throw std::runtime_error("the device is not a Modbus device");
    return meter;
}

Meter MeterRig::bring_up()
{
    Meter meter = create();
    poll_round(meter);
    read_text(meter);
    return meter;
}

void MeterRig::start_round(Meter& meter)
{
    standin::advance_clock(1);
    meter.device->RefreshStatus();
}

bool MeterRig::answer(Meter& meter)
{
    int start = 0;
    int count = 0;
    if (!host_.take_read(start, count))
        return false;
    std::uint16_t words[SPModbus::kReplyWords] = {};
    const unsigned n = count > 0 && static_cast<unsigned>(count) <= SPModbus::kReplyWords
                           ? static_cast<unsigned>(count)
                           : 0;
    bank_.read(static_cast<unsigned>(start), n, words);
    standin::deliver_reply(*meter.modbus, words, n);
    return true;
}

void MeterRig::poll_round(Meter& meter)
{
    start_round(meter);
    for (int k = 0; k < kMaxRepliesPerRound && answer(meter); ++k) {
    }
}

int MeterRig::read_text(Meter& meter)
{
    int size = 0;
    meter.device->DeviceIoControl(801, nullptr, 0, text_buffer_.data(), static_cast<int>(text_buffer_.size()), size);
    return size;
}

const Json::Value* MeterRig::read_object(Meter& meter)
{
    const Json::Value* object = nullptr;
    int size = 0;
    meter.device->DeviceIoControl(803, nullptr, 0, &object, static_cast<int>(sizeof object), size);
    return object;
}

} // namespace bench
