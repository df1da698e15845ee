#pragma once

#include <string>

namespace meterhost {

// A topic or prefix that may be published to: UTF-8 the broker takes, no
// wildcards (+, #), no leading "$" (the broker's own topics, which it does not
// pass on), no empty level, at most 200 bytes.
bool valid_topic_prefix(const std::string& text);

} // namespace meterhost
