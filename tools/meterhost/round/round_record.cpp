/*
 * Turns one meter's round into a JSON line or a csv row. The JSON line takes the device's text
 * directly where it can and falls back to the parsed object; csv always reads the parsed object.
 * Both results are cached in the record on first use, so its fields must be final before line() or
 * values() is called.
 */
#include "tools/meterhost/round/round_record.h"

#include <cstdio>
#include <ctime>

#include "tools/jsonfile/json_text.h"
#include "tools/meterhost/round/record_line.h"
#include "tools/meterhost/round/value_names.h"

namespace meterhost {

namespace {

const char* source_text(Source source) { return source == Source::cache ? "cache" : "meter"; }

// A field quoted as csv wants it when it holds the separator, a quote or a
// line end.
std::string csv_field(const std::string& text, char separator)
{
    // The closing zero ends the set, since find_first_of takes it as a C string.
    const char special[] = {separator, '"', '\r', '\n', '\0'};
    if (text.find_first_of(special) == std::string::npos)
        return text;
    std::string quoted = "\"";
    // Inner quotes are doubled: a"b becomes "a""b".
    for (char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string json_text(const Json::Value& value) { return jsonfile::compact_text(value, jsonfile::Unicode::escaped); }

} // namespace

std::string iso8601_local(std::chrono::system_clock::time_point time, TimeDigits digits)
{
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    // Whole seconds rounded down, also before 1970, and the rest in ms.
    const seconds whole = std::chrono::floor<seconds>(time.time_since_epoch());
    // Never negative, because whole was rounded down: 250 ms before 1970 gives whole -1 and ms
    // 750.
    const long long ms = duration_cast<milliseconds>(time.time_since_epoch() - whole).count();
    const std::time_t t = static_cast<std::time_t>(whole.count());
    std::tm local{};
    localtime_r(&t, &local);
    char text[40];
    // %z gives +0100; ISO 8601's extended form wants +01:00.
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    if (digits == TimeDigits::milliseconds)
        n += static_cast<std::size_t>(std::snprintf(text + n, sizeof text - n, ".%03lld", ms));
    n += std::strftime(text + n, sizeof text - n, "%z", &local);
    std::string out(text, n);
    // The colon goes before the last two digits, so +0100 becomes +01:00.
    if (out.size() >= 5)
        out.insert(out.size() - 2, ":");
    return out;
}

Json::Value named_values(const Json::Value& values, Names names)
{
    // A value that is not an object, such as the null of a failed round, passes through unchanged.
    if (names == Names::keys || !values.isObject())
        return values;
    Json::Value named(Json::objectValue);
    for (const std::string& key : values.getMemberNames()) {
        const ValueName* value = value_by_key(key);
        named[value != nullptr ? value->name : key] = values[key];
    }
    return named;
}

const Json::Value& RoundRecord::values() const
{
    // Parsed at most once. The flag is set after a failure too, so a bad text is not tried again
    // and stays null.
    if (!values_parsed_ && completed()) {
        std::string errors;
        if (!jsonfile::parse_text(device_text, values_, errors))
            values_ = Json::Value();
    }
    values_parsed_ = true;
    return values_;
}

// The time is digits and signs only, so it goes in quotes as it is.
const std::string& RoundRecord::line() const
{
    // An empty line_ means not built yet; a built line holds at least its braces.
    if (!line_.empty())
        return line_;
    line_.reserve(device_text.size() + 128);
    line_ += "{\"slave\":" + std::to_string(slave) + ",\"round\":" + std::to_string(round) + ",\"time\":\"" +
            iso8601_local(time, TimeDigits::milliseconds) + "\",";
    if (!completed())
        return line_ += "\"error\":" + json_text(Json::Value(error)) + "}";
    line_ += "\"source\":\"";
    line_ += source_text(source);
    line_ += "\",\"values\":";
    // A refused splice leaves line_ untouched, so the fallback appends right after "values":.
    if (!splice_values(device_text, names, line_))
        line_ += json_text(named_values(values(), names));
    return line_ += '}';
}

std::string csv_header(const CsvStyle& style)
{
    const std::string sep(1, style.separator);
    std::string header = "slave" + sep + "round" + sep + "time" + sep + "source";
    // csv_row walks the same range in the same order, which keeps cells under their headings.
    for (const ValueName* v = value_names_begin(); v != value_names_end(); ++v)
        header += sep + v->name;
    return header + sep + "error";
}

namespace {

// Local time without its offset, as spreadsheets take a date and time in
// every locale.
std::string sheet_time(std::chrono::system_clock::time_point time)
{
    // The cell shows whole seconds only; milliseconds are left out.
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local));
}

// A value's cell: a number with the decimal sign asked for, a text as it is.
std::string csv_value(const ValueName& value, const Json::Value& given, const CsvStyle& style)
{
    std::string text = value_text(value, given);
    // Only numbers change: 230.5 becomes 230,5, while a point inside a text value stays. With a
    // comma separator too, csv_field then quotes the cell.
    if (style.decimal_comma && given.isNumeric())
        for (char& c : text)
            c = c == '.' ? ',' : c;
    return csv_field(text, style.separator);
}

} // namespace

std::string csv_row(const RoundRecord& record, const CsvStyle& style)
{
    const std::string sep(1, style.separator);
    // A failed round leaves the source and every value cell empty but keeps all separators, so its
    // error still lands in the last column.
    std::string row = std::to_string(record.slave) + sep + std::to_string(record.round) + sep +
                      (style.sheet_time ? sheet_time(record.time) : iso8601_local(record.time, TimeDigits::milliseconds)) + sep +
                      (record.completed() ? source_text(record.source) : "");
    const Json::Value& values = record.values();
    for (const ValueName* v = value_names_begin(); v != value_names_end(); ++v)
        row += sep + (record.completed() ? csv_value(*v, values[v->key], style) : std::string());
    return row + sep + csv_field(record.error, style.separator);
}

} // namespace meterhost
