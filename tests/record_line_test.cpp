// A record's values spliced out of the device's 801 text, against the long
// way (the text parsed into an object and written again): byte for byte the
// same under the device's keys and under English names, for the texts a real
// device gives; and texts the splice cannot take apart are left to the long
// way.
#include <string>

#include <gtest/gtest.h>
#include <json/value.h>

#include "sim/register_bank.h"
#include "tests/support/meter_fixture.h"
#include "tools/jsonfile/json_text.h"
#include "tools/meterhost/round/record_line.h"
#include "tools/meterhost/round/round_record.h"

namespace {

using meterhost::Names;

std::string the_long_way(const std::string& device_text, Names names)
{
    Json::Value values;
    std::string errors;
    EXPECT_TRUE(jsonfile::parse_text(device_text, values, errors)) << errors;
    return jsonfile::compact_text(meterhost::named_values(values, names), jsonfile::Unicode::escaped);
}

// Registers 0-59 energies, 97-102 voltages and currents, 119 frequency,
// 356-379 powers (signed), 380-383 power factors.
sim::RegisterBank negative_powers()
{
    sim::RegisterBank bank = sim::RegisterBank::live_installation();
    for (unsigned k = 0; k < 12; ++k)
        bank.set_s32(356 + 2 * k, -12345 - static_cast<int>(k) * 1001);
    bank.set(380, 65000);
    return bank;
}

sim::RegisterBank large_ratios()
{
    sim::RegisterBank bank = sim::RegisterBank::live_installation();
    bank.set(141, 100);
    bank.set(142, 200);
    for (unsigned k = 0; k < 30; ++k)
        bank.set_s32(2 * k, 2000000000 - static_cast<int>(k));
    return bank;
}

class RecordLineTest : public MeterTest {};

TEST_F(RecordLineTest, SplicedValuesAreWhatTheParsedObjectWouldBeWritten)
{
    struct Case {
        const char* name;
        sim::RegisterBank bank;
    };
    const Case cases[] = {
        {"a live installation", sim::RegisterBank::live_installation()},
        {"negative powers and a power factor past its range", negative_powers()},
        {"PT 100, CT 200 and counters near their top", large_ratios()},
        {"every register 0", sim::RegisterBank()},
    };
    for (const Case& c : cases) {
        poll_round(c.bank);
        const std::string text = text801();
        for (Names names : {Names::keys, Names::english}) {
            SCOPED_TRACE(std::string(c.name) + (names == Names::keys ? ", keys" : ", English names"));
            std::string spliced;
            ASSERT_TRUE(meterhost::splice_values(text, names, spliced)) << text;
            EXPECT_EQ(spliced, the_long_way(text, names));
        }
    }
}

// The whole line, the same both ways: the record of a real round against one
// whose text the splice refuses (a space before its end), which goes the long
// way.
TEST_F(RecordLineTest, ARecordsLineIsTheSameWhicheverWayItsValuesCame)
{
    poll_round(sim::RegisterBank::live_installation());
    for (Names names : {Names::keys, Names::english}) {
        meterhost::RoundRecord spliced;
        spliced.names = names;
        spliced.device_text = text801();
        meterhost::RoundRecord parsed = spliced;
        parsed.device_text.insert(parsed.device_text.find_last_of('}'), " ");
        std::string ignored;
        ASSERT_FALSE(meterhost::splice_values(parsed.device_text, names, ignored));
        EXPECT_EQ(spliced.line(), parsed.line());
    }
}

TEST(RecordLine, TextsTheSpliceCannotTakeApartAreLeftAsTheyWere)
{
    struct Case {
        const char* name;
        const char* text;
        Names names;
    };
    const Case cases[] = {
        {"empty", "", Names::keys},
        {"not an object", "[1,2]", Names::keys},
        {"an object cut short", R"({"PT":1.0)", Names::keys},
        {"a key the catalogue lacks", R"({"PT":1.0,"XX":2.0})", Names::english},
        {"too few values for English names", R"({"PT":1.0,"CT":1.0})", Names::english},
        {"a value that is an object", R"({"PT":{"a":1}})", Names::english},
        {"the same key twice", R"({"PT":1.0,"PT":2.0})", Names::english},
        {"a text whose last quote is escaped", R"({"PT":"2.0\"})", Names::keys},
        {"a space in the object", R"({"PT": 1.0})", Names::keys},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "before";
        EXPECT_FALSE(meterhost::splice_values(c.text, c.names, out));
        EXPECT_EQ(out, "before");
    }
}

} // namespace
