// The value rules one by one: the voltage's scaling and the update-time text
// of a round.
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "meter/value_rules.h"

namespace {

std::uint64_t bits(double value)
{
    std::uint64_t out;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

// The meter scales a voltage by dividing by the inverse of PT / 10; the
// rows' inputs are those where that differs in the last bit from
// multiplying by PT / 10.
TEST(VoltageValue, DividesByTheInverseOfTheRatio)
{
    const struct {
        const char* name;
        std::uint16_t raw;
        std::uint16_t pt;
        double value;
    } cases[] = {
        {"PT 1, raw 2302: 230.2, not 230.20000000000002 from multiplying", 2302, 1, 230.2},
        {"PT 3, raw 7: 2.1, not 2.1000000000000005 from multiplying", 7, 3, 2.1},
        {"PT 0 gives zero", 2302, 0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double value = mirnak::voltage_value(c.raw, c.pt);
        EXPECT_EQ(bits(value), bits(c.value)) << value;
    }
}

TEST(StampText, PlainDecimalsWithoutPadding)
{
    const struct {
        const char* name;
        ttime stamp;
        const char* text;
    } cases[] = {
        {"all zero", {0, 0, 0, 0, 0, 0}, "0-0-0 0:0:0"},
        {"single digits unpadded", {2020, 3, 7, 9, 5, 3}, "2020-3-7 9:5:3"},
        {"two-digit fields", {2024, 12, 31, 23, 59, 59}, "2024-12-31 23:59:59"},
        {"largest fields as unsigned numbers", {65535, 255, 255, 255, 255, 255}, "65535-255-255 255:255:255"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mirnak::stamp_text(c.stamp), c.text);
    }
}

} // namespace
