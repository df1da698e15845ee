#pragma once

#include <string>

#include "tools/meterhost/round/value_keys.h"

namespace meterhost {

// The "values" of a record out of the device's 801 text without building an
// object: under the device's keys the text is the values as they stand;
// under English names each key is swapped for its name and the pairs put in
// the names' order, the value texts kept byte for byte. False (and `out` as
// it was) for a text this cannot take apart: not one flat object of
// catalogued keys in the device's escaping. The caller then goes the long
// way, through the parsed object.
bool splice_values(const std::string& device_text, Names names, std::string& out);

} // namespace meterhost
