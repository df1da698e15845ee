#include "meter/real_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "device/c_real_text.h"
#include "meter/wide_product.h"

// printf's "%.17g" costs several hundred instructions a number, most of the
// cost of a values text. The values of a meter lie between 0.001 and 10^17 in
// magnitude: there the 17 digits are found exactly with one 64 x 64-bit
// product, rounded as printf rounds (to nearest, ties to even), and written
// with the integer std::to_chars. Every other value is written as the writer
// itself writes a real: "%.17g" with the decimal point made '.', so the two
// texts are the same by construction.
namespace mirnak {

namespace {

constexpr int kSignificant = 17;
constexpr std::uint64_t kLeast17Digits = 10000000000000000ull; // 10^16

constexpr std::uint64_t kPowersOfTen[] = {
    1ull,
    10ull,
    100ull,
    1000ull,
    10000ull,
    100000ull,
    1000000ull,
    10000000ull,
    100000000ull,
    1000000000ull,
    10000000000ull,
    100000000000ull,
    1000000000000ull,
    10000000000000ull,
    100000000000000ull,
    1000000000000000ull,
    10000000000000000ull,
    100000000000000000ull,
    1000000000000000000ull,
    10000000000000000000ull,
};
constexpr int kLargestPower = sizeof kPowersOfTen / sizeof kPowersOfTen[0] - 1;

// round(m * 10^k / 2^shift), to nearest with ties to even, for 1 <= shift
// <= 63; false when the result does not fit 64 bits.
bool scaled_round(std::uint64_t m, int k, int shift, std::uint64_t& result)
{
    const Wide n = multiply(m, kPowersOfTen[k]);
    if ((n.high >> shift) != 0)
        return false;
    std::uint64_t q = (n.high << (64 - shift)) | (n.low >> shift);
    const std::uint64_t rest = n.low & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && (q & 1) != 0))
        ++q;
    result = q;
    return true;
}

// The 17 digits of 10^16 <= d < 10^17, as two 32-bit halves: the
// controller divides 64-bit numbers in software.
void write_17_digits(std::uint64_t d, char* out)
{
    constexpr std::uint32_t kLowHalf = 100000000; // 8 digits
    const auto high = static_cast<std::uint32_t>(d / kLowHalf);
    const auto low = static_cast<std::uint32_t>(d % kLowHalf);
    char* at = std::to_chars(out, out + 9, high).ptr; // 9 digits: d has 17
    char low_text[8];
    const char* end = std::to_chars(low_text, low_text + sizeof low_text, low).ptr;
    const auto written = static_cast<std::size_t>(end - low_text);
    std::memset(at, '0', sizeof low_text - written);
    std::memcpy(at + (sizeof low_text - written), low_text, written);
}

// "%.17g" of a double between 0.001 and 10^17 that is not an integer of 2^53
// or more: always the fixed form, as printf picks it for a decimal exponent
// X with 17 > X >= -4. Returns 0 for any other value.
std::size_t write_fixed(double value, char* out)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    if (biased == 0 || biased == 0x7FF)
        return 0;
    // |value| = m / 2^shift exactly.
    const std::uint64_t m = (bits & 0xFFFFFFFFFFFFFull) | (std::uint64_t{1} << 52);
    const int shift = 1075 - biased;
    if (shift < 1 || shift > 63)
        return 0;
    // X is floor(log10 |value|) after rounding to 17 digits: the estimate
    // from the binary exponent, or one more.
    const int binary_exponent = 52 - shift;
    int x = binary_exponent >= 0 ? (binary_exponent * 78913) >> 18 : -((-binary_exponent * 78913 + 262143) >> 18);
    std::uint64_t digits = 0;
    for (int attempt = 0; attempt < 2; ++attempt, ++x) {
        const int k = kSignificant - 1 - x;
        if (k < 0 || k > kLargestPower || !scaled_round(m, k, shift, digits))
            return 0;
        if (digits < 10 * kLeast17Digits)
            break;
    }
    if (digits < kLeast17Digits || digits >= 10 * kLeast17Digits || x < -4 || x >= kSignificant)
        return 0;

    char text[kSignificant];
    write_17_digits(digits, text);
    // Trailing zeros of the fraction go, as printf's %g drops them.
    int kept = kSignificant;
    const int whole = x >= 0 ? x + 1 : 0;
    while (kept > whole && text[kept - 1] == '0')
        --kept;
    char* at = out;
    if ((bits >> 63) != 0)
        *at++ = '-';
    if (x >= 0) {
        std::memcpy(at, text, static_cast<std::size_t>(whole));
        at += whole;
        if (kept > whole) {
            *at++ = '.';
            std::memcpy(at, text + whole, static_cast<std::size_t>(kept - whole));
            at += kept - whole;
        } else {
            // An integer: the writer marks it as a real.
            *at++ = '.';
            *at++ = '0';
        }
    } else {
        *at++ = '0';
        *at++ = '.';
        for (int z = -1; z > x; --z)
            *at++ = '0';
        std::memcpy(at, text, static_cast<std::size_t>(kept));
        at += kept;
    }
    return static_cast<std::size_t>(at - out);
}

} // namespace

std::size_t write_real_text(double value, char* out)
{
    // A meter reads zero often (no current, no reverse energy): "%.17g" gives
    // "0" or "-0", which the writer marks as a real.
    if (value == 0) {
        const char* text = std::signbit(value) ? "-0.0" : "0.0";
        const std::size_t length = std::strlen(text);
        std::memcpy(out, text, length);
        return length;
    }
    if (const std::size_t length = write_fixed(value, out))
        return length;
    char text[c_real_text::kRoom];
    const std::size_t written = c_real_text::write(value, kSignificant, text);
    std::memcpy(out, text, written);
    char* end = out + written;
    bool marked = false;
    for (const char* c = out; c != end; ++c)
        marked = marked || *c == '.' || *c == 'e';
    if (!marked) {
        *end++ = '.';
        *end++ = '0';
    }
    return static_cast<std::size_t>(end - out);
}

} // namespace mirnak
