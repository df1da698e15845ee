#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "hostrun/modbus_master.h"
#include "hostrun/state_dir.h"
#include "hostrun/transport.h"
#include "support/plugin_library.h"
#include "tools/meterhost/run/device_router.h"
#include "tools/meterhost/run/run_report.h"
#include "tools/meterhost/round/write_outcome.h"

namespace meterhost {

// What sets one meter on a line apart from the others.
struct MeterSettings {
    std::string plugin; // the plug-in file that makes its device
    int slave = 1;
    unsigned data_id = 1;
    int timeout_ms = 1000;
    int retries = 0; // tries again of a request that timed out or failed its check
    std::string state_dir; // empty: no cache and no history
    bool trace = false;
};

// One meter on a line: the device the plug-in made for it, the master that
// carries out that device's requests on the line, the state directory its
// records go to and the report of its exchanges.
//
// Meters that share a line are polled in turn. The framework calls of every
// device land in one process-wide host, the run's router, which hands each
// to the master of the device that made it; start() routes this meter's.
class PolledMeter {
public:
    // Loads the plug-in and claims the state directory (checked and locked,
    // nothing in it changed yet). Fails with std::runtime_error when either
    // cannot be used.
    PolledMeter(const MeterSettings& settings, DeviceRouter& router);
    ~PolledMeter();
    PolledMeter(const PolledMeter&) = delete;
    PolledMeter& operator=(const PolledMeter&) = delete;

    // The device's own line speed, for a line opened without one.
    int device_baud() const;

    // Once every meter's directory and the line are known to work: opens the
    // state directory and takes in its cache; its notes (a torn record cut
    // off, a cache of another data id set aside) go to `notes`. Fails with
    // std::runtime_error when the directory cannot be used.
    void open_state(std::vector<std::string>& notes);

    // Wires the device to `line`: its master, its data id and configuration,
    // and the cached record. True when a record was restored from the cache.
    bool start(hostrun::Transport& line, const Json::Value& config);

    // One round: the device's poll and every exchange it leads to. True when
    // the device completed a record; otherwise `failure` says why.
    bool poll_round(std::string& failure);

    // Writes `values` from register `address` on (206 for one, 210 for
    // several) and reads back the device's result, with the words the meter
    // echoed or why there was no usable reply.
    WriteOutcome write(int address, const std::vector<std::uint16_t>& values);
    // The line that reports it: "write 40=1234 confirmed by slave 1", ...
    std::string write_report(int address, const std::vector<std::uint16_t>& values,
                             const WriteOutcome& outcome) const;

    // The device's values of its last completed round (code 801); empty when
    // it delivers none.
    std::string values();

    int slave() const { return settings_.slave; }
    unsigned data_id() const { return settings_.data_id; }
    // When the restored record was written to the cache: the time its
    // values were read.
    std::chrono::system_clock::time_point cache_written() const { return cache_written_; }
    const RunReport& report() const { return report_; }
    // A record that the state directory could not keep.
    bool state_failed() const { return state_failed_; }

private:
    void set_aside_another_devices_cache(std::vector<std::string>& notes);
    void keep_record(int type, const unsigned char* data, unsigned length);
    void keep_history(const unsigned char* data, unsigned length);

    MeterSettings settings_;
    DeviceRouter& router_;
    std::unique_ptr<SMDSPDevice> created_;
    SPModbus& device_;
    std::unique_ptr<hostrun::StateDir> state_;
    std::string cached_;
    std::chrono::system_clock::time_point cache_written_;
    std::unique_ptr<hostrun::ModbusMaster> master_;
    RunReport report_;
    // Records the device handed over: one more after a poll is a completed round.
    long long completed_records_ = 0;
    bool state_failed_ = false;
};

} // namespace meterhost
