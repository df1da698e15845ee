/*
 * Puts meters of the built plug-in through the rounds and value requests a host would make, with
 * the whole process set up for it. Constructing a rig takes over the time zone, the clock, the
 * host registration and the buffer of std::cout; destroying it gives back all but the time zone. A
 * round starts with one RefreshStatus, and the reads the device then asks for are answered from
 * the rig's register bank.
 */
#include "bench/meter_rig.h"

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <stdexcept>
#include <string>

#include "standin/clock.h"
#include "support/built_plugin.h"

namespace bench {

namespace {

// Room for the 801 text of a live installation, several times over.
constexpr std::size_t kTextBufferBytes = 16384;
// 2026-12-18 00:00:00 UTC.
constexpr std::time_t kStartOfClock = 1797552000;

} // namespace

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
    // Has to happen before the members are destroyed, or std::cout would be left writing into a
    // dead log_sink_.
    std::cout.rdbuf(saved_log_);
    standin::install(nullptr);
    standin::use_real_clock();
}

Meter MeterRig::create() const
{
    Meter meter;
    meter.device = support::built_plugin().create_device();
    meter.modbus = &support::modbus_device(*meter.device);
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

bool MeterRig::answer(Meter& meter) { return support::answer_reads(*meter.modbus, host_, bank_, 1) == 1; }

void MeterRig::poll_round(Meter& meter)
{
    start_round(meter);
    support::answer_reads(*meter.modbus, host_, bank_);
}

int MeterRig::read_text(Meter& meter)
{
    // Stays 0 when the call sets no length.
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
