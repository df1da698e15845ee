#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace meterhost::check {

// SHA-256 of a byte string, as 64 lower-case hex digits. Records seal their
// content with it; a record is small, so one call over the whole text does.
std::string sha256_hex(const std::string& bytes);

// The 32-byte digest itself.
std::array<std::uint8_t, 32> sha256(const std::uint8_t* data, std::size_t length);

} // namespace meterhost::check
