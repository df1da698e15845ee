// Which host operations the meter calls through the dispatch table and which
// it calls as the framework's own implementation: a device derived from the
// meter overrides them and counts what reaches it.
#include <gtest/gtest.h>

#include "tests/support/meter_fixture.h"
#include "meter/mirnakpx48.h"
#include "tests/support/stdout_capture.h"

using standin::CallKind;

namespace {

// Each override counts its call and then runs MirnakPX48's own version, so the meter behaves as it
// would without the probe. Only calls made through virtual dispatch raise a counter; one qualified
// with a class name goes past the override and leaves it unchanged.
class ProbeMeter : public MirnakPX48 {
public:
    int SendSP(int type, const unsigned char* data, unsigned length, bool last) override
    {
        ++send_sp;
        return MirnakPX48::SendSP(type, data, length, last);
    }
    int OpenPort() override
    {
        ++open_port;
        return MirnakPX48::OpenPort();
    }
    void Reset() override
    {
        ++reset;
        MirnakPX48::Reset();
    }
    void RoundDone() override
    {
        ++round_done;
        MirnakPX48::RoundDone();
    }
    using MirnakPX48::LoadFromCache;
    // This override alone would hide the base's other LoadFromCache overloads; the
    // using-declaration keeps the one taking a std::string callable on the probe.
    bool LoadFromCache(const unsigned char* image, int length) override
    {
        ++load_from_cache;
        return MirnakPX48::LoadFromCache(image, length);
    }
    int send_sp = 0, open_port = 0, reset = 0, round_done = 0, load_from_cache = 0;
};

class MeterDispatchTest : public ::testing::Test {
protected:
    void poll_round()
    {
        meter.RefreshStatus();
        support::answer_reads(meter, host, sim::RegisterBank::live_installation());
    }
    // Members are built in this order and destroyed in reverse, so the clock and the recorder
    // exist before the meter and outlive it.
    TestClock clock;
    standin::Recorder host;
    ProbeMeter meter;
    StdoutCapture out;
};

TEST_F(MeterDispatchTest, RoundReachesOverridesOfRoundDoneAndResetButSendsAsTheFramework)
{
    poll_round();
    EXPECT_EQ(meter.round_done, 1);
    EXPECT_EQ(meter.reset, 1);
    // Zero here beside one send seen by the recorder shows that the request went out without
    // passing the override.
    EXPECT_EQ(meter.send_sp, 0);
    EXPECT_EQ(host.count(CallKind::send_sp), 1u);
}

TEST_F(MeterDispatchTest, CacheRestoreDispatchesBothSteps)
{
    const std::string image(223, '\0');
    EXPECT_TRUE(meter.LoadFromCache(image));
    EXPECT_EQ(meter.load_from_cache, 1);
    EXPECT_EQ(meter.round_done, 1);
}

TEST_F(MeterDispatchTest, CommandsOpenThePortAsTheFrameworkAndResetThroughTheTable)
{
    const std::uint16_t write[2] = {40, 5};
    const std::string request = "{}";
    int size = 0;
    meter.DeviceIoControl(206, write, 4, nullptr, 0, size);
    meter.DeviceIoControl(210, write, 4, nullptr, 0, size);
    meter.DeviceIoControl(310, request.data(), 2, nullptr, 0, size);
    meter.DeviceIoControl(320, nullptr, 0, nullptr, 0, size);
    EXPECT_EQ(meter.open_port, 0);
    const auto opened = host.calls_of(CallKind::open_port);
    ASSERT_EQ(opened.size(), 4u);
    // The state names the command before the port is opened.
    EXPECT_EQ(opened[0].request_state, 206);
    EXPECT_EQ(opened[3].request_state, 320);

    // No reply was delivered to the four commands above. The counter is not cleared after them, so
    // a reset during any of them would add to the one expected below.
    meter.DeviceIoControl(206, write, 4, nullptr, 0, size);
    standin::deliver_reply(meter, {5});
    EXPECT_EQ(meter.reset, 1);
}

} // namespace
