#pragma once

#include <cstddef>

// A finite double as JsonCpp's writer writes a real: its 17 significant
// digits as printf's "%.17g" gives them in the "C" locale, then ".0" when that
// text has neither '.' nor 'e'. The same in every locale.
namespace mirnak {

// The longest such text: sign, 17 digits, point, exponent.
constexpr std::size_t kRealTextMax = sizeof "-1.2345678901234567e-308" - 1;

// Writes the text of `value` (finite) to `out`, which has room for
// kRealTextMax characters, and returns its length.
std::size_t write_real_text(double value, char* out);

} // namespace mirnak
