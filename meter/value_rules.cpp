#include "meter/value_rules.h"

#include <sstream>

namespace mirnak {

double ratio_value(std::uint16_t raw) { return static_cast<double>(raw); }

double scaled_product(std::uint32_t raw, std::uint16_t ct, std::uint16_t pt, double scale)
{
    const std::uint32_t product = raw * ct * pt;
    return static_cast<double>(static_cast<std::int32_t>(product)) * scale;
}

double voltage_value(std::uint16_t raw, std::uint16_t pt)
{
    const double m = static_cast<double>(pt) * 0.1;
    const double d = 1.0 / m;
    return static_cast<double>(raw) / d;
}

double single_quotient(std::uint16_t raw, float divisor)
{
    const float q = static_cast<float>(raw) / divisor;
    return static_cast<double>(q);
}

std::string stamp_text(const ttime& t)
{
    std::ostringstream text;
    text << static_cast<unsigned>(t.year) << "-" << static_cast<unsigned>(t.month) << "-"
         << static_cast<unsigned>(t.day) << " " << static_cast<unsigned>(t.hour) << ":"
         << static_cast<unsigned>(t.minute) << ":" << static_cast<unsigned>(t.second);
    return text.str();
}

} // namespace mirnak
