#pragma once

#include <cstdint>
#include <vector>

#include "standin/host.h"
#include "meter/mirnakpx48.h"

// What every fuzz target shares: a quiet process with a fixed clock, a host
// that checks what the device hands it, and the checks that must hold after
// any input. A broken check aborts, which libFuzzer reports as a finding.
namespace harness {

// Once per process: the device's log lines go nowhere, local time is UTC and
// the clock stands still at a fixed moment until a target moves it.
void prepare_process();

[[noreturn]] void fail(const char* what);
inline void require(bool holds, const char* what)
{
    if (!holds)
        fail(what);
}

// The host side of the fuzzed device: every round arrives as one whole
// 223-byte record of type 5156, and a multiple-register write's values are
// read in full, as the real master sends them.
class CheckingHost : public standin::Host {
public:
    CheckingHost() { standin::install(this); }
    ~CheckingHost() override { standin::install(nullptr); }

    void send_sp(SMDVDevice&, int type, const unsigned char* data, unsigned length, bool last) override;
    void save_device_history(SMDVDevice&, const unsigned char* data, unsigned length) override;
    void write_registers(SPModbus&, int start, int count, const unsigned short* values) override;
    int init_setting(SPModbus&, const Json::Value& config) override;

    int rounds = 0;
    // The last record handed over, and the last configuration passed on.
    std::vector<unsigned char> last_record;
    Json::Value last_config;
    unsigned checksum = 0;
};

// 801 and 803 against each other and against the buffer rules: the text is
// the compact text of the object, outSize is its length whatever outLen, and a
// short buffer is left untouched. Returns the text.
std::string check_values(MirnakPX48& device);

// The outcome of the last write as the read-back path gives it: -1, 1 or 3.
int check_write_result(MirnakPX48& device);

} // namespace harness
