#pragma once

#include <string>

namespace metersim {

// How the simulated meter misbehaves, for tests of the runner's failure paths.
struct Faults {
    enum class WriteEcho { right, wrong, none };
    WriteEcho write_echo = WriteEcho::right;
    long long silent_after = -1; // answer this many requests, then none (-1: all)
    long long drop_after = -1;   // TCP: close the connection after this many requests
    bool short_reply = false;    // reads answered with one register fewer than asked
    bool garbage = false;        // bytes that are no Modbus frame instead of replies
    bool bad_crc = false;        // RTU: replies with a broken CRC
    int exception = 0;           // reads answered with this exception code
    int delay_ms = 0;            // every reply this late
};

// One --fault setting: silent-after=N, drop-after=N, short-reply, garbage,
// bad-crc, exception=CODE, delay-ms=N. False for anything else.
bool parse_fault(const std::string& text, Faults& faults);

} // namespace metersim
