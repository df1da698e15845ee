#pragma once

namespace meterhost {

// How a record keys the values: the device's own keys or the English names
// of the value catalogue. Records on standard output and the states on the
// broker are keyed the same way.
enum class Names { keys, english };

} // namespace meterhost
