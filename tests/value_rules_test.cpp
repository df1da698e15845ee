// The value rules one by one: the products of counters and ratios, the
// voltage's scaling, the text of a real and the update-time text of a round.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <json/writer.h>
#pragma GCC diagnostic pop

#include "meter/real_text.h"

#include "meter/value_rules.h"
#include "meter/wide_product.h"

namespace {

std::uint64_t bits(double value)
{
    std::uint64_t out;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

// What Json::FastWriter writes for a real, without its line feed.
std::string writer_text(double value)
{
    Json::FastWriter writer;
    std::string text = writer.write(Json::Value(value));
    text.pop_back();
    return text;
}

std::string real_text(double value)
{
    char text[mirnak::kRealTextMax];
    return std::string(text, mirnak::write_real_text(value, text));
}

TEST(RealText, EdgesAreWrittenAsTheWriterWritesThem)
{
    const double max = std::numeric_limits<double>::max();
    const double cases[] = {
        0.0, -0.0, 1.0, -1.0, 0.5, 0.1, 0.01, 0.001, 0.0001, 0.00001, 1e-300,
        std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(), max, -max,
        230.2, 61.50000000000001, 49.990001678466796875, 0.999000012874603271484375, 65.535003662109375,
        655.3499755859375, 27000000.0, 40000000.0, 9.223090559730712e+16, -9223090564025548.0,
        9007199254740992.0, 9007199254740993.0, 4503599627370495.5, 4503599627370496.0,
        99999999999999999.0, 1e16, 1e17, 1e18, 9999999999999998.0, 0.00099999999999999999,
        0.0009765625, 0.001953125, 123456789012345678.0, 21474836.47, -21474836.48, 2147483.647,
        // Halfway at the 17th digit: ties go to the even digit.
        1.00000000000000005, 0.12345678901234565, 5e-324,
    };
    for (const double value : cases) {
        SCOPED_TRACE(writer_text(value));
        EXPECT_EQ(real_text(value), writer_text(value));
    }
}

// Doubles whose exact decimal value has 18 significant digits, the last a 5:
// ties at the 17th digit, which printf rounds to the even digit. (Decimal
// "halfway" literals such as 1.00000000000000005 are no ties once they are
// doubles.)
TEST(RealText, ExactTiesGoToTheEvenDigit)
{
    const double ties[] = {
        1 + std::ldexp(1.0, -17),      // 1.00000762939453125: down to ...312
        1 + 3 * std::ldexp(1.0, -17),  // 1.00002288818359375: up to ...938
        -(5 + std::ldexp(1.0, -17)),   // -5.00000762939453125
        0.5 + std::ldexp(1.0, -18),    // 0.500003814697265625
        10 + std::ldexp(1.0, -16),     // 10.0000152587890625
        12345 + std::ldexp(1.0, -13),  // 12345.0001220703125
        1e6 + std::ldexp(1.0, -11),    // 1000000.00048828125
        3e9 + std::ldexp(1.0, -8),     // 3000000000.00390625
    };
    for (const double value : ties) {
        char exact[64];
        std::snprintf(exact, sizeof exact, "%.40g", value);
        std::string digits;
        for (const char* c = exact; *c != '\0'; ++c)
            if (*c >= '0' && *c <= '9' && !(digits.empty() && *c == '0'))
                digits += *c;
        while (!digits.empty() && digits.back() == '0')
            digits.pop_back();
        SCOPED_TRACE(exact);
        ASSERT_EQ(digits.size(), 18u);
        ASSERT_EQ(digits.back(), '5');
        EXPECT_EQ(real_text(value), writer_text(value));
    }
}

// A bounded sample of the values the rules give and of all doubles.
TEST(RealText, SampledValuesAreWrittenAsTheWriterWritesThem)
{
    std::mt19937_64 random(20241218);
    constexpr int kSamples = 40000;
    int mismatches = 0;
    for (int k = 0; k < kSamples && mismatches < 10; ++k) {
        const std::uint64_t r = random();
        const auto counter = static_cast<std::int32_t>(r);
        const auto ratios = static_cast<std::uint32_t>(r >> 32);
        double any;
        const std::uint64_t bits = random();
        std::memcpy(&any, &bits, sizeof any);
        const double values[] = {
            mirnak::scaled_product(static_cast<std::uint32_t>(counter), static_cast<std::uint16_t>(ratios),
                                   static_cast<std::uint16_t>(ratios >> 16), 0.01),
            mirnak::scaled_product(static_cast<std::uint32_t>(counter), static_cast<std::uint16_t>(ratios & 0xFF),
                                   static_cast<std::uint16_t>(ratios >> 24), 0.001),
            mirnak::voltage_value(static_cast<std::uint16_t>(r), static_cast<std::uint16_t>(r >> 16)),
            mirnak::single_quotient(static_cast<std::uint16_t>(r), 100.0f),
            mirnak::single_quotient(static_cast<std::uint16_t>(r >> 16), 1000.0f),
            std::isfinite(any) ? any : 0.0,
        };
        for (const double value : values) {
            const std::string expected = writer_text(value);
            if (real_text(value) != expected) {
                ++mismatches;
                ADD_FAILURE() << expected << " written as " << real_text(value);
            }
        }
    }
}

// The 128-bit product through 16-bit pieces, long multiplication as on paper:
// another way to the same number than the code under test.
mirnak::Wide product_by_pieces(std::uint64_t a, std::uint64_t b)
{
    std::uint32_t pieces[8] = {};
    for (int i = 0; i < 4; ++i) {
        std::uint32_t carry = 0;
        for (int j = 0; j < 4; ++j) {
            const std::uint32_t x = static_cast<std::uint16_t>(a >> (16 * i));
            const std::uint32_t y = static_cast<std::uint16_t>(b >> (16 * j));
            const std::uint64_t sum = std::uint64_t{x} * y + pieces[i + j] + carry;
            pieces[i + j] = static_cast<std::uint16_t>(sum);
            carry = static_cast<std::uint32_t>(sum >> 16);
        }
        pieces[i + 4] += carry;
    }
    mirnak::Wide w{0, 0};
    for (int k = 3; k >= 0; --k) {
        w.low = (w.low << 16) | pieces[k];
        w.high = (w.high << 16) | pieces[k + 4];
    }
    return w;
}

// The controller's 32-bit product, on this machine's build too: every carry
// out of the middle sums reaches the upper half.
TEST(WideProduct, ByHalvesIsTheFullProduct)
{
    const std::uint64_t ones = ~std::uint64_t{0};
    const std::uint64_t edges[] = {0, 1, 0xFFFFFFFFu, 0x100000000ull, 0x80000000ull, 0xFFFFFFFF00000000ull,
                                   0x8000000080000000ull, ones, 10000000000000000000ull, 0x1FFFFFFFFFFFFFull};
    for (const std::uint64_t a : edges) {
        for (const std::uint64_t b : edges) {
            SCOPED_TRACE(std::to_string(a) + " x " + std::to_string(b));
            const mirnak::Wide got = mirnak::multiply_by_halves(a, b);
            const mirnak::Wide want = product_by_pieces(a, b);
            EXPECT_EQ(got.high, want.high);
            EXPECT_EQ(got.low, want.low);
        }
    }
    // ones x ones = 2^128 - 2^65 + 1: both middle sums carry.
    EXPECT_EQ(mirnak::multiply_by_halves(ones, ones).high, ones - 1);
    EXPECT_EQ(mirnak::multiply_by_halves(ones, ones).low, 1u);
    std::mt19937_64 random(20261219);
    int mismatches = 0;
    for (int k = 0; k < 20000 && mismatches < 10; ++k) {
        const std::uint64_t a = random(), b = random();
        const mirnak::Wide got = mirnak::multiply_by_halves(a, b);
        const mirnak::Wide want = mirnak::multiply(a, b);
        const mirnak::Wide pieces = product_by_pieces(a, b);
        if (got.high != pieces.high || got.low != pieces.low || want.high != pieces.high || want.low != pieces.low) {
            ++mismatches;
            ADD_FAILURE() << a << " x " << b;
        }
    }
}

// The product is exact in 64 bits; where it fits 32 bits the value is what a
// 32-bit product gives, bit for bit.
TEST(ScaledProduct, SixtyFourBitProductScaledOnce)
{
    const struct {
        const char* name;
        std::uint32_t raw;
        std::uint16_t ct, pt;
        double scale;
        double value;
    } cases[] = {
        {"small energy", 500, 2, 3, 0.01, 30.0},
        {"negative counter", 0xFFFFFF9Cu, 1, 1, 0.01, -1.0},
        {"largest 32-bit product", 0x7FFFFFFFu, 1, 1, 0.001, 2147483.647},
        {"smallest 32-bit product", 0x80000000u, 1, 1, 0.01, -21474836.48},
        {"PT 100 CT 200", 200000, 200, 100, 0.01, 40000000.0},
        {"one past the 32-bit range", 0x40000000u, 2, 1, 0.01, 21474836.48},
        {"largest counter, largest ratios", 0x7FFFFFFFu, 65535, 65535, 0.01, 9.223090559730712e+16},
        {"smallest counter, largest ratios", 0x80000000u, 65535, 65535, 0.001, -9223090564025548.0},
        {"zero CT", 0x7FFFFFFFu, 0, 65535, 0.01, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double value = mirnak::scaled_product(c.raw, c.ct, c.pt, c.scale);
        EXPECT_EQ(bits(value), bits(c.value)) << value << " != " << c.value;
    }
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
