// meterhost's table of the device's values against the device itself: the
// keys of a real 801 text, the meter's rule for each value, and the table view.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "meter/register_map.h"
#include "meter/signal_table.h"
#include "sim/register_bank.h"
#include "tests/support/meter_fixture.h"
#include "tools/jsonfile/json_text.h"
#include "tools/meterhost/round/value_names.h"
#include "tools/meterhost/sinks/value_table.h"

namespace {

using meterhost::DeviceClass;
using meterhost::StateClass;
using meterhost::ValueName;

std::vector<ValueName> all_values() { return {meterhost::value_names_begin(), meterhost::value_names_end()}; }

Json::Value parsed(const std::string& text)
{
    Json::Value values;
    std::string errors;
    EXPECT_TRUE(jsonfile::parse_text(text, values, errors)) << errors;
    return values;
}

class ValueNamesTest : public MeterTest {
protected:
    // The 801 text of one round of a live installation.
    Json::Value device_values()
    {
        poll_round(sim::RegisterBank::live_installation());
        return parsed(text801());
    }
};

TEST_F(ValueNamesTest, TheTableHoldsExactlyTheDevicesKeys)
{
    const Json::Value values = device_values();
    ASSERT_TRUE(values.isObject());
    for (const ValueName& value : all_values()) {
        SCOPED_TRACE(value.name);
        EXPECT_TRUE(values.isMember(value.key)) << value.key << " is not a key of the device";
    }
    for (const std::string& key : values.getMemberNames()) {
        SCOPED_TRACE(key);
        EXPECT_NE(meterhost::value_by_key(key), nullptr) << "the table has no name for the device's " << key;
    }
    EXPECT_EQ(meterhost::value_name_count(), values.size());
}

// A value with a state class is a number in the device's text, the one
// without (the time) is text: a home-automation server refuses a text with a
// state class.
TEST_F(ValueNamesTest, StateClassesGoWithNumbers)
{
    const Json::Value values = device_values();
    for (const ValueName& value : all_values()) {
        SCOPED_TRACE(value.name);
        const bool number = values[value.key].isNumeric();
        EXPECT_EQ(number, value.state_class != StateClass::none);
    }
}

// The decimals shown are those of one step of the value's registers, as the
// device converts them: with every register at 1 (PT and CT 1), a value of
// one step in its lowest word shows its last digit at the value's decimals.
TEST_F(ValueNamesTest, DecimalsAreTheStepOfTheMetersRegisters)
{
    sim::RegisterBank ones;
    for (const mirnak::RegisterBlock& block : mirnak::kRegisterBlocks)
        for (unsigned k = 0; k < block.count; ++k)
            ones.set(block.first + k, 1);
    poll_round(ones);
    const Json::Value values = parsed(text801());
    for (const ValueName& value : all_values()) {
        SCOPED_TRACE(value.name);
        if (!values[value.key].isNumeric())
            continue;
        const double v = values[value.key].asDouble();
        int decimals = 0;
        double scaled = v;
        // The float the device computed in is good to about 7 digits.
        while (decimals < 6 && std::fabs(scaled - std::round(scaled)) > 1e-6 * std::fmax(1.0, std::fabs(scaled))) {
            ++decimals;
            scaled = v * std::pow(10.0, decimals);
        }
        EXPECT_EQ(value.decimals, decimals) << value.key << " reads " << v << " at one step";
    }
}

// A combined counter may be forward minus reverse, so it can fall: a
// server must not book a fall as a reset of the meter. Forward and reverse
// counters only ever grow.
bool combined_counter(const ValueName& value)
{
    return std::string(value.name).rfind("combined_", 0) == 0;
}

// Each device class has one unit and one state class (the combined counters
// theirs), and each of the meter's rules yields values of a few device
// classes only.
TEST(ValueNames, UnitsAndClassesFollowTheMetersRules)
{
    struct ClassRow {
        DeviceClass device_class;
        const char* unit;
        StateClass state_class;
    };
    const ClassRow classes[] = {
        {DeviceClass::voltage, "V", StateClass::measurement},
        {DeviceClass::current, "A", StateClass::measurement},
        {DeviceClass::power, "kW", StateClass::measurement},
        {DeviceClass::reactive_power, "kvar", StateClass::measurement},
        {DeviceClass::apparent_power, "kVA", StateClass::measurement},
        {DeviceClass::energy, "kWh", StateClass::total_increasing},
        {DeviceClass::reactive_energy, "kvarh", StateClass::total_increasing},
        {DeviceClass::power_factor, "", StateClass::measurement},
        {DeviceClass::frequency, "Hz", StateClass::measurement},
    };
    const std::map<mirnak::Rule, std::set<DeviceClass>> classes_of_rule = {
        {mirnak::Rule::ratio, {DeviceClass::none}},
        {mirnak::Rule::energy, {DeviceClass::energy, DeviceClass::reactive_energy}},
        {mirnak::Rule::power, {DeviceClass::power, DeviceClass::reactive_power, DeviceClass::apparent_power}},
        {mirnak::Rule::voltage, {DeviceClass::voltage, DeviceClass::current}},
        {mirnak::Rule::frequency, {DeviceClass::frequency}},
        {mirnak::Rule::power_factor, {DeviceClass::power_factor}},
        {mirnak::Rule::text, {DeviceClass::none}},
    };
    for (const mirnak::Signal& signal : mirnak::kSignals) {
        SCOPED_TRACE(signal.key);
        const ValueName* value = meterhost::value_by_key(signal.key);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(classes_of_rule.at(signal.rule).count(value->device_class), 1u) << value->name;
        if (value->device_class == DeviceClass::none) {
            EXPECT_STREQ(value->unit, "");
            EXPECT_EQ(meterhost::device_class_text(value->device_class), nullptr);
            continue;
        }
        bool found = false;
        for (const ClassRow& row : classes)
            if (row.device_class == value->device_class) {
                found = true;
                EXPECT_STREQ(value->unit, row.unit) << value->name;
                if (combined_counter(*value)) {
                    EXPECT_STREQ(meterhost::state_class_text(value->state_class), "total") << value->name;
                } else {
                    EXPECT_EQ(value->state_class, row.state_class) << value->name;
                }
                EXPECT_NE(meterhost::device_class_text(value->device_class), nullptr);
            }
        EXPECT_TRUE(found) << value->name;
    }
}

// The table view shows every number once, with its decimals: each value gets
// its own number, and the numbers in the view are exactly those.
TEST(ValueTable, ShowsEveryValueOnceWithItsDecimals)
{
    Json::Value values(Json::objectValue);
    std::multiset<std::string> expected;
    int n = 0;
    for (const ValueName& value : all_values()) {
        if (value.state_class == StateClass::none) {
            values[value.key] = "2024-5-6 7:8:9";
            continue;
        }
        const double number = 1000 + n++;
        values[value.key] = number;
        char text[32];
        std::snprintf(text, sizeof text, "%.*f", value.decimals, number);
        expected.insert(text);
    }
    const std::string table = meterhost::format_table(values, "heading");
    std::multiset<std::string> shown;
    std::istringstream words(table);
    std::string word;
    while (words >> word) {
        char* end = nullptr;
        std::strtod(word.c_str(), &end);
        if (end != word.c_str() && *end == '\0')
            shown.insert(word);
        EXPECT_NE(word, "-") << table;
    }
    EXPECT_EQ(shown, expected) << table;
    EXPECT_NE(table.find("Updated 2024-5-6 7:8:9"), std::string::npos) << table;
}

// The table fits a terminal of 80 columns, with the values of a live
// installation and a heading as the runner writes it.
TEST_F(ValueNamesTest, TheTableFitsEightyColumns)
{
    const std::string table = meterhost::format_table(
        device_values(), "Slave 247 at /dev/ttyUSB0 115200 8E1, data id 4294967295 - round 1000000");
    std::istringstream lines(table);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_LE(line.size(), 80u) << line;
    }
    EXPECT_GT(count, 10) << table;
}

// The heading names the line as given: a device with a line feed stays on
// the heading's line.
TEST_F(ValueNamesTest, TheHeadingStaysOneLine)
{
    const std::string table = meterhost::format_table(device_values(), "Slave 1 at /tmp/a\nUpdated 1999 - round 1");
    EXPECT_EQ(table.substr(0, table.find('\n')), "Slave 1 at /tmp/a\\nUpdated 1999 - round 1");
    EXPECT_EQ(table.find("\nUpdated 1999"), std::string::npos) << table;
}

// Large counters stay apart and the table stays within 80 columns: each
// energy gets its own number in the tens of millions and beyond, as a meter
// behind large PT and CT ratios shows them, and every number in the view must
// be one of them, whole. A counter past ten digits may widen its row, but
// never runs into its neighbour.
TEST(ValueTable, LargeEnergiesStaySeparatedWithinEightyColumns)
{
    struct Case {
        const char* name;
        double first_energy;
        bool fits_eighty_columns;
    };
    const Case cases[] = {
        {"tens of millions, as PT 100 and CT 200 give", 40000000, true},
        {"ten digits", 4000000000, true},
        {"twelve digits: wider, still apart", 400000000000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value values(Json::objectValue);
        std::multiset<double> expected;
        int n = 0;
        for (const ValueName& value : all_values()) {
            if (value.state_class == StateClass::none) {
                values[value.key] = "2024-5-6 7:8:9";
                continue;
            }
            const bool energy =
                value.device_class == DeviceClass::energy || value.device_class == DeviceClass::reactive_energy;
            const double number = (energy ? c.first_energy : 1000) + n++;
            values[value.key] = number;
            expected.insert(number);
        }
        const std::string table = meterhost::format_table(values, "heading");
        std::multiset<double> shown;
        std::istringstream words(table);
        std::string word;
        while (words >> word) {
            char* end = nullptr;
            const double number = std::strtod(word.c_str(), &end);
            if (end != word.c_str() && *end == '\0')
                shown.insert(number);
        }
        EXPECT_EQ(shown, expected) << table;
        std::istringstream lines(table);
        std::string line;
        while (c.fits_eighty_columns && std::getline(lines, line))
            EXPECT_LE(line.size(), 80u) << line;
    }
}

} // namespace
