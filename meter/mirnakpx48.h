#pragma once

#include <atomic>
#include <string>

#include "meter/mirnakpx48_data.h"
#include "host/sp_modbus.h"
#include "device/uni_data_device.h"

// The three-phase meter device: polls the meter's seven register blocks into
// the record each round, turns the last completed round into engineering
// values on request, and writes meter registers.
class MirnakPX48 : public UniDataDevice<MirnakPX48_Data_t, SPModbus, kMirnakPX48RecordType> {
public:
    MirnakPX48();
    ~MirnakPX48() override;

    // Never returns: the values are fetched through DeviceIoControl 801/803.
    double Get_Value(unsigned index, const std::string& name) const override;
    int DeviceIoControl(int code, const void* in, int inLen, void* out, int outLen, int& outSize) override;
    int InitSetting(const Json::Value& config) override;
    int RefreshStatus() override;
    int process_payload(tab_type regs, unsigned count) override;
    void RunCheckThreshold() override;

private:
    using Device = UniDataDevice<MirnakPX48_Data_t, SPModbus, kMirnakPX48RecordType>;

    // Poll chain: store the reply for block `index`, then ask for the next one.
    int store_block(std::size_t index);
    // Write commands and the read-back of their outcome.
    void start_command(int code);
    int write_single(const void* in, int inLen);
    int write_multiple(const void* in, int inLen);
    void confirm_write();
    int forward_request(int code, const void* in, int inLen, void* out, int outLen, int& outSize);
    int read_back(int code, const void* in, int inLen, void* out, int outLen, int& outSize);
    // Engineering values, under snapshot_mutex.
    bool take_new_round(unsigned long long known, CompletedRound& round);
    void refresh_values();
    void rebuild_snapshot(const MirnakPX48_Data_t& image);
    int deliver_text(void* out, int outLen, int& outSize);
    int deliver_object(void* out, int outLen, int& outSize);

    // Outcome of the last write (-1 pending, 1 confirmed, 3 not confirmed) and
    // what its reply must echo. Read back from any host thread.
    std::atomic<int> write_result{-1};
    std::atomic<int> write_value{-1};

    // Under snapshot_mutex: the number of the round the values are of, whether
    // the object's address has been handed out, and the 801 text (until then
    // the round's values text, kept between rounds; after, the buffer that
    // each 801's serialisation goes through).
    unsigned long long snapshot_round = 0;
    bool object_handed_out = false;
    std::string snapshot_text;
};
