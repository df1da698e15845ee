// meterhost's records of a round: the JSON object other programs read (its
// fields, their order, the values under keys or English names), the local
// time with its offset, and the csv row of the same round.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include <json/reader.h>

#include "tools/jsonfile/json_text.h"
#include "tools/meterhost/round/round_record.h"
#include "tools/meterhost/round/value_names.h"

namespace {

using meterhost::Names;
using meterhost::RoundRecord;
using meterhost::Source;

// Runs with TZ set to `zone`, restored afterwards.
class LocalZone {
public:
    explicit LocalZone(const char* zone)
    {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~LocalZone()
    {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

// 2026-12-18 14:20:01 UTC.
std::chrono::system_clock::time_point example_time()
{
    return std::chrono::system_clock::from_time_t(1797603601);
}

// A device text of three values only: the record takes the long way, through
// the parsed object.
RoundRecord completed_round(Source source, Names names = Names::keys)
{
    RoundRecord r;
    r.slave = 7;
    r.round = source == Source::cache ? 0 : 3;
    r.time = example_time();
    r.source = source;
    r.names = names;
    Json::Value values;
    values["PT"] = 2.0;
    values["A\xe7\x9b\xb8\xe7\x94\xb5\xe5\x8e\x8b"] = 230.19999999999999; // A相电压
    values["\xe6\x9b\xb4\xe6\x96\xb0\xe6\x97\xb6\xe9\x97\xb4"] = "2026-12-18 14:20:01"; // 更新时间
    r.device_text = jsonfile::compact_text(values, jsonfile::Unicode::escaped) + "\n";
    return r;
}

RoundRecord failed_round()
{
    RoundRecord r;
    r.slave = 2;
    r.round = 5;
    r.time = example_time();
    r.error = "round 5 failed: read (141,2) (request state 11) on slave 2 at 127.0.0.1:1502: no reply within 300 ms";
    return r;
}

TEST(RoundRecordTest, LocalTimeCarriesItsOffset)
{
    struct Case {
        const char* name;
        const char* zone;
        const char* expected;
    };
    const Case cases[] = {
        {"UTC", "UTC0", "2026-12-18T14:20:01+00:00"},
        {"east of Greenwich, half hours", "<+0530>-5:30", "2026-12-18T19:50:01+05:30"},
        {"west of Greenwich", "<-03>3", "2026-12-18T11:20:01-03:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LocalZone zone(c.zone);
        EXPECT_EQ(meterhost::iso8601_local(example_time()), c.expected);
    }
}

// Rounds within one second carry times that order: the records' time has
// its milliseconds (RFC 3339 with a fraction and the offset).
TEST(RoundRecordTest, TheRecordsTimeHasItsMilliseconds)
{
    using namespace std::chrono_literals;
    const LocalZone zone("<+0530>-5:30");
    const struct {
        std::chrono::milliseconds after;
        const char* expected;
    } cases[] = {
        {0ms, "2026-12-18T19:50:01.000+05:30"},
        {7ms, "2026-12-18T19:50:01.007+05:30"},
        {250ms, "2026-12-18T19:50:01.250+05:30"},
        {999ms, "2026-12-18T19:50:01.999+05:30"},
        {1000ms, "2026-12-18T19:50:02.000+05:30"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(meterhost::iso8601_local(example_time() + c.after, meterhost::TimeDigits::milliseconds),
                  c.expected);
    RoundRecord later = completed_round(Source::meter);
    later.time += 250ms;
    EXPECT_NE(later.line().find("\"time\":\"2026-12-18T19:50:01.250+05:30\""), std::string::npos) << later.line();
}

// The line as --format records prints it: fields in their order, the values
// as the device gave them, written as the device writes them.
TEST(RoundRecordTest, RecordLines)
{
    const LocalZone zone("UTC0");
    struct Case {
        const char* name;
        RoundRecord record;
        const char* expected;
    };
    const Case cases[] = {
        {"a round read from the meter", completed_round(Source::meter),
         R"({"slave":7,"round":3,"time":"2026-12-18T14:20:01.000+00:00","source":"meter","values":)"
         R"({"A\u76f8\u7535\u538b":230.19999999999999,"PT":2.0,)"
         R"("\u66f4\u65b0\u65f6\u95f4":"2026-12-18 14:20:01"}})"},
        {"the round restored from the cache", completed_round(Source::cache),
         R"({"slave":7,"round":0,"time":"2026-12-18T14:20:01.000+00:00","source":"cache","values":)"
         R"({"A\u76f8\u7535\u538b":230.19999999999999,"PT":2.0,)"
         R"("\u66f4\u65b0\u65f6\u95f4":"2026-12-18 14:20:01"}})"},
        {"English names", completed_round(Source::meter, Names::english),
         R"({"slave":7,"round":3,"time":"2026-12-18T14:20:01.000+00:00","source":"meter","values":)"
         R"({"pt_ratio":2.0,"update_time":"2026-12-18 14:20:01","voltage_phase_a":230.19999999999999}})"},
        {"a failed round has its error and no source or values", failed_round(),
         R"({"slave":2,"round":5,"time":"2026-12-18T14:20:01.000+00:00","error":"round 5 failed: read (141,2) )"
         R"((request state 11) on slave 2 at 127.0.0.1:1502: no reply within 300 ms"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoundRecord record = c.record;
        const std::string text = record.line();
        EXPECT_EQ(text, c.expected);
        // Made once: every sink asks again and gets that line back, not one
        // made anew from the record's fields (changed here to tell them apart).
        record.slave = 99;
        record.error = "changed after the line was made";
        EXPECT_EQ(record.line(), c.expected);
        Json::Value parsed;
        EXPECT_TRUE(Json::Reader().parse(text, parsed, false)) << text;
    }
}

std::vector<std::string> csv_fields(const std::string& row, char separator = ',')
{
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t k = 0; k < row.size(); ++k) {
        const char c = row[k];
        if (quoted && c == '"' && k + 1 < row.size() && row[k + 1] == '"') {
            fields.back() += '"';
            ++k;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == separator && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// Every row has the header's columns: the round's, one per value in the
// table's order with the table's decimals, and the error, quoted where it
// holds commas.
TEST(RoundRecordTest, CsvRowsFollowTheHeader)
{
    const LocalZone zone("UTC0");
    const std::vector<std::string> header = csv_fields(meterhost::csv_header());
    ASSERT_EQ(header.size(), 4 + meterhost::value_name_count() + 1);
    EXPECT_EQ(std::vector<std::string>(header.begin(), header.begin() + 4),
              (std::vector<std::string>{"slave", "round", "time", "source"}));
    EXPECT_EQ(header[4], "pt_ratio");
    EXPECT_EQ(header.back(), "error");
    const auto column = [&](const char* name) {
        for (std::size_t k = 0; k < header.size(); ++k)
            if (header[k] == name)
                return k;
        ADD_FAILURE() << "no column " << name;
        return std::size_t(0);
    };

    const std::vector<std::string> meter = csv_fields(meterhost::csv_row(completed_round(Source::meter)));
    ASSERT_EQ(meter.size(), header.size());
    EXPECT_EQ(meter[0], "7");
    EXPECT_EQ(meter[1], "3");
    EXPECT_EQ(meter[2], "2026-12-18T14:20:01.000+00:00");
    EXPECT_EQ(meter[3], "meter");
    EXPECT_EQ(meter[column("pt_ratio")], "2");
    EXPECT_EQ(meter[column("voltage_phase_a")], "230.2");
    EXPECT_EQ(meter[column("update_time")], "2026-12-18 14:20:01");
    EXPECT_EQ(meter[column("current_phase_a")], "") << "a value the device did not give is empty";
    EXPECT_EQ(meter.back(), "");

    const std::vector<std::string> cache = csv_fields(meterhost::csv_row(completed_round(Source::cache)));
    EXPECT_EQ(cache[1], "0");
    EXPECT_EQ(cache[3], "cache");

    const RoundRecord failed = failed_round();
    const std::string row = meterhost::csv_row(failed);
    const std::vector<std::string> fields = csv_fields(row);
    ASSERT_EQ(fields.size(), header.size()) << row;
    EXPECT_EQ(fields[0], "2");
    EXPECT_EQ(fields[3], "");
    EXPECT_EQ(fields[column("voltage_phase_a")], "");
    EXPECT_EQ(fields.back(), failed.error);
}

// csv for a spreadsheet of another locale: the separator asked for, decimal
// commas in the numbers (not in texts), and a time column it reads as a date;
// a field holding the separator is quoted.
TEST(RoundRecordTest, CsvForOtherLocales)
{
    const LocalZone zone("UTC0");
    struct Case {
        const char* name;
        meterhost::CsvStyle style;
        const char* time;
        const char* volts;
    };
    const Case cases[] = {
        {"as before", {',', false, false}, "2026-12-18T14:20:01.000+00:00", "230.2"},
        {"semicolons", {';', false, false}, "2026-12-18T14:20:01.000+00:00", "230.2"},
        {"semicolons and decimal commas", {';', true, false}, "2026-12-18T14:20:01.000+00:00", "230,2"},
        {"tabs, decimal commas and a spreadsheet's time", {'\t', true, true}, "2026-12-18 14:20:01", "230,2"},
        {"a spreadsheet's time alone", {',', false, true}, "2026-12-18 14:20:01", "230.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> header = csv_fields(meterhost::csv_header(c.style), c.style.separator);
        ASSERT_EQ(header.size(), 4 + meterhost::value_name_count() + 1);
        std::size_t volts = 0;
        std::size_t update = 0;
        for (std::size_t k = 0; k < header.size(); ++k) {
            volts = header[k] == "voltage_phase_a" ? k : volts;
            update = header[k] == "update_time" ? k : update;
        }
        const std::vector<std::string> row =
            csv_fields(meterhost::csv_row(completed_round(Source::meter), c.style), c.style.separator);
        ASSERT_EQ(row.size(), header.size());
        EXPECT_EQ(row[2], c.time);
        EXPECT_EQ(row[volts], c.volts);
        EXPECT_EQ(row[update], "2026-12-18 14:20:01") << "a text keeps its own characters";

        RoundRecord failed = failed_round();
        failed.error = std::string("read failed; line ") + c.style.separator + " busy, \"twice\"";
        const std::string text = meterhost::csv_row(failed, c.style);
        const std::vector<std::string> fields = csv_fields(text, c.style.separator);
        ASSERT_EQ(fields.size(), header.size()) << text;
        EXPECT_EQ(fields.back(), failed.error);
    }
}

// A quote inside a field is doubled, the field quoted: a csv reader gets the
// text back as it was, and the quote cannot end the field early.
TEST(RoundRecordTest, CsvQuoteInsideAFieldIsDoubled)
{
    const LocalZone zone("UTC0");
    RoundRecord failed = failed_round();
    failed.error = "round 5 failed: cannot open \"/dev/tty\"USB0\": No such file";
    const std::string row = meterhost::csv_row(failed);
    const std::string field = ",\"round 5 failed: cannot open \"\"/dev/tty\"\"USB0\"\": No such file\"";
    ASSERT_GE(row.size(), field.size());
    EXPECT_EQ(row.substr(row.size() - field.size()), field) << row;
    EXPECT_EQ(csv_fields(row).back(), failed.error) << row;
}

} // namespace
