#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace modbus {

// A write as the tools show it and --write takes it: the first register,
// "=", then the values from it on, "40=1234" or "40=1,2,3".
std::string write_text(int address, const std::uint16_t* values, std::size_t count);

} // namespace modbus
