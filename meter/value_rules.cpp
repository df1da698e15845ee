/*
 * Holds the arithmetic behind the conversion rules and the text form of the time stamp. The order
 * and width of the operations decide the last digits of a result, so an algebraically equal
 * rewrite can change it.
 */
#include "meter/value_rules.h"

#include <charconv>

namespace mirnak {

double ratio_value(std::uint16_t raw) { return static_cast<double>(raw); }

double scaled_product(std::uint32_t raw, std::uint16_t ct, std::uint16_t pt, double scale)
{
    // |raw| <= 2^31 and CT * PT < 2^32: the product always fits 63 bits.
    const std::int64_t counter = static_cast<std::int32_t>(raw);
    // The 64-bit counter comes first, which makes both multiplications 64-bit. Raw 12345 with CT
    // 20 and PT 1 gives 246900, about 2469 at scale 0.01.
    const std::int64_t product = counter * ct * pt;
    return static_cast<double>(product) * scale;
}

double voltage_value(std::uint16_t raw, std::uint16_t pt)
{
    const double m = static_cast<double>(pt) * 0.1;
    // With PT 0 this is infinity, and the division below then yields 0.
    const double d = 1.0 / m;
    return static_cast<double>(raw) / d;
}

double single_quotient(std::uint16_t raw, float divisor)
{
    // Rounded to float before widening: 4998 / 100 gives about 49.9799995, not the double nearest
    // 49.98.
    const float q = static_cast<float>(raw) / divisor;
    return static_cast<double>(q);
}

std::size_t write_stamp_text(const ttime& t, char* out)
{
    const unsigned fields[] = {t.year, t.month, t.day, t.hour, t.minute, t.second};
    const char separators[] = {'-', '-', ' ', ':', ':'};
    char* at = out;
    for (std::size_t k = 0; k < 6; ++k) {
        if (k > 0)
            *at++ = separators[k - 1];
        at = std::to_chars(at, out + kStampTextMax, fields[k]).ptr;
    }
    return static_cast<std::size_t>(at - out);
}

std::string stamp_text(const ttime& t)
{
    // Not null-terminated, so the string is built from the returned length.
    char text[kStampTextMax];
    return std::string(text, write_stamp_text(t, text));
}

} // namespace mirnak
