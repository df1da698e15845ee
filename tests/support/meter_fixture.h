#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "meter/mirnakpx48.h"
#include "sim/register_bank.h"
#include "standin/recorder.h"
#include "support/bank_replier.h"
#include "support/built_plugin.h"
#include "tests/support/test_clock.h"

// A meter device from the loaded plug-in, driven through the stand-in host
// like the host drives it: `device` owns it, `modbus_device` is the same
// device as the Modbus device class the host drives. `meter()` is a view of
// the device's own members, compiled from the same headers as the plug-in,
// for checks the host interface cannot make (the record, the mode).
class MeterTest : public ::testing::Test {
protected:
    MeterTest() : device(support::built_plugin().create_device()), modbus_device(support::modbus_device(*device)) {}

    void SetUp() override { clock.set(at(2024, 5, 6, 7, 8, 9)); }

    MirnakPX48& meter() { return static_cast<MirnakPX48&>(*device); }
    std::vector<unsigned char> record() const
    {
        const auto& m = static_cast<const MirnakPX48&>(*device);
        const auto* p = reinterpret_cast<const unsigned char*>(&m.record);
        return std::vector<unsigned char>(p, p + sizeof m.record);
    }

    // One whole poll round answered from `source`.
    void poll_round(const sim::RegisterBank& source)
    {
        device->RefreshStatus();
        support::answer_reads(modbus_device, host, source);
    }
    // The first `replies` replies of a round, then nothing more.
    void partial_round(const sim::RegisterBank& source, int replies)
    {
        device->RefreshStatus();
        support::answer_reads(modbus_device, host, source, replies);
    }
    int reply(const std::vector<std::uint16_t>& words) { return standin::deliver_reply(modbus_device, words); }

    int ioctl(int code, const void* in, int inLen, void* out, int outLen, int& outSize)
    {
        return device->DeviceIoControl(code, in, inLen, out, outLen, outSize);
    }
    // The text of code 801 (a generous buffer).
    std::string text801()
    {
        std::vector<char> buffer(16384);
        int size = -1;
        EXPECT_EQ(ioctl(801, nullptr, 0, buffer.data(), static_cast<int>(buffer.size()), size), 0);
        return std::string(buffer.data(), static_cast<std::size_t>(size > 0 ? size : 0));
    }
    // The object of code 803.
    const Json::Value* object803()
    {
        const Json::Value* object = nullptr;
        int size = -1;
        EXPECT_EQ(ioctl(803, nullptr, 0, &object, sizeof object, size), 0);
        EXPECT_EQ(size, static_cast<int>(sizeof object));
        return object;
    }
    // The outcome of the last write, read back through code 802.
    int write_result()
    {
        int result = 0;
        int size = -1;
        ioctl(802, nullptr, 0, &result, sizeof result, size);
        EXPECT_EQ(size, 4);
        return result;
    }

    TestClock clock;
    standin::Recorder host;
    std::unique_ptr<SMDSPDevice> device;
    SPModbus& modbus_device;
};

// A bank whose every register holds a value derived from its address, so any
// word out of place shows.
inline sim::RegisterBank address_pattern(std::uint16_t salt)
{
    sim::RegisterBank bank;
    for (unsigned r = 0; r < 400; ++r)
        bank.set(r, static_cast<std::uint16_t>(salt ^ (r * 257u + 3u)));
    return bank;
}
