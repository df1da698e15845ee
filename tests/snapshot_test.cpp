// Engineering values: the snapshot, its rebuild once per round, and the
// buffers of codes 801 and 803.
#include <cstdint>
#include <cstring>
#include <set>

#include <gtest/gtest.h>
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <json/reader.h>
#include <json/writer.h>

#include "tests/support/meter_fixture.h"
#include "meter/signal_table.h"
#include "tests/support/row_name.h"
#include "tests/support/stdout_capture.h"

namespace {

// Turns a double into its bit pattern, so that a test can demand the very same double. Plain
// equality would take 0.0 and -0.0 as equal. The copy through memcpy is the defined way to read
// the bits; a cast pointer would break the aliasing rules.
std::uint64_t bits(double value)
{
    std::uint64_t out;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

// Gives the reference text that the replies to 801 are compared with. FastWriter puts everything
// on one line and ends it with a newline.
std::string fast_writer_text(const Json::Value& value)
{
    Json::FastWriter writer;
    return writer.write(value);
}

struct ValueCase {
    const char* name;
    // Only these addresses are set, on a fresh bank. A case whose value is scaled by PT or CT
    // therefore has to list the ratio itself.
    std::vector<std::pair<unsigned, std::uint16_t>> registers; // PT (141) and CT (142) included
    const char* key;
    // Compared bit for bit, so it must be the exact double that the calculation yields, rounding
    // included: 61.50000000000001 in a case below would fail as 61.5.
    double value;
};

// Energies are a signed 32-bit register pair times PT times CT, in hundredths: 500 * 3 * 2 / 100 =
// 30.0. Powers use the same product in thousandths: -10 * 2 * 3 / 1000 = -0.06. Phase voltages and
// currents are one register times PT in tenths: 123 * 10 / 10 = 123.0, whatever CT is. Frequency
// and power factor ignore both ratios and go through a float, which is why their expected values
// have such long tails.
const ValueCase kValueCases[] = {
    {"energy times ratios", {{141, 3}, {142, 2}, {0, 0}, {1, 500}}, "当前组合有功总电能", 30.0},
    {"high word first", {{141, 1}, {142, 1}, {0, 1}, {1, 0}}, "当前组合有功总电能", 655.36},
    {"low word alone", {{141, 1}, {142, 1}, {58, 0}, {59, 1}}, "当前反向无功谷电能", 0.01},
    {"signed counter", {{141, 1}, {142, 1}, {10, 0xFFFF}, {11, 0xFF9C}}, "当前正向总有功总电能", -1.0},
    // 30000 * 300 * 300 = 2 700 000 000 lies beyond the signed 32-bit range.
    {"energy product beyond 32 bits", {{141, 300}, {142, 300}, {135, 0}, {136, 30000}}, "A相正向有功电能",
     27000000.0},
    {"power product beyond 32 bits", {{141, 300}, {142, 300}, {362, 0}, {363, 30000}}, "总有功功率", 2700000.0},
    // A high-voltage installation past 1073.74 kWh on its secondary counter.
    {"PT 100 CT 200 past the 32-bit product", {{141, 100}, {142, 200}, {0, 3}, {1, 3392}}, "当前组合有功总电能",
     40000000.0},
    {"largest counter with largest ratios", {{141, 0xFFFF}, {142, 0xFFFF}, {20, 0x7FFF}, {21, 0xFFFF}},
     "当前反向总有功总电能", 9.223090559730712e+16},
    {"most negative power with largest ratios", {{141, 0xFFFF}, {142, 0xFFFF}, {376, 0x8000}, {377, 0}},
     "C相视在功率", -9223090564025548.0},
    {"power scale", {{141, 1}, {142, 1}, {356, 0}, {357, 1234}}, "A相有功功率", 1.234},
    {"negative power", {{141, 2}, {142, 3}, {378, 0xFFFF}, {379, 0xFFF6}}, "总视在功率", -0.06},
    // 2302 / (1 / 0.1) is 230.2; 2302 * 0.1 would be 230.20000000000002.
    {"voltage divides by the inverse", {{141, 1}, {97, 2302}}, "A相电压", 230.2},
    {"voltage with PT 3", {{141, 3}, {97, 205}}, "A相电压", 61.50000000000001},
    {"voltage with PT 10", {{141, 10}, {99, 205}}, "C相电压", 205.0},
    {"current follows PT, not CT", {{141, 10}, {142, 50}, {100, 123}}, "A相电流", 123.0},
    {"line voltage", {{141, 1}, {122, 3990}}, "A-C线电压", 399.0},
    {"zero PT zeroes voltages", {{141, 0}, {142, 9}, {98, 2300}}, "B相电压", 0.0},
    {"zero CT zeroes energies", {{141, 9}, {142, 0}, {0, 5}, {1, 5}}, "当前组合有功总电能", 0.0},
    {"frequency in single precision", {{119, 4999}}, "频率", 49.990001678466796875},
    {"power factor in single precision", {{380, 999}}, "A相功率因数", 0.999000012874603271484375},
    {"power factor read unsigned", {{383, 0xFFFF}}, "总功率因数", 65.535003662109375},
    {"ratio read unsigned", {{141, 0xFFFF}}, "PT", 65535.0},
    {"phase voltage read unsigned", {{141, 10}, {98, 0xFFFF}}, "B相电压", 65535.0},
    {"frequency read unsigned", {{119, 0xFFFF}}, "频率", 655.3499755859375},
    {"CT as it stands", {{142, 40}}, "CT", 40.0},
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// the type. Without it a failing case would be printed as raw bytes.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

// MeterTest is already a GoogleTest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class SnapshotValueTest : public MeterTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(SnapshotValueTest, ValueIsBitExact)
{
    const ValueCase& c = GetParam();
    sim::RegisterBank bank;
    for (const auto& [address, value] : c.registers)
        bank.set(address, value);
    StdoutCapture out;
    poll_round(bank);
    const Json::Value& value = (*object803())[c.key];
    // The type is checked before the number because a missing key reads as null, and null converts
    // to 0.0: the cases that expect zero would pass without any value there. An integer is refused
    // for the same reason, as it would convert silently.
    ASSERT_EQ(value.type(), Json::realValue) << c.key;
    EXPECT_EQ(bits(value.asDouble()), bits(c.value)) << c.key << ": " << value.asDouble() << " != " << c.value;
}

INSTANTIATE_TEST_SUITE_P(Rules, SnapshotValueTest, ::testing::ValuesIn(kValueCases),
                         [](const ::testing::TestParamInfo<ValueCase>& info) { return row_name(info.param.name); });

using SnapshotTest = MeterTest;

// Even with no round yet, 803 hands out a real address. What it points to is a JSON null, and 801
// writes that same null as text.
TEST_F(SnapshotTest, BeforeAnyRoundTheSnapshotIsNull)
{
    StdoutCapture out;
    EXPECT_EQ(text801(), "null\n");
    const Json::Value* object = object803();
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(object->isNull());
}

TEST_F(SnapshotTest, HoldsTheSixtyTwoValuesInTheirTypes)
{
    StdoutCapture out;
    poll_round(sim::RegisterBank::live_installation());
    const Json::Value& snapshot = *object803();
    ASSERT_TRUE(snapshot.isObject());
    EXPECT_EQ(snapshot.size(), 62u);
    // Three checks work together here: the object has 62 members, every key of the table is among
    // them, and the table has 62 distinct keys. So the object holds the table's keys and no
    // others, and a key listed twice in the table would show as a smaller set.
    std::set<std::string> keys;
    for (const auto& signal : mirnak::kSignals) {
        keys.insert(signal.key);
        ASSERT_TRUE(snapshot.isMember(signal.key)) << signal.key;
        const Json::ValueType type = signal.rule == mirnak::Rule::text ? Json::stringValue : Json::realValue;
        EXPECT_EQ(snapshot[signal.key].type(), type) << signal.key;
    }
    EXPECT_EQ(keys.size(), 62u);
    EXPECT_EQ(snapshot["更新时间"].asString(), "2024-5-6 7:8:9");
}

TEST_F(SnapshotTest, UpdateTimeHasNoPadding)
{
    // The clock is set before the round because the update time belongs to the round, not to the
    // later request. Month, day, hour, minute and second all have one digit, so padding in any of
    // them would show.
    clock.set(at(2020, 3, 7, 9, 5, 3));
    StdoutCapture out;
    poll_round(sim::RegisterBank());
    EXPECT_EQ((*object803())["更新时间"].asString(), "2020-3-7 9:5:3");
}

TEST_F(SnapshotTest, TextIsTheCompactWriterTextOfTheObject)
{
    StdoutCapture out;
    poll_round(sim::RegisterBank::live_installation());
    const std::string text = text801();
    EXPECT_EQ(text, fast_writer_text(*object803()));
    EXPECT_EQ(text.back(), '\n');
    // Ratios are reals in the text too.
    EXPECT_NE(text.find("\"PT\":1.0,"), std::string::npos);

    Json::Value parsed;
    ASSERT_TRUE(Json::Reader().parse(text, parsed));
    EXPECT_EQ(parsed["A相电压"].asDouble(), 230.2);
    // The value was computed as a float and then widened, so the expected number takes the same
    // path. The double 49.99 is a different number and would not match.
    EXPECT_EQ(parsed["频率"].asDouble(), static_cast<double>(49.99f));
}

TEST_F(SnapshotTest, TextBufferRules)
{
    StdoutCapture out;
    poll_round(sim::RegisterBank::live_installation());
    const std::string text = text801();
    const int length = static_cast<int>(text.size());

    // Eight spare bytes filled with a marker make a write past the reported length visible.
    std::vector<char> buffer(text.size() + 8, '#');
    int size = -1;
    // A buffer of exactly the text's length is enough; no room for a terminator is asked for.
    EXPECT_EQ(ioctl(801, nullptr, 0, buffer.data(), length, size), 0);
    EXPECT_EQ(size, length);
    EXPECT_EQ(std::string(buffer.data(), text.size()), text);
    EXPECT_EQ(buffer[text.size()], '#') << "no terminating zero";

    // One byte short is the edge itself. The negative lengths would pass as huge ones if the
    // comparison were made unsigned. Each refusal must leave the buffer untouched yet still report
    // the needed length, so that the host can come back with a larger buffer.
    for (int too_small : {length - 1, 0, -1, -100000}) {
        SCOPED_TRACE("outLen " + std::to_string(too_small));
        std::fill(buffer.begin(), buffer.end(), '#');
        size = -1;
        EXPECT_EQ(ioctl(801, nullptr, 0, buffer.data(), too_small, size), -1) << too_small;
        EXPECT_EQ(size, length);
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(buffer.size(), '#'));
    }

    // No buffer at all counts as one that is too small.
    size = -1;
    EXPECT_EQ(ioctl(801, nullptr, 0, nullptr, 100000, size), -1);
    EXPECT_EQ(size, length);
}

TEST_F(SnapshotTest, ObjectBufferRules)
{
    StdoutCapture out;
    // What 803 writes out is an address, not the object, so the size needed is that of a pointer.
    const int pointer = static_cast<int>(sizeof(void*));
    unsigned char buffer[16];
    std::memset(buffer, 0x5A, sizeof buffer);
    int size = -1;
    EXPECT_EQ(ioctl(803, nullptr, 0, buffer, pointer - 1, size), -1);
    EXPECT_EQ(size, pointer);
    EXPECT_EQ(buffer[0], 0x5A);
    size = -1;
    EXPECT_EQ(ioctl(803, nullptr, 0, nullptr, pointer, size), -1);
    EXPECT_EQ(size, pointer);

    // An unaligned buffer is fine: the address is copied byte by byte.
    EXPECT_EQ(ioctl(803, nullptr, 0, buffer + 1, pointer, size), 0);
    EXPECT_EQ(size, pointer);
    // The byte right after the copied address still has its filler: exactly one pointer was
    // written.
    EXPECT_EQ(buffer[1 + pointer], 0x5A);
    const Json::Value* first = nullptr;
    std::memcpy(&first, buffer + 1, sizeof first);
    EXPECT_EQ(first, &meter().snapshot);
    poll_round(sim::RegisterBank::live_installation());
    // A new round must fill the same object, since a host may go on using the address from an
    // earlier 803.
    EXPECT_EQ(object803(), first);
}

TEST_F(SnapshotTest, RebuiltOncePerRoundAndTextFollowsChangesThroughTheObject)
{
    StdoutCapture out;
    poll_round(sim::RegisterBank::live_installation());
    // Stands for a host that writes through the address it was given; the cast only removes the
    // const added by the test's helper.
    Json::Value* object = const_cast<Json::Value*>(object803());
    const double voltage = (*object)["A相电压"].asDouble();

    // Between rounds nothing is rebuilt: a change made through the object
    // stays, and the next text shows it.
    (*object)["A相电压"] = 1.5;
    EXPECT_EQ((*object803())["A相电压"].asDouble(), 1.5);
    const std::string changed = text801();
    EXPECT_EQ(changed, fast_writer_text(*object));
    EXPECT_NE(changed.find(":1.5,"), std::string::npos);
    EXPECT_EQ(text801(), changed);

    // A new round rebuilds in place.
    clock.advance(1);
    poll_round(sim::RegisterBank::live_installation());
    const std::string rebuilt = text801();
    EXPECT_EQ(rebuilt, fast_writer_text(*object));
    EXPECT_EQ((*object)["A相电压"].asDouble(), voltage);
    // The rebuild overwrites the members under their existing keys; it adds none.
    EXPECT_EQ(object->size(), 62u);
}

TEST_F(SnapshotTest, RoundTimeMovingBackStillRebuilds)
{
    StdoutCapture out;
    sim::RegisterBank bank;
    bank.set(141, 1);
    bank.set(97, 100);
    poll_round(bank);
    EXPECT_EQ((*object803())["A相电压"].asDouble(), 10.0);
    // One hour back turns 7:8:9 into 6:8:9. A device that rebuilt only for a later round time
    // would keep showing 10.0 here.
    clock.advance(-3600);
    bank.set(97, 200);
    poll_round(bank);
    EXPECT_EQ((*object803())["A相电压"].asDouble(), 20.0);
    EXPECT_EQ((*object803())["更新时间"].asString(), "2024-5-6 6:8:9");
}

// The round time has whole seconds; rounds that complete within one second,
// a cache restore among them, still each get their own values, in the text
// and in the object.
TEST_F(SnapshotTest, RoundsWithinOneSecondEachGetTheirOwnValues)
{
    StdoutCapture out;
    sim::RegisterBank bank;
    bank.set(141, 1);
    for (std::uint16_t raw : {100, 300, 500}) {
        SCOPED_TRACE(raw);
        bank.set(97, raw);
        poll_round(bank);
        EXPECT_NE(text801().find("\"A\\u76f8\\u7535\\u538b\":" + std::to_string(raw / 10) + ".0,"),
                  std::string::npos);
    }
    bank.set(97, 700);
    poll_round(bank);
    EXPECT_EQ((*object803())["A相电压"].asDouble(), 70.0);
    bank.set(97, 900);
    poll_round(bank);
    EXPECT_EQ((*object803())["A相电压"].asDouble(), 90.0);
    // The snapshot is read directly here, so the comparison makes no further 803 call.
    EXPECT_EQ(text801(), fast_writer_text(meter().snapshot));

    std::vector<unsigned char> image(223, 0);
    image[4] = 1;   // PT
    image[128] = 7; // phase A voltage
    // The clock has not moved since the polls, so the restored round carries the same time as the
    // last one, and only its values tell them apart: 7 * 1 / 10 = 0.7.
    ASSERT_TRUE(device->LoadFromCache(image.data(), 223));
    EXPECT_EQ((*object803())["A相电压"].asDouble(), 0.7);
    EXPECT_EQ((*object803())["更新时间"].asString(), "2024-5-6 7:8:9");
}

// Before any 803 the text is built from the round itself; it still follows
// every round, the restored one included.
TEST_F(SnapshotTest, TextFollowsRoundsWithinOneSecondBeforeAnyObjectRequest)
{
    StdoutCapture out;
    sim::RegisterBank bank;
    bank.set(141, 1);
    bank.set(97, 100);
    poll_round(bank);
    const std::string first = text801();
    bank.set(97, 200);
    poll_round(bank);
    const std::string second = text801();
    EXPECT_NE(second, first);
    EXPECT_NE(second.find(":20.0,"), std::string::npos);
    std::vector<unsigned char> image(223, 0);
    image[4] = 1;
    image[128] = 50;
    ASSERT_TRUE(device->LoadFromCache(image.data(), 223));
    EXPECT_NE(text801().find(":5.0,"), std::string::npos);
    // The object is asked for only at the end. An earlier 803 would take the test off the path it
    // is about, where the text is written without an object.
    EXPECT_EQ(text801(), fast_writer_text(*object803()));
}

// The host asks while the next cycle has stored some of its seven blocks: the
// 803 object, and the 801 text asked for the first time, both while the text
// is written from the round and once the object has been handed out.
struct MidCycleCase {
    const char* name;
    bool object_handed_out; // an 803 came after the completed round
    int blocks;             // of the next cycle, stored when the host asks
    bool text;              // 801, else 803
};

void PrintTo(const MidCycleCase& c, std::ostream* os) { *os << c.name; }

class SnapshotMidCycleTest : public MeterTest, public ::testing::WithParamInterface<MidCycleCase> {
protected:
    // Brings both kinds of request to one form, a copy of the values, so that the test body can
    // check object and text alike.
    Json::Value values_asked(bool text)
    {
        if (!text)
            return *object803();
        Json::Value values;
        EXPECT_TRUE(Json::Reader().parse(text801(), values));
        return values;
    }
};

TEST_P(SnapshotMidCycleTest, ValuesComeFromTheLastCompletedRoundNotACycleInProgress)
{
    const MidCycleCase& c = GetParam();
    StdoutCapture out;
    sim::RegisterBank first;
    first.set(141, 1);
    first.set(142, 1);
    first.set(1, 100);
    first.set(97, 2300);
    poll_round(first);
    // Called for its effect alone: from here on the host holds the object's address.
    if (c.object_handed_out)
        object803();

    clock.advance(5);
    sim::RegisterBank second = first;
    // Each changed register would show if it leaked into the reply: PT as 10, the energy as 999 *
    // 10 / 100 = 99.9 instead of 1.0, the voltage as 1.0 instead of 230.0. The clock's five
    // seconds do the same for the update time.
    second.set(141, 10);
    second.set(1, 999);
    second.set(97, 1);
    partial_round(second, c.blocks);
    const Json::Value values = values_asked(c.text);
    EXPECT_EQ(values["PT"].asDouble(), 1.0);
    EXPECT_EQ(values["当前组合有功总电能"].asDouble(), 1.0);
    EXPECT_EQ(values["A相电压"].asDouble(), 230.0);
    EXPECT_EQ(values["更新时间"].asString(), "2024-5-6 7:8:9");
}

// Six blocks is one short of a whole cycle, the latest moment at which the old round must still be
// reported.
const MidCycleCase kMidCycleCases[] = {
    {"object after three blocks", false, 3, false},
    {"first text after six blocks", false, 6, true},
    {"text after six blocks, the object handed out", true, 6, true},
};

INSTANTIATE_TEST_SUITE_P(Asked, SnapshotMidCycleTest, ::testing::ValuesIn(kMidCycleCases),
                         [](const ::testing::TestParamInfo<MidCycleCase>& info) { return row_name(info.param.name); });

// No poll comes first: a restored image counts as a completed round by itself, and the voltage is
// scaled by the image's own PT, 100 * 2 / 10 = 20.0.
TEST_F(SnapshotTest, CachedImageIsReportedAtOnce)
{
    StdoutCapture out;
    std::vector<unsigned char> image(223, 0);
    image[4] = 2;     // PT
    image[128] = 100; // phase A voltage
    ASSERT_TRUE(device->LoadFromCache(image.data(), 223));
    EXPECT_EQ((*object803())["A相电压"].asDouble(), 20.0);
}

TEST_F(SnapshotTest, EveryControlCallIsLogged)
{
    StdoutCapture out;
    text801();
    object803();
    int size = 0;
    // The code is logged even when it is neither 801 nor 803. Comparing the whole list also shows
    // that each call writes one line, in call order, and nothing else.
    ioctl(-7, nullptr, 0, nullptr, 0, size);
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"MirnakPX48::DeviceIoControl 801",
                                                     "MirnakPX48::DeviceIoControl 803",
                                                     "MirnakPX48::DeviceIoControl -7"}));
}

} // namespace
#pragma GCC diagnostic pop
