#pragma once

#include <chrono>
#include <string>

#include <json/value.h>

namespace meterhost {

// Where a round's values came from: read from the meter in this run, or
// restored from the state directory's cache at start.
enum class Source { meter, cache };

// How a record keys the values: the device's own keys or the English names
// of the value table.
enum class Names { keys, english };

// What one meter gave in one round: its values, or why it gave none.
struct RoundOutcome {
    int slave = 0;
    // 0 for the values restored from the cache before the first round.
    long long round = 0;
    std::chrono::system_clock::time_point time;
    Source source = Source::meter;
    // The device's 801 object; null for a failed round.
    Json::Value values;
    // Empty for a completed round; otherwise the line said on standard error.
    std::string error;

    bool completed() const { return error.empty(); }
};

// The record of a round, as --format records prints it and as other programs
// publish it:
//   {"slave":N,"round":R,"time":"2026-12-18T14:20:01+00:00","source":"meter"|"cache","values":{...}}
//   {"slave":N,"round":R,"time":"...","error":"..."}
Json::Value round_record(const RoundOutcome& outcome, Names names);

// The values under the names asked; a key the value table lacks stays as it is.
Json::Value named_values(const Json::Value& values, Names names);

// ISO 8601 local time with the offset from UTC: 2026-12-18T14:20:01+01:00.
std::string iso8601_local(std::chrono::system_clock::time_point time);

// A record as one line of compact JSON with its fields in the order above
// (a JSON object of its own keeps its keys sorted), without a line feed.
std::string record_text(const Json::Value& record);

// How the csv is written for the spreadsheet that reads it: the separator
// (',' by default; ';' or a tab where the comma is the decimal sign), the
// numbers' decimal sign, and the time as ISO 8601 with its offset or as
// "2026-12-18 14:20:01", which spreadsheets read as a date and time.
struct CsvStyle {
    char separator = ',';
    bool decimal_comma = false;
    bool sheet_time = false;
};

// --format csv: the columns slave, round, time, source, the values' English
// names in the order of the value table, and error; one row per round.
std::string csv_header(const CsvStyle& style = CsvStyle());
std::string csv_row(const RoundOutcome& outcome, const CsvStyle& style = CsvStyle());

} // namespace meterhost
