// The update-time text of a round.
#include <gtest/gtest.h>

#include "meter/value_rules.h"

namespace {

TEST(StampText, PlainDecimalsWithoutPadding)
{
    const struct {
        ttime stamp;
        const char* text;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0}, "0-0-0 0:0:0"},
        {{2020, 3, 7, 9, 5, 3}, "2020-3-7 9:5:3"},
        {{2024, 12, 31, 23, 59, 59}, "2024-12-31 23:59:59"},
        {{65535, 255, 255, 255, 255, 255}, "65535-255-255 255:255:255"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mirnak::stamp_text(c.stamp), c.text);
}

} // namespace
