/*
 * Passes each framework call on to the host registered for the device that made it. Constructing
 * the router installs it as the process-wide host; every override then looks up its device in
 * hosts_ and forwards arguments and result unchanged. A device must be routed before its calls can
 * reach its own host.
 */
#include "tools/meterhost/run/device_router.h"

#include "host/sp_modbus.h"

namespace meterhost {

DeviceRouter::DeviceRouter() { standin::install(this); }

// Runs before the members are destroyed, so that the installed pointer does not outlive the
// router.
DeviceRouter::~DeviceRouter() { standin::install(nullptr); }

standin::Host& DeviceRouter::host_of(SMDVDevice& device)
{
    const auto found = hosts_.find(&device);
    // The map holds pointers the router does not own, so a host must stay alive until its device
    // is forgotten or routed elsewhere.
    return found != hosts_.end() ? *found->second : unrouted_;
}

void DeviceRouter::send_sp(SMDVDevice& d, int type, const unsigned char* data, unsigned length, bool last)
{
    host_of(d).send_sp(d, type, data, length, last);
}

void DeviceRouter::save_device_history(SMDVDevice& d, const unsigned char* data, unsigned length)
{
    host_of(d).save_device_history(d, data, length);
}

bool DeviceRouter::do_batch_check_threshold(SMDVDevice& d, const std::vector<rule_value>& values)
{
    return host_of(d).do_batch_check_threshold(d, values);
}

void DeviceRouter::reset(SMDVDevice& d) { host_of(d).reset(d); }

void DeviceRouter::open_port(SMDSPDevice& d) { host_of(d).open_port(d); }

void DeviceRouter::refresh_status(SMDSPDevice& d) { host_of(d).refresh_status(d); }

void DeviceRouter::read_registers(SPModbus& d, int start, int count) { host_of(d).read_registers(d, start, count); }

void DeviceRouter::write_register(SPModbus& d, int reg, int value) { host_of(d).write_register(d, reg, value); }

void DeviceRouter::write_registers(SPModbus& d, int start, int count, const unsigned short* values)
{
    host_of(d).write_registers(d, start, count, values);
}

int DeviceRouter::init_setting(SPModbus& d, const Json::Value& config) { return host_of(d).init_setting(d, config); }

int DeviceRouter::device_io_control(SMDVDevice& d, int code, const void* in, int in_length, void* out,
                                    int out_length, int& out_size)
{
    return host_of(d).device_io_control(d, code, in, in_length, out, out_length, out_size);
}

} // namespace meterhost
