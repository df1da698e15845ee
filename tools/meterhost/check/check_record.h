#pragma once

#include <string>
#include <vector>

#include <json/value.h>

#include "tools/meterhost/check/check_result.h"

namespace meterhost::check {

// How the meter was reached.
struct LineSettings {
    std::string kind;    // "simulated", "tcp" or "rtu"
    std::string address; // the serial device or HOST:PORT; empty for the simulated meter
    int baud = 0;        // rtu only
    char parity = 'N';   // rtu only; 8 data bits always
    int timeout_ms = 0;
    int stop_bits = 1;   // rtu only
};

struct RecordHeader {
    int slave = 1;
    LineSettings line;
    // When the check ended: ISO 8601 local time with its UTC offset.
    std::string time;
    long long rounds = 0;
};

// The check of one meter as one JSON object:
//   {"slave": N, "time": "...", "line": {...}, "rounds": N, "verdict": "pass",
//    "checks": [{"name": ..., "result": ..., "numbers": [{"name", "value",
//    "unit"}, ...], "message": ...}, ...], "values": <the last round's values>}
Json::Value check_record(const RecordHeader& header, const std::vector<CheckResult>& checks,
                         const Json::Value& values);

// The record as the --record file holds it: indented JSON text with the
// technician's name as "by" and a seal "sha256": the SHA-256, in lower-case
// hex, of this same text with the 64 digits of the seal taken out (so that
// while hashing the member reads "sha256" : ""). Any change to the file
// after it was written, a space included, breaks the seal.
std::string sealed_record_text(Json::Value record, const std::string& by);

// Whether a record file's text carries one seal and the seal matches its
// content; false with the reason when not.
bool record_seal_holds(const std::string& text, std::string& reason);

} // namespace meterhost::check
