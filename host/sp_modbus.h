#pragma once

#include <cstdint>
#include <iostream>

#include "host/smd_sp_device.h"

// The host's Modbus master device. A device asks for registers with the
// modbus_* requests; for every reply the master places the reply's register
// words in reply_regs (in register order, as 16-bit numbers) and calls
// process_payload, which returns 0 once the exchange is over and 1 otherwise.
//
// Write replies: after a single-register write, reply_regs[0] holds the value
// the meter echoed; after a multiple-register write, reply_regs[0] is 16 (the
// function code) and reply_regs[1] the register count the meter echoed.
class HOST_API SPModbus : public SMDSPDevice {
public:
    using tab_type = const std::uint16_t*;
    // Room for the largest read a Modbus master can make (125 registers).
    static constexpr unsigned kReplyWords = 128;

    SPModbus();
    ~SPModbus() override;

    int InitSetting(const Json::Value& config) override;

    virtual int process_payload(tab_type regs, unsigned count) = 0;
    // A request failed (no reply, exception reply, broken frame).
    virtual int on_error()
    {
        std::cout << "SPModbus get error" << std::endl;
        return 0;
    }

    int modbus_read_registers(int start, int count);
    int modbus_write_register(int reg, int value);
    int modbus_write_registers(int start, int count, const unsigned short* values);

    int request_state = 0;
    std::uint16_t reply_regs[kReplyWords] = {};
    std::uint8_t modbus_option = 0;
};
