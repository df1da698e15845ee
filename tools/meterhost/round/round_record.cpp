#include "tools/meterhost/round/round_record.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <sstream>


#include "tools/jsonfile/json_text.h"
#include "tools/meterhost/round/value_names.h"

namespace meterhost {

namespace {

const char* source_text(Source source) { return source == Source::cache ? "cache" : "meter"; }

// A field quoted as csv wants it when it holds a comma, a quote or a line end.
std::string csv_field(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

} // namespace

std::string iso8601_local(std::chrono::system_clock::time_point time, TimeDigits digits)
{
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    // Whole seconds rounded down, also before 1970, and the rest in ms.
    const seconds whole = std::chrono::floor<seconds>(time.time_since_epoch());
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
    if (out.size() >= 5)
        out.insert(out.size() - 2, ":");
    return out;
}

Json::Value named_values(const Json::Value& values, Names names)
{
    if (names == Names::keys || !values.isObject())
        return values;
    Json::Value named(Json::objectValue);
    for (const std::string& key : values.getMemberNames()) {
        const ValueName* value = value_by_key(key);
        named[value != nullptr ? value->name : key] = values[key];
    }
    return named;
}

Json::Value round_record(const RoundOutcome& outcome, Names names)
{
    Json::Value record(Json::objectValue);
    record["slave"] = outcome.slave;
    record["round"] = static_cast<Json::Int64>(outcome.round);
    record["time"] = iso8601_local(outcome.time, TimeDigits::milliseconds);
    if (!outcome.completed()) {
        record["error"] = outcome.error;
        return record;
    }
    record["source"] = source_text(outcome.source);
    record["values"] = named_values(outcome.values, names);
    return record;
}

std::string record_text(const Json::Value& record)
{
    static const char* const kOrder[] = {"slave", "round", "time", "source", "values", "error"};
    std::string text = "{";
    for (const char* field : kOrder) {
        if (!record.isMember(field))
            continue;
        text += (text.size() > 1 ? ",\"" : "\"") + std::string(field) + "\":" + jsonfile::compact_text(record[field], jsonfile::Unicode::escaped);
    }
    return text + "}";
}

std::string csv_header()
{
    std::string header = "slave,round,time,source";
    for (const ValueName* v = value_names_begin(); v != value_names_end(); ++v)
        header += std::string(",") + v->name;
    return header + ",error";
}

std::string csv_row(const RoundOutcome& outcome)
{
    std::string row = std::to_string(outcome.slave) + "," + std::to_string(outcome.round) + "," +
                      iso8601_local(outcome.time, TimeDigits::milliseconds) + "," + (outcome.completed() ? source_text(outcome.source) : "");
    for (const ValueName* v = value_names_begin(); v != value_names_end(); ++v)
        row += "," + (outcome.completed() ? csv_field(value_text(*v, outcome.values[v->key])) : std::string());
    return row + "," + csv_field(outcome.error);
}

} // namespace meterhost
