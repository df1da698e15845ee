#pragma once

#include <fstream>
#include <memory>
#include <vector>

#include <json/value.h>

#include "host/sp_modbus.h"
#include "sim/register_bank.h"
#include "support/bank_replier.h"

namespace bench {

// One meter from the loaded plug-in, with the Modbus view the host drives.
struct Meter {
    std::unique_ptr<SMDSPDevice> device;
    SPModbus* modbus = nullptr;
};

// Drives meters of the built plug-in as the host does: the library loaded
// with dlopen and its get_providers, replies answered from a live
// installation's registers through the stand-in framework. While a rig lives
// it is the process's host, the clock is fixed (each round starts a new
// second, so every round is a new one for the snapshot) and the devices' log
// lines go to /dev/null, still written and flushed line by line.
class MeterRig {
public:
    MeterRig();
    ~MeterRig();
    MeterRig(const MeterRig&) = delete;
    MeterRig& operator=(const MeterRig&) = delete;

    Meter create() const;
    // A new meter after its first round and first snapshot (801), as a host
    // brings a meter up.
    Meter bring_up();

    // A new second on the clock, then the host's RefreshStatus.
    void start_round(Meter& meter);
    // Answers the read the meter asked for; false when it asked for none.
    bool answer(Meter& meter);
    // start_round, then every reply of the round.
    void poll_round(Meter& meter);

    // Code 801 into the rig's buffer; the text's length.
    int read_text(Meter& meter);
    // Code 803: the snapshot object.
    const Json::Value* read_object(Meter& meter);

private:
    support::BankReplier host_;
    sim::RegisterBank bank_;
    std::filebuf log_sink_;
    std::streambuf* saved_log_ = nullptr;
    std::vector<char> text_buffer_;
};

} // namespace bench
