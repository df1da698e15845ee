// The entry point and the provider, as the host meets them, and the lifetime
// of devices.
#include <iostream>
#include <streambuf>
#include <typeinfo>

#include <gtest/gtest.h>

#include "support/heap_counter.h"
#include "tests/support/meter_fixture.h"
#include "tests/support/stdout_capture.h"

namespace {

// Both vectors stay alive while the addresses are compared, so a reused address cannot pass for a
// fresh object. A use count of 1 means the library keeps no reference of its own to the provider
// it hands out.
TEST(PluginEntry, OneFreshProviderPerCall)
{
    auto& library = support::built_plugin();
    const auto first = library.providers();
    const auto second = library.providers();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    ASSERT_TRUE(first[0]);
    EXPECT_NE(first[0].get(), second[0].get());
    EXPECT_EQ(first[0].use_count(), 1);
    // The expected text is the Itanium ABI form of the name, its length followed by its letters,
    // so it also pins the class to the global namespace.
    EXPECT_STREQ(typeid(*first[0]).name(), "18MirnakPX48Provider");
    EXPECT_NE(dynamic_cast<const SMDSPDeviceProvider*>(first[0].get()), nullptr);
}

TEST(PluginEntry, EachCreateMakesAnIndependentDevice)
{
    standin::Recorder host;
    const auto providers = support::built_plugin().providers();
    const auto& provider = dynamic_cast<const SMDSPDeviceProvider&>(*providers[0]);
    std::unique_ptr<SMDSPDevice> a(provider.create());
    std::unique_ptr<SMDSPDevice> b(provider.create());
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());

    a->data_id = 1;
    a->InitSetting(Json::Value());
    StdoutCapture out;
    a->RefreshStatus();
    // Only the first device has been refreshed, so only it may have left state 0. A shared state
    // or record would show up in the second device.
    EXPECT_EQ(support::modbus_device(*a).request_state, 11);
    EXPECT_EQ(support::modbus_device(*b).request_state, 0);
    EXPECT_EQ(b->DeviceType(), "mirnakpx48");
    EXPECT_EQ(b->baud_rate, 9600);
    const auto& meter_b = static_cast<const MirnakPX48&>(*b);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&meter_b.record);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 223), std::vector<unsigned char>(223, 0));
}

TEST(PluginEntry, DeviceOutlivesItsProvider)
{
    TestClock clock;
    clock.set(at(2025, 1, 2, 3, 4, 5));
    standin::Recorder host;
    // Declared outside the inner block so that the provider list is destroyed before the device is
    // first polled.
    std::unique_ptr<SMDSPDevice> device;
    {
        const auto providers = support::built_plugin().providers();
        device.reset(dynamic_cast<const SMDSPDeviceProvider&>(*providers[0]).create());
    }
    StdoutCapture out;
    device->RefreshStatus();
    support::answer_reads(support::modbus_device(*device), host, sim::RegisterBank::live_installation());
    std::vector<char> text(8192);
    int size = 0;
    ASSERT_EQ(device->DeviceIoControl(801, nullptr, 0, text.data(), 8192, size), 0);
    // The date and time come from the clock set above and are printed without zero padding.
    EXPECT_NE(std::string(text.data(), static_cast<std::size_t>(size)).find("2025-1-2 3:4:5"), std::string::npos);
}

TEST(PluginEntry, DeletingThroughTheMostBasicInterfaceFreesEverything)
{
    TestClock clock;
    standin::Host quiet; // records nothing, so only the device holds memory
    standin::install(&quiet);
    const auto providers = support::built_plugin().providers();
    const auto& provider = dynamic_cast<const SMDSPDeviceProvider&>(*providers[0]);
    // Log lines go nowhere, without the test itself holding memory for them.
    struct Discard : std::streambuf {
        // This buffer has no put area, so each character arrives here. Returning it reports
        // success and keeps the stream from going bad.
        int overflow(int c) override { return c; }
    } discard;
    std::streambuf* saved = std::cout.rdbuf(&discard);
    // Allocated before the first heap reading, as are the reply words, so neither counts towards
    // the device.
    std::vector<char> text(8192);
    const std::vector<std::uint16_t> words(60, 1);

    // The first device also sets up what a process keeps once (locale,
    // stream and JSON statics); the second one shows what a device holds.
    long held = 0;
    long left = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const long before = heap_counter::live_bytes();
        VDeviceInterface* device = provider.create();
        auto& modbus = support::modbus_device(*static_cast<SMDSPDevice*>(device));
        Json::Value config;
        config["appSetting"]["b_mode"] = 3;
        // 64 characters do not fit in a string's inline storage, so the device's settings have to
        // own heap memory.
        config["thresholdSetting"]["A相电压"]["SignalName"] = std::string(64, 'n');
        config["thresholdSetting"]["A相电压"]["ID"] = 7;
        modbus.data_id = 3;
        modbus.InitSetting(config);
        // Emptied before the heap is read, otherwise the test's own configuration would count in
        // both held and left.
        config = Json::Value();
        modbus.RefreshStatus();
        // Seven replies take the state from 11 through 17 and complete a round. 60 words are
        // enough for the largest block.
        for (int i = 0; i < 7; ++i)
            standin::deliver_reply(modbus, words);
        int size = 0;
        EXPECT_EQ(device->DeviceIoControl(801, nullptr, 0, text.data(), 8192, size), 0);
        held = heap_counter::live_bytes() - before;
        delete device;
        left = heap_counter::live_bytes() - before;
    }
    // The old buffer must go back before discard leaves scope, or std::cout would point at a
    // destroyed object.
    std::cout.rdbuf(saved);
    standin::install(nullptr);
    EXPECT_GT(held, 4000) << "the device holds its snapshot and settings";
    EXPECT_EQ(left, 0);
}

} // namespace
