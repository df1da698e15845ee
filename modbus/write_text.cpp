/*
 * Formats a register write as text, with decimal values joined by commas; a count of 0 leaves just
 * "40=".
 */
#include "modbus/write_text.h"

namespace modbus {

std::string write_text(int address, const std::uint16_t* values, std::size_t count)
{
    std::string text = std::to_string(address) + "=";
    for (std::size_t k = 0; k < count; ++k)
        text += (k > 0 ? "," : "") + std::to_string(values[k]);
    return text;
}

} // namespace modbus
