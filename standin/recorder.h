#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "standin/host.h"

namespace standin {

enum class CallKind {
    send_sp,
    save_device_history,
    do_batch_check_threshold,
    reset,
    open_port,
    refresh_status,
    read_registers,
    write_register,
    write_registers,
    init_setting,
    device_io_control,
};

const char* to_string(CallKind kind);

// One framework call as a device made it, with copies of what it pointed to.
struct Call {
    Call(CallKind k, const SMDVDevice* d) : kind(k), device(d) {}

    CallKind kind;
    const SMDVDevice* device;
    // Integer arguments in call order:
    //   send_sp: type, length, last   save_device_history: length
    //   do_batch_check_threshold: number of rules
    //   read_registers: start, count  write_register: reg, value
    //   write_registers: start, count
    //   device_io_control: code, inLen, outLen, outSize on entry
    std::vector<long long> args;
    // send_sp, save_device_history: the record bytes.
    std::vector<unsigned char> bytes;
    // write_registers: the values written.
    std::vector<std::uint16_t> words;
    // write_registers: `values`; device_io_control: `in`, `out` as passed.
    const void* in = nullptr;
    void* out = nullptr;
    // init_setting: the configuration handed on.
    Json::Value config;
    // Modbus requests and open_port of a Modbus device: the device's
    // request_state when it made the call.
    int request_state = 0;
};

// The stand-in host of the tests: records every call in order and answers
// with results the test chooses. Safe to use from several host threads. It is
// the process's installed host from construction to destruction.
class Recorder : public Host {
public:
    Recorder();
    ~Recorder() override;

    // Results the host answers with.
    bool batch_result = false;
    int init_setting_result = 0;
    int ioctl_result = 0;
    // When set, the host's handler of control codes runs this after recording
    // the call (it may write `out` and `outSize`) and returns its result.
    std::function<int(int code, const void* in, int inLen, void* out, int outLen, int& outSize)> ioctl_handler;
    // When set, the next call of this kind is recorded and then throws
    // std::runtime_error.
    std::optional<CallKind> throw_on;

    std::vector<Call> calls() const;
    std::vector<Call> calls_of(CallKind kind) const;
    std::vector<CallKind> kinds() const;
    std::size_t count(CallKind kind) const;
    void clear();

    // The read request the device issued last and no reply has answered yet.
    bool take_pending_read(int& start, int& count);

    void send_sp(SMDVDevice&, int type, const unsigned char*, unsigned length, bool last) override;
    void save_device_history(SMDVDevice&, const unsigned char*, unsigned length) override;
    bool do_batch_check_threshold(SMDVDevice&, const std::vector<rule_value>&) override;
    void reset(SMDVDevice&) override;
    void open_port(SMDSPDevice&) override;
    void refresh_status(SMDSPDevice&) override;
    void read_registers(SPModbus&, int start, int count) override;
    void write_register(SPModbus&, int reg, int value) override;
    void write_registers(SPModbus&, int start, int count, const unsigned short* values) override;
    int init_setting(SPModbus&, const Json::Value&) override;
    int device_io_control(SMDVDevice&, int code, const void* in, int inLen, void* out, int outLen,
                          int& outSize) override;

private:
    void add(Call call);

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    bool read_pending_ = false;
    int pending_start_ = 0;
    int pending_count_ = 0;
};

} // namespace standin
