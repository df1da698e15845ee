// The simulated line of meterhost --simulate: each slave answers from its
// own bank, round by round from its own series of maps.
#include <gtest/gtest.h>

#include "modbus/protocol.h"
#include "sim/simulated_bus.h"
#include "tests/hex_bytes.h"

namespace {

std::string ask(sim::SimulatedBus& bus, int slave, const char* request)
{
    const auto pdu = hex_bytes(request);
    std::uint8_t reply[modbus::kMaxPdu];
    return hex_text(reply, bus.answer(slave, pdu.data(), pdu.size(), reply));
}

sim::RegisterBank ratios(std::uint16_t pt, std::uint16_t ct)
{
    sim::RegisterBank bank;
    bank.set(141, pt);
    bank.set(142, ct);
    return bank;
}

// Read of the ratios (141,2).
constexpr const char* kReadRatios = "03 00 8D 00 02";

TEST(SimulatedBus, EachSlaveAnswersFromItsOwnBank)
{
    sim::SimulatedBus bus({1, 2, 7}, {{ratios(2, 3)}, {ratios(5, 7)}, {}});
    EXPECT_EQ(ask(bus, 1, kReadRatios), "03 04 00 02 00 03");
    EXPECT_EQ(ask(bus, 2, kReadRatios), "03 04 00 05 00 07");
    EXPECT_EQ(ask(bus, 7, kReadRatios), "03 04 00 01 00 01"); // the live installation
    EXPECT_EQ(ask(bus, 4, kReadRatios), "");                  // off the bus: no reply
    // A write lands in its slave's bank alone.
    EXPECT_EQ(ask(bus, 7, "06 00 8D 00 09"), "06 00 8D 00 09");
    EXPECT_EQ(ask(bus, 7, kReadRatios), "03 04 00 09 00 01");
    EXPECT_EQ(ask(bus, 1, kReadRatios), "03 04 00 02 00 03");
    EXPECT_EQ(ask(bus, 2, kReadRatios), "03 04 00 05 00 07");
}

TEST(SimulatedBus, RoundsTakeEachSlavesSeriesThenItsLastMap)
{
    sim::SimulatedBus bus({1, 2, 3}, {{ratios(1, 1), ratios(2, 2)}, {ratios(5, 5)}, {}});
    const std::uint16_t live_total = sim::RegisterBank::live_installation().get(1);
    const struct {
        long long round;
        const char* slave1;
        const char* slave2;
    } rounds[] = {
        {1, "03 04 00 01 00 01", "03 04 00 05 00 05"},
        {2, "03 04 00 02 00 02", "03 04 00 05 00 05"},
        {3, "03 04 00 02 00 02", "03 04 00 05 00 05"},
    };
    for (const auto& r : rounds) {
        SCOPED_TRACE(r.round);
        bus.start_round(r.round);
        EXPECT_EQ(ask(bus, 1, kReadRatios), r.slave1);
        EXPECT_EQ(ask(bus, 2, kReadRatios), r.slave2);
    }
    // The live meter counted its energy on before rounds 2 and 3.
    char total[32];
    std::snprintf(total, sizeof total, "03 04 00 12 %02X %02X", (live_total + 2) >> 8, (live_total + 2) & 0xFF);
    EXPECT_EQ(ask(bus, 3, "03 00 00 00 02"), total);
}

} // namespace
