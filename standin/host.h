#pragma once

#include <vector>

#include <json/value.h>

#include "host/sp_modbus.h"

namespace standin {

// What the stand-in framework does on behalf of a device. Every framework call
// a device makes ends up in exactly one of these, on the device's calling
// thread. The defaults do nothing and answer 0 / false, so a host only
// overrides what it cares about: a test's recorder, a runner's Modbus master.
class Host {
public:
    virtual ~Host() = default;

    virtual void send_sp(SMDVDevice&, int /*type*/, const unsigned char*, unsigned /*length*/, bool /*last*/) {}
    virtual void save_device_history(SMDVDevice&, const unsigned char*, unsigned /*length*/) {}
    virtual bool do_batch_check_threshold(SMDVDevice&, const std::vector<rule_value>&) { return false; }
    virtual void reset(SMDVDevice&) {}
    virtual void open_port(SMDSPDevice&) {}
    virtual void refresh_status(SMDSPDevice&) {}
    virtual void read_registers(SPModbus&, int /*start*/, int /*count*/) {}
    virtual void write_register(SPModbus&, int /*reg*/, int /*value*/) {}
    virtual void write_registers(SPModbus&, int /*start*/, int /*count*/, const unsigned short* /*values*/) {}
    virtual int init_setting(SPModbus&, const Json::Value&) { return 0; }
    virtual int device_io_control(SMDVDevice&, int /*code*/, const void* /*in*/, int /*inLen*/, void* /*out*/,
                                  int /*outLen*/, int& /*outSize*/)
    {
        return 0;
    }
};

// The host that serves every device of the process; nullptr restores the
// do-nothing default. Install it before devices are driven.
void install(Host* host);
Host& current();

// Hands a device one Modbus reply as the master would: the words go to the
// start of reply_regs (at most kReplyWords of them), then process_payload runs.
int deliver_reply(SPModbus& device, const std::uint16_t* words, unsigned count);
int deliver_reply(SPModbus& device, const std::vector<std::uint16_t>& words);

} // namespace standin
