// meterhost's router of the framework's calls: each device's calls reach the
// host routed for that device and no other, from any call of the runner,
// and a device forgotten reaches none.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "meter/register_map.h"
#include "support/built_plugin.h"
#include "support/plugin_library.h"
#include "tools/meterhost/run/device_router.h"

namespace {

// The reads a device asked its host for.
class ReadsAsked : public standin::Host {
public:
    std::vector<std::pair<int, int>> reads;
    void read_registers(SPModbus&, int start, int count) override { reads.emplace_back(start, count); }
};

TEST(DeviceRouter, EachDevicesCallsReachItsOwnHostOnly)
{
    meterhost::DeviceRouter router;
    std::unique_ptr<SMDSPDevice> a = support::built_plugin().create_device();
    std::unique_ptr<SMDSPDevice> b = support::built_plugin().create_device();
    ReadsAsked host_a;
    ReadsAsked host_b;
    router.route(support::modbus_device(*a), host_a);
    router.route(support::modbus_device(*b), host_b);

    // A round starts with the poll chain's first read.
    const std::vector<std::pair<int, int>> first = {
        {mirnak::kRegisterBlocks[0].first, mirnak::kRegisterBlocks[0].count}};
    a->RefreshStatus();
    EXPECT_EQ(host_a.reads, first);
    EXPECT_TRUE(host_b.reads.empty());
    b->RefreshStatus();
    EXPECT_EQ(host_b.reads, first);
    EXPECT_EQ(host_a.reads.size(), 1u);

    router.forget(support::modbus_device(*a));
    a->RefreshStatus();
    EXPECT_EQ(host_a.reads.size(), 1u) << "a forgotten device reached its old host";
}

} // namespace
