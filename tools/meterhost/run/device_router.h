#pragma once

#include <map>

#include "standin/host.h"

namespace meterhost {

// The host framework's one process-wide host, for a run of several meters:
// every call a device makes goes to the host of that device (its meter's
// Modbus master), whichever call of the runner led to it. Installed for the
// router's lifetime; the meters are routed before their devices are driven
// and forgotten before they go.
class DeviceRouter : public standin::Host {
public:
    DeviceRouter();
    ~DeviceRouter() override;
    DeviceRouter(const DeviceRouter&) = delete;
    DeviceRouter& operator=(const DeviceRouter&) = delete;

    void route(SMDVDevice& device, standin::Host& host) { hosts_[&device] = &host; }
    void forget(SMDVDevice& device) { hosts_.erase(&device); }

    void send_sp(SMDVDevice& d, int type, const unsigned char* data, unsigned length, bool last) override;
    void save_device_history(SMDVDevice& d, const unsigned char* data, unsigned length) override;
    bool do_batch_check_threshold(SMDVDevice& d, const std::vector<rule_value>& values) override;
    void reset(SMDVDevice& d) override;
    void open_port(SMDSPDevice& d) override;
    void refresh_status(SMDSPDevice& d) override;
    void read_registers(SPModbus& d, int start, int count) override;
    void write_register(SPModbus& d, int reg, int value) override;
    void write_registers(SPModbus& d, int start, int count, const unsigned short* values) override;
    int init_setting(SPModbus& d, const Json::Value& config) override;
    int device_io_control(SMDVDevice& d, int code, const void* in, int in_length, void* out, int out_length,
                          int& out_size) override;

private:
    // The device's host; the do-nothing default for a device not routed.
    standin::Host& host_of(SMDVDevice& device);

    std::map<const SMDVDevice*, standin::Host*> hosts_;
    standin::Host unrouted_;
};

} // namespace meterhost
