/*
 * Accepts a topic prefix only without wildcards or a slash at either end.
 */
#include "tools/meterhost/mqtt_topics.h"

namespace meterhost {

bool valid_topic_prefix(const std::string& text)
{
    return !text.empty() && text.size() <= 200 && text.find_first_of("+#") == std::string::npos &&
           text.front() != '/' && text.back() != '/';
}

} // namespace meterhost
