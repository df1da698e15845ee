// The values text that 801 writes straight from the round, before any 803,
// against Json::FastWriter's text of the object a rebuild from the same round
// builds (a twin device, asked for its object): byte for byte, over the edges
// of every rule, the ratios and the time stamp.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <json/writer.h>

#include "tests/support/meter_fixture.h"
#include "tests/support/stdout_capture.h"

namespace {

using Registers = std::vector<std::pair<unsigned, std::uint16_t>>;

struct EdgeCase {
    const char* name;
    Registers registers; // on top of the live installation
    boost::posix_time::ptime time;
};

const boost::posix_time::ptime kNoon = at(2024, 5, 6, 12, 0, 0);

// Every register of the energy, phase, line and power blocks set to `word`.
Registers all_values(std::uint16_t word)
{
    Registers r;
    for (unsigned a = 0; a < 60; ++a)
        r.push_back({a, word});
    for (unsigned a = 97; a < 103; ++a)
        r.push_back({a, word});
    for (unsigned a = 119; a < 123; ++a)
        r.push_back({a, word});
    for (unsigned a = 135; a < 141; ++a)
        r.push_back({a, word});
    for (unsigned a = 356; a < 384; ++a)
        r.push_back({a, word});
    return r;
}

Registers with_ratios(Registers r, std::uint16_t pt, std::uint16_t ct)
{
    r.push_back({141, pt});
    r.push_back({142, ct});
    return r;
}

const EdgeCase kEdgeCases[] = {
    {"live installation", {}, kNoon},
    {"all zero", with_ratios(all_values(0), 0, 0), kNoon},
    {"zero ratios, full registers", with_ratios(all_values(0xFFFF), 0, 0), kNoon},
    {"ratios one, registers 1", with_ratios(all_values(1), 1, 1), kNoon},
    {"wrapped 16-bit words, ratios one", with_ratios(all_values(0xFFFF), 1, 1), kNoon},
    {"negative counters", with_ratios(all_values(0x8000), 3, 7), kNoon},
    {"largest ratios, largest counters: products of 2^62", with_ratios(all_values(0x7FFF), 0xFFFF, 0xFFFF), kNoon},
    {"largest ratios, most negative counters", with_ratios(all_values(0x8000), 0xFFFF, 0xFFFF), kNoon},
    {"products about 2^53", with_ratios({{0, 0x0020}, {1, 0}, {2, 0x001F}, {3, 0xFFFF}, {4, 0x0040}, {5, 1}}, 0x8000, 0x4000),
     kNoon},
    {"PT 100 CT 200", with_ratios({{0, 3}, {1, 3392}, {97, 2302}, {356, 0xFFFF}, {357, 0xFF38}}, 100, 200), kNoon},
    {"PT 3: voltages by the inverse", with_ratios(all_values(205), 3, 1), kNoon},
    {"PT 0xFFFF, CT 1", with_ratios(all_values(0x1234), 0xFFFF, 1), kNoon},
    {"PT 1, CT 0xFFFF", with_ratios(all_values(0x1234), 1, 0xFFFF), kNoon},
    {"PT 0x8000, CT 0x8000", with_ratios(all_values(0x0101), 0x8000, 0x8000), kNoon},
    {"frequency and power factor singles",
     {{119, 4999}, {380, 999}, {381, 1}, {382, 0xFFFF}, {383, 500}, {120, 1}, {121, 0xFFFF}}, kNoon},
    {"small powers", with_ratios({{356, 0}, {357, 1}, {358, 0}, {359, 3}, {360, 0xFFFF}, {361, 0xFFFF}}, 1, 1), kNoon},
    {"first second of a year", {}, at(2000, 1, 1, 0, 0, 0)},
    {"last second of a year", {}, at(2099, 12, 31, 23, 59, 59)},
    {"single digits in every field", {}, at(2024, 2, 3, 4, 5, 6)},
};

class ValuesTextTest : public MeterTest {
protected:
    ValuesTextTest() : twin(support::built_plugin().create_device()) {}

    std::string twin_object_text()
    {
        const Json::Value* object = nullptr;
        int size = -1;
        EXPECT_EQ(twin->DeviceIoControl(803, nullptr, 0, &object, sizeof object, size), 0);
        Json::FastWriter writer;
        return object != nullptr ? writer.write(*object) : std::string();
    }

    std::unique_ptr<SMDSPDevice> twin;
};

TEST_F(ValuesTextTest, TextBeforeAnyObjectIsTheWriterTextOfTheRebuiltObject)
{
    StdoutCapture quiet;
    for (const EdgeCase& c : kEdgeCases) {
        SCOPED_TRACE(c.name);
        sim::RegisterBank bank = sim::RegisterBank::live_installation();
        for (const auto& [address, word] : c.registers)
            bank.set(address, word);
        clock.set(c.time);
        poll_round(bank);
        twin->RefreshStatus();
        support::answer_reads(support::modbus_device(*twin), host, bank);
        const std::string text = text801();
        EXPECT_EQ(text, twin_object_text());
        EXPECT_TRUE(meter().snapshot.isNull()) << "no object is built before an 803";
    }
}

// A cached image holds words a meter never sends in one round; the text
// follows it all the same, a stamp of zeros once the clock has none either.
TEST_F(ValuesTextTest, RestoredImagesOfAnyWords)
{
    StdoutCapture quiet;
    for (const std::uint8_t fill : {0x00, 0x01, 0x7F, 0x80, 0xFF, 0x5A}) {
        SCOPED_TRACE(static_cast<int>(fill));
        std::vector<unsigned char> image(223, fill);
        ASSERT_TRUE(device->LoadFromCache(image.data(), 223));
        ASSERT_TRUE(twin->LoadFromCache(image.data(), 223));
        EXPECT_EQ(text801(), twin_object_text());
    }
}

} // namespace
#pragma GCC diagnostic pop
