// Get_Value: the meter answers every lookup with the reason it has no value.
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/support/meter_fixture.h"
#include "tests/support/stdout_capture.h"

namespace {

// Checks which reason Get_Value throws as std::out_of_range: data not ready, data too old, or
// variable not supported. lookup turns the exception into its text, and a normal return into "no
// exception", so each check compares one string. The tests make data current by a polled round or
// a cache restore and age it with the fixture's clock.
std::string lookup(const SMDSPDevice& device, unsigned index, const std::string& name)
{
    try {
        device.Get_Value(index, name);
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "no exception";
}

using ValueLookupTest = MeterTest;

TEST_F(ValueLookupTest, NotReadyBeforeTheFirstRound)
{
    for (const std::string name : {"", "A相电压", "anything"})
        EXPECT_EQ(lookup(*device, 3, name), "数据未就绪") << '"' << name << '"';
}

TEST_F(ValueLookupTest, StaleAfterSixtySeconds)
{
    StdoutCapture out;
    poll_round(sim::RegisterBank::live_installation());
    EXPECT_EQ(lookup(*device, 0, "A相电压"), "不支持变量");
    // An age of exactly 60 is still current; at 61 the age is reported before the unsupported
    // name.
    clock.advance(60);
    EXPECT_EQ(lookup(*device, 0, "A相电压"), "不支持变量");
    EXPECT_EQ(lookup(*device, 99, "x"), "不支持变量");
    clock.advance(1);
    EXPECT_EQ(lookup(*device, 0, "A相电压"), "数据已超时");
    EXPECT_EQ(lookup(*device, 99, "x"), "数据已超时");
    // A new round makes the data current again.
    poll_round(sim::RegisterBank::live_installation());
    EXPECT_EQ(lookup(*device, 0, "A相电压"), "不支持变量");
}

TEST_F(ValueLookupTest, ClockSetBackIsNotStale)
{
    StdoutCapture out;
    poll_round(sim::RegisterBank::live_installation());
    // The age is now negative; an unsigned difference would wrap to a huge one.
    clock.advance(-86400);
    EXPECT_EQ(lookup(*device, 0, ""), "不支持变量");
}

TEST_F(ValueLookupTest, CacheRestoreMakesTheDataReady)
{
    StdoutCapture out;
    const std::vector<unsigned char> image(223, 0);
    ASSERT_TRUE(device->LoadFromCache(image.data(), 223));
    EXPECT_EQ(lookup(*device, 0, ""), "不支持变量");
    clock.advance(61);
    EXPECT_EQ(lookup(*device, 0, ""), "数据已超时");
}

TEST_F(ValueLookupTest, CycleInProgressDoesNotRefreshTheAge)
{
    StdoutCapture out;
    poll_round(sim::RegisterBank::live_installation());
    clock.advance(61);
    // Only a completed round restarts the age.
    partial_round(sim::RegisterBank::live_installation(), 6);
    EXPECT_EQ(lookup(*device, 0, ""), "数据已超时");
}

} // namespace
