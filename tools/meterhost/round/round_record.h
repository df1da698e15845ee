#pragma once

#include <chrono>
#include <string>

#include <json/value.h>

#include "tools/meterhost/round/csv_style.h"
#include "tools/meterhost/round/value_keys.h"

namespace meterhost {

// Where a round's values came from: read from the meter in this run, or
// restored from the state directory's cache at start.
enum class Source { meter, cache };

// One meter's round as every sink gets it (standard output, the broker, the
// check): what the meter gave, or why it gave nothing. Its JSON line is made
// at most once, and its values parsed into an object only for a sink that
// asks for them; --format json needs neither.
//   {"slave":N,"round":R,"time":"2026-12-18T14:20:01.250+00:00","source":"meter"|"cache","values":{...}}
//   {"slave":N,"round":R,"time":"...","error":"..."}
class RoundRecord {
public:
    int slave = 0;
    unsigned data_id = 0;
    // 0 for the values restored from the cache before the first round.
    long long round = 0;
    std::chrono::system_clock::time_point time;
    Source source = Source::meter;
    // The device's 801 text of a completed round, as it gave it.
    std::string device_text;
    // Empty for a completed round; otherwise the line said on standard error.
    std::string error;
    Names names = Names::keys;
    // The first meter of its round (a terminal's table starts a new screen).
    bool first_of_round = true;

    bool completed() const { return error.empty(); }
    // The record as one line of compact JSON, without a line feed; the
    // values are the device's text under its keys, or the same values under
    // their English names.
    const std::string& line() const;
    // The device's values as an object; null for a failed round or a text
    // that does not parse.
    const Json::Value& values() const;

private:
    mutable std::string line_;
    mutable Json::Value values_;
    mutable bool values_parsed_ = false;
};

// The values under the names asked; a key the catalogue lacks stays as it is.
Json::Value named_values(const Json::Value& values, Names names);

// ISO 8601 local time with the offset from UTC: 2026-12-18T14:20:01+01:00,
// or with milliseconds, 2026-12-18T14:20:01.250+01:00 (RFC 3339 both), so
// that rounds within one second order by their time.
enum class TimeDigits { seconds, milliseconds };
std::string iso8601_local(std::chrono::system_clock::time_point time, TimeDigits digits = TimeDigits::seconds);

// --format csv: the columns slave, round, time, source, the values' English
// names in the order of the catalogue, and error; one row per round.
std::string csv_header(const CsvStyle& style = CsvStyle());
std::string csv_row(const RoundRecord& record, const CsvStyle& style = CsvStyle());

} // namespace meterhost
