// The threshold part of the device configuration: mode, alarm identities, the
// log lines, and the hand-over of the whole configuration to the host.
#include <clocale>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "meter/mirnakpx48_data.h"
#include "standin/recorder.h"
#include "tests/support/row_name.h"
#include "tests/support/stdout_capture.h"
#include "device/uni_data_device.h"

using standin::CallKind;

namespace {

// Feeds JSON configurations to InitSetting and checks what comes out: the captured log lines, the
// mode and maps kept on the device, and the call recorded by the host. Single configurations sit
// in a table run by one parameterized test. Separate tests cover what a row cannot hold, such as
// preset levels, a second configuration, another locale or a throwing host. The Recorder is
// created before the device, and the capture, where used, starts before InitSetting. No payload is
// processed here, so process_payload just returns a constant.
class ConfiguredDevice : public UniDataDevice<MirnakPX48_Data_t, SPModbus, 5156> {
public:
    int process_payload(tab_type, unsigned) override { return 1; }
};

// Bad text fails the running test without stopping it, since ADD_FAILURE is not fatal. A bare
// null, number or string is accepted as the root, which the test for configurations that are not
// objects needs.
Json::Value parse(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    if (!Json::parseFromStream(builder, in, &value, &errors))
        ADD_FAILURE() << "bad test JSON: " << text << ": " << errors;
    return value;
}

using Lines = std::vector<std::string>;
using Map = std::map<std::string, std::string>;

// One InitSetting call on a fresh device with data_id 9, hence the 9 in the lines. Both maps are
// compared whole, so an unexpected entry fails the row too.
struct ConfigCase {
    const char* name;
    const char* config;
    // Stays 1 when the configuration gives no usable mode; no InitSetting line is logged then,
    // which sets those rows apart from the one that sends 1 explicitly.
    int b_mode;
    // The complete output in order. "here 1" appears for mode 3, "here 2" only if thresholdSetting
    // is also present and not null.
    Lines lines;
    Map alarm_ids;
    Map signal_names;
};

// A text mode is read by its leading integer: " 3abc" gives 3 and "abc" gives 0, while the real
// 3.7 is cut to 3. An identity is NMAlarmID, ID and SignalNumber in that order, each followed by a
// semicolon, whatever the order in the JSON: ID 1, NMAlarmID 2, SignalNumber 3 give "2;1;3;". A
// piece that is absent, null, an array or an object stays empty, so three of them leave ";;;". An
// unusable SignalName is not logged and adds no map entry.
const ConfigCase kCases[] = {
    {"no app setting", R"({"other": 1})", 1, {}, {}, {}},
    {"app setting not an object", R"({"appSetting": [3]})", 1, {}, {}, {}},
    {"app setting is text", R"({"appSetting": "b_mode=3"})", 1, {}, {}, {}},
    {"b_mode null", R"({"appSetting": {"b_mode": null}})", 1, {}, {}, {}},
    {"b_mode an array counts as not given", R"({"appSetting": {"b_mode": [3]}})", 1, {}, {}, {}},
    {"b_mode an object counts as not given", R"({"appSetting": {"b_mode": {"v": 3}}})", 1, {}, {}, {}},
    {"b_mode number 2", R"({"appSetting": {"b_mode": 2}})", 2, {"InitSetting 9 b_mode_:2"}, {}, {}},
    {"b_mode text with letters", R"({"appSetting": {"b_mode": " 3abc"}})", 3,
     {"InitSetting 9 b_mode_:3", "here 1"}, {}, {}},
    {"b_mode text without digits", R"({"appSetting": {"b_mode": "abc"}})", 0, {"InitSetting 9 b_mode_:0"}, {}, {}},
    {"b_mode real", R"({"appSetting": {"b_mode": 3.7}})", 3, {"InitSetting 9 b_mode_:3", "here 1"}, {}, {}},
    {"b_mode saturates high", R"({"appSetting": {"b_mode": "99999999999"}})", 2147483647,
     {"InitSetting 9 b_mode_:2147483647"}, {}, {}},
    {"b_mode saturates low", R"({"appSetting": {"b_mode": "-99999999999"}})", -2147483648,
     {"InitSetting 9 b_mode_:-2147483648"}, {}, {}},
    {"mode 1 ignores thresholds", R"({"appSetting": {"b_mode": 1}, "thresholdSetting": {"a": {"ID": 1}}})", 1,
     {"InitSetting 9 b_mode_:1"}, {}, {}},
    {"mode 3 without threshold setting", R"({"appSetting": {"b_mode": 3}})", 3,
     {"InitSetting 9 b_mode_:3", "here 1"}, {}, {}},
    {"mode 3 with null threshold setting", R"({"appSetting": {"b_mode": 3}, "thresholdSetting": null})", 3,
     {"InitSetting 9 b_mode_:3", "here 1"}, {}, {}},
    {"threshold setting an array has no members",
     R"({"appSetting": {"b_mode": 3}, "thresholdSetting": [{"ID": 1}]})", 3,
     {"InitSetting 9 b_mode_:3", "here 1", "here 2"}, {}, {}},
    {"one complete signal",
     R"({"appSetting": {"b_mode": "3"}, "thresholdSetting": {"A相电压": {"NMAlarmID": 1001, "ID": "7", "SignalNumber": 2, "SignalName": "Ua"}}})",
     3,
     {"InitSetting 9 b_mode_:3", "here 1", "here 2", "here A相电压", "mobile:A相电压:1001;7;2; level:0 value:0"},
     {{"A相电压", "1001;7;2;"}},
     {{"A相电压", "Ua"}}},
    {"pieces missing, null or without text form",
     R"({"appSetting": {"b_mode": 3}, "thresholdSetting": {"k": {"NMAlarmID": null, "ID": [1], "SignalName": {}}}})",
     3,
     {"InitSetting 9 b_mode_:3", "here 1", "here 2", "here k", "9 NMAlarmID is missing", "9 ID is missing",
      "9 SignalNumber is missing", "mobile:k:;;; level:0 value:0"},
     {{"k", ";;;"}},
     {}},
    {"members that are not objects are skipped, keys ascend",
     R"({"appSetting": {"b_mode": 3}, "thresholdSetting": {"z": {"ID": 1, "NMAlarmID": 2, "SignalNumber": 3}, "b": 5, "a": "x"}})",
     3,
     {"InitSetting 9 b_mode_:3", "here 1", "here 2", "here a", "here b", "here z", "mobile:z:2;1;3; level:0 value:0"},
     {{"z", "2;1;3;"}},
     {}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ConfigCase.
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class ThresholdConfigTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ThresholdConfigTest, ReadsModeAndIdentitiesAndHandsTheConfigurationOn)
{
    const ConfigCase& c = GetParam();
    standin::Recorder host;
    // Differs from the 0 a Recorder returns by default, so the check below shows that the host's
    // result is passed through.
    host.init_setting_result = 17;
    ConfiguredDevice device;
    device.data_id = 9;
    const Json::Value config = parse(c.config);
    // Looking up an absent key on a non-const Json::Value inserts a null member; comparing with
    // this deep copy would reveal that.
    const Json::Value copy = config;

    StdoutCapture out;
    EXPECT_EQ(device.InitSetting(config), 17);
    EXPECT_EQ(out.lines(), c.lines);
    EXPECT_EQ(device.b_mode_, c.b_mode);
    EXPECT_EQ(device.alarm_ids, c.alarm_ids);
    EXPECT_EQ(device.signal_names, c.signal_names);
    EXPECT_EQ(device.record.device_id, 9u);
    EXPECT_EQ(config, copy) << "the configuration is read without inserting";

    const auto handed = host.calls_of(CallKind::init_setting);
    // Stops the test here if there was no call, since handed[0] would then be out of range.
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].config, config);
}

// GoogleTest allows only letters, digits and underscores in these names, and the row names contain
// spaces.
INSTANTIATE_TEST_SUITE_P(Configs, ThresholdConfigTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ConfigCase>& info) { return row_name(info.param.name); });

TEST(ThresholdConfig, HostLevelsAndValuesAreShownAndGainEntriesForNewKeys)
{
    standin::Recorder host;
    ConfiguredDevice device;
    device.data_id = 4;
    device.threshold_levels["a"] = 2;
    device.threshold_values["a"] = 231.5f;
    StdoutCapture out;
    device.InitSetting(parse(R"({"appSetting": {"b_mode": 3},
        "thresholdSetting": {"a": {"NMAlarmID": "n", "ID": 1, "SignalNumber": 2}, "b": {}}})"));
    const Lines lines = out.lines();
    // Three opening lines, two for "a", then five for "b", whose three missing pieces each add
    // one. The mobile lines are therefore at 4 and 9.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[4], "mobile:a:n;1;2; level:2 value:231.5");
    EXPECT_EQ(lines[9], "mobile:b:;;; level:0 value:0");
    // Showing "b" leaves an entry for it in both maps, so their size grows with the configured
    // keys.
    EXPECT_EQ(device.threshold_levels.count("b"), 1u);
    EXPECT_EQ(device.threshold_values.count("b"), 1u);
}

// Texts from the configuration (signal keys and the pieces of an alarm
// identity) are written with their control characters escaped, so that every
// log line stays one line whatever the configuration holds; texts without
// control characters are written as they are.
struct EscapeCase {
    const char* name;
    // A std::string, because a key may contain a NUL that would end a C string.
    std::string key;
    std::string alarm_id;
    // Only the lines of the signal itself; the test puts the three opening lines before them.
    Lines lines;
};

// A line feed becomes \n, other control characters \x and two hex digits. A backslash is doubled
// only in a text that also has a control character, so that a literal backslash and n cannot be
// mistaken for an escaped line feed.
const EscapeCase kEscapeCases[] = {
    {"plain texts unchanged, backslash and UTF-8 included", "A相\\电压", "n\\1",
     {"here A相\\电压", "mobile:A相\\电压:n\\1;1;2; level:0 value:0"}},
    {"a line feed cannot forge a value line", "k\nmobile:x:1;2;3; level:9 value:99", "1",
     {"here k\\nmobile:x:1;2;3; level:9 value:99", "mobile:k\\nmobile:x:1;2;3; level:9 value:99:1;1;2; level:0 value:0"}},
    {"carriage return, tab, escape and delete as hex", "a\r\tb\x1b[2J\x7f", "i\nd",
     {"here a\\x0d\\x09b\\x1b[2J\\x7f", "mobile:a\\x0d\\x09b\\x1b[2J\\x7f:i\\nd;1;2; level:0 value:0"}},
    {"backslash doubled beside a control character", "a\\n\n", "x",
     {"here a\\\\n\\n", "mobile:a\\\\n\\n:x;1;2; level:0 value:0"}},
    {"NUL inside a key", std::string("a\0b", 3), "x", {"here a\\x00b", "mobile:a\\x00b:x;1;2; level:0 value:0"}},
};

TEST(ThresholdConfig, ConfigurationTextsKeepEveryLogLineOneLine)
{
    for (const EscapeCase& c : kEscapeCases) {
        SCOPED_TRACE(c.name);
        standin::Recorder host;
        ConfiguredDevice device;
        device.data_id = 2;
        // Built member by member instead of parsed, so the raw control characters need no JSON
        // escaping.
        Json::Value config;
        config["appSetting"]["b_mode"] = 3;
        Json::Value& signal = config["thresholdSetting"][c.key];
        signal["NMAlarmID"] = c.alarm_id;
        signal["ID"] = 1;
        signal["SignalNumber"] = 2;
        StdoutCapture out;
        device.InitSetting(config);
        Lines expected = {"InitSetting 2 b_mode_:3", "here 1", "here 2"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(out.lines(), expected);
        // What the device keeps is the configuration's own text.
        ASSERT_EQ(device.alarm_ids.size(), 1u);
        EXPECT_EQ(device.alarm_ids.begin()->first, c.key);
        EXPECT_EQ(device.alarm_ids.begin()->second, c.alarm_id + ";1;2;");
    }
}

// A host process may set a numeric locale with a decimal comma; the log lines
// read as the stream operators write them in any locale.
TEST(ThresholdConfig, NumbersInLogLinesDoNotFollowTheCLocale)
{
    // Copied at once, because a later setlocale call may overwrite the returned string.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    // The test's environment points LOCPATH at a locale built for it.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "no de_DE.UTF-8 locale (LOCPATH)";
    // Without a decimal comma in force the test would pass without proving anything.
    EXPECT_STREQ(std::localeconv()->decimal_point, ",");
    standin::Recorder host;
    ConfiguredDevice device;
    device.data_id = 4;
    device.threshold_levels["a"] = 1234567;
    device.threshold_values["a"] = 0.5f;
    device.threshold_values["b"] = -1234.5f;
    StdoutCapture out;
    device.InitSetting(parse(R"({"appSetting": {"b_mode": 3},
        "thresholdSetting": {"a": {"NMAlarmID": 1, "ID": 2, "SignalNumber": 3}, "b": {"NMAlarmID": 1.5, "ID": 2, "SignalNumber": 3}}})"));
    // Restored before the assertions below, since a failing ASSERT leaves the test and the locale
    // belongs to the whole process.
    std::setlocale(LC_NUMERIC, saved.c_str());
    const Lines lines = out.lines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[4], "mobile:a:1;2;3; level:1234567 value:0.5");
    EXPECT_EQ(lines[6], "mobile:b:1.5;2;3; level:0 value:-1234.5");
}

TEST(ThresholdConfig, DataIdIsShownUnsigned)
{
    standin::Recorder host;
    ConfiguredDevice device;
    // Above 2147483647, so a signed 32-bit conversion would print -294967296.
    device.data_id = 4000000000u;
    StdoutCapture out;
    device.InitSetting(parse(R"({"appSetting": {"b_mode": 3}, "thresholdSetting": {"k": {}}})"));
    const Lines lines = out.lines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "InitSetting 4000000000 b_mode_:3");
    EXPECT_EQ(lines[4], "4000000000 NMAlarmID is missing");
}

TEST(ThresholdConfig, LaterConfigurationKeepsModeAndAddsOrReplacesEntries)
{
    standin::Recorder host;
    ConfiguredDevice device;
    device.data_id = 1;
    StdoutCapture out;
    device.InitSetting(parse(R"({"appSetting": {"b_mode": 3},
        "thresholdSetting": {"a": {"NMAlarmID": 1, "ID": 1, "SignalNumber": 1, "SignalName": "first"}}})"));
    out.clear();
    device.InitSetting(parse(R"({"thresholdSetting": {"a": {"NMAlarmID": 2, "ID": 2, "SignalNumber": 2},
        "b": {"NMAlarmID": 3, "ID": 3, "SignalNumber": 3, "SignalName": "second"}}})"));
    // No InitSetting line comes first because this configuration has no mode; the 3 kept from
    // before still lets the thresholds be read.
    EXPECT_EQ(out.lines()[0], "here 1");
    EXPECT_EQ(device.b_mode_, 3);
    EXPECT_EQ(device.alarm_ids, (Map{{"a", "2;2;2;"}, {"b", "3;3;3;"}}));
    // "a" has no SignalName the second time and keeps "first", although its identity was replaced.
    EXPECT_EQ(device.signal_names, (Map{{"a", "first"}, {"b", "second"}}));
}

TEST(ThresholdConfig, ConfigurationThatIsNotAnObjectStillReachesTheHost)
{
    standin::Recorder host;
    ConfiguredDevice device;
    device.data_id = 5;
    StdoutCapture out;
    // JsonCpp throws when a member is looked up by name on an array, text or number, so the root's
    // type matters before any lookup.
    for (const char* text : {"null", "[1, 2]", "\"text\"", "12"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(device.InitSetting(parse(text)), 0) << text;
        EXPECT_EQ(device.b_mode_, 1);
    }
    EXPECT_TRUE(out.lines().empty());
    EXPECT_EQ(host.count(CallKind::init_setting), 4u);
    EXPECT_EQ(device.record.device_id, 5u);
}

TEST(ThresholdConfig, FailingHostSettingPassesToTheCaller)
{
    standin::Recorder host;
    host.throw_on = CallKind::init_setting;
    ConfiguredDevice device;
    device.data_id = 8;
    EXPECT_THROW(device.InitSetting(Json::Value(Json::objectValue)), std::runtime_error);
    // The id is already in the record although the host threw, so it is filled in before the host
    // call.
    EXPECT_EQ(device.record.device_id, 8u);
}

} // namespace
