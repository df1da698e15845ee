#pragma once

namespace meterhost {

// How the csv is written for the spreadsheet that reads it: the separator
// (',' by default; ';' or a tab where the comma is the decimal sign), the
// numbers' decimal sign, and the time as ISO 8601 with its offset or as
// "2026-12-18 14:20:01", which spreadsheets read as a date and time.
struct CsvStyle {
    char separator = ',';
    bool decimal_comma = false;
    bool sheet_time = false;
};

} // namespace meterhost
