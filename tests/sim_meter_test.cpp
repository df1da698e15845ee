// The simulated meter as a master sees it: request PDUs in, reply PDUs out,
// from the same register bank the runner's built-in meter and metersim use.
#include <gtest/gtest.h>

#include "modbus/protocol.h"
#include "sim/modbus_slave.h"
#include "sim/register_bank.h"
#include "tests/hex_bytes.h"

namespace {

std::string answer(sim::RegisterBank& bank, const char* request)
{
    const auto pdu = hex_bytes(request);
    std::uint8_t reply[modbus::kMaxPdu];
    return hex_text(reply, sim::answer_pdu(bank, pdu.data(), pdu.size(), reply));
}

TEST(SimulatedMeter, LiveInstallationKeepsThirtyTwoBitValuesHighWordFirst)
{
    // Combined active total energy 12345.67 kWh is 1234567 = 0x0012D687 in
    // registers 0 and 1; PT and CT are 1.
    sim::RegisterBank bank = sim::RegisterBank::live_installation();
    EXPECT_EQ(answer(bank, "03 00 00 00 02"), "03 04 00 12 D6 87");
    EXPECT_EQ(answer(bank, "03 00 8D 00 02"), "03 04 00 01 00 01");
    EXPECT_EQ(bank.get_s32(0), 1234567);
}

// The live installation's counters grow with its load: the combined and
// forward active totals and the phases' forward energies by the steps, each
// total together with its tariff (the valley's, at the simulated hour), so
// every total stays the sum of its four tariffs; the other counters stay.
TEST(SimulatedMeter, AdvancingEnergyKeepsEveryTotalTheSumOfItsTariffs)
{
    for (const unsigned steps : {1u, 7u, 1000u}) {
        SCOPED_TRACE(steps);
        sim::RegisterBank bank = sim::RegisterBank::live_installation();
        const sim::RegisterBank before = bank;
        bank.advance_energy(steps);
        for (unsigned group = 0; group < 6; ++group) {
            const unsigned total = 10 * group;
            const bool grows = group < 2;
            SCOPED_TRACE(group);
            EXPECT_EQ(bank.get_s32(total), before.get_s32(total) + (grows ? static_cast<std::int32_t>(steps) : 0));
            EXPECT_EQ(bank.get_s32(total + 8), before.get_s32(total + 8) + (grows ? static_cast<std::int32_t>(steps) : 0));
            EXPECT_EQ(bank.get_s32(total), bank.get_s32(total + 2) + bank.get_s32(total + 4) + bank.get_s32(total + 6) +
                                               bank.get_s32(total + 8));
        }
        for (const unsigned phase : {135u, 137u, 139u})
            EXPECT_EQ(bank.get_s32(phase), before.get_s32(phase) + static_cast<std::int32_t>(steps));
    }
}

TEST(SimulatedMeter, SignedWordPairs)
{
    sim::RegisterBank bank;
    bank.set_s32(10, -2);
    EXPECT_EQ(bank.get(10), 0xFFFF);
    EXPECT_EQ(bank.get(11), 0xFFFE);
    EXPECT_EQ(bank.get_s32(10), -2);
    bank.set_s32(65535, 0x00010002); // the low word falls off the end
    EXPECT_EQ(bank.get(65535), 0x0001);
}

TEST(SimulatedMeter, AnswersLikeTheMeter)
{
    struct Row {
        const char* what;
        const char* request;
        const char* reply;
    } rows[] = {
        {"read of registers set", "03 00 61 00 02", "03 04 08 FE 00 00"},
        {"read of the last two registers", "03 FF FE 00 02", "03 04 00 00 00 00"},
        {"read of one register more than allowed", "03 00 00 00 7E", "83 03"},
        {"read of no registers", "03 00 00 00 00", "83 03"},
        {"read past the last register", "03 FF FF 00 02", "83 02"},
        {"read with a byte too many", "03 00 00 00 01 00", "83 03"},
        {"single write echoed", "06 00 28 04 D2", "06 00 28 04 D2"},
        {"multiple write echoed without its values", "10 00 28 00 02 04 00 01 00 02", "10 00 28 00 02"},
        {"multiple write whose byte count disagrees", "10 00 28 00 02 03 00 01 00 02", "90 03"},
        {"multiple write of 124 registers", "10 00 00 00 7C F8", "90 03"},
        {"function the meter lacks", "04 00 00 00 01", "84 01"},
        {"empty request", "", "80 01"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        sim::RegisterBank bank;
        bank.set(97, 2302);
        EXPECT_EQ(answer(bank, row.request), row.reply);
    }
}

TEST(SimulatedMeter, ReadOfTheMostRegistersARequestMayAsk)
{
    sim::RegisterBank bank;
    bank.set(65535, 0xBEEF);
    const auto request = hex_bytes("03 FF 83 00 7D");
    std::uint8_t reply[modbus::kMaxPdu];
    ASSERT_EQ(sim::answer_pdu(bank, request.data(), request.size(), reply), 2u + 250);
    EXPECT_EQ(reply[1], 250);
    EXPECT_EQ(hex_text(reply + 250, 2), "BE EF");
}

TEST(SimulatedMeter, WritesAreStored)
{
    sim::RegisterBank bank;
    answer(bank, "06 00 28 04 D2");
    answer(bank, "10 00 61 00 02 04 08 FC 08 FD");
    EXPECT_EQ(answer(bank, "03 00 28 00 01"), "03 02 04 D2");
    EXPECT_EQ(answer(bank, "03 00 61 00 02"), "03 04 08 FC 08 FD");
    // A refused write stores nothing.
    answer(bank, "10 00 61 00 02 03 00 01 00 02");
    EXPECT_EQ(answer(bank, "03 00 61 00 02"), "03 04 08 FC 08 FD");
}

} // namespace
