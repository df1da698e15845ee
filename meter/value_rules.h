#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/ttime.h"

// How raw register words become engineering values. The rules reproduce the
// meter's arithmetic exactly, rounding steps included, because hosts compare
// and store the values as delivered.
namespace mirnak {

// A transformer ratio register as it stands.
double ratio_value(std::uint16_t raw);

// An energy or power counter (two words, high first, read as signed) times CT
// and PT, formed as a 64-bit integer so that large installations never wrap,
// then scaled with one double multiplication.
double scaled_product(std::uint32_t raw, std::uint16_t ct, std::uint16_t pt, double scale);

// A voltage (and, by the meter's convention, a current) scaled by PT alone:
// raw / (1 / (PT * 0.1)), in that order of double operations.
double voltage_value(std::uint16_t raw, std::uint16_t pt);

// Frequency and power factor: a single-precision quotient, widened.
double single_quotient(std::uint16_t raw, float divisor);

// The round's time as "Y-M-D h:m:s", plain decimals without padding, the
// same in every locale. write_stamp_text writes it into `out`, which has room
// for the longest one, and returns its length.
constexpr std::size_t kStampTextMax = sizeof "65535-255-255 255:255:255" - 1;
std::size_t write_stamp_text(const ttime& t, char* out);
std::string stamp_text(const ttime& t);

} // namespace mirnak
