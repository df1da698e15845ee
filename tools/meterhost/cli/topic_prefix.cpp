/*
 * Tests a topic prefix, emptiness first so that front() and back() have a character, and length
 * before the cast to int for mosquitto's check.
 */
#include "tools/meterhost/cli/topic_prefix.h"

#include <mosquitto.h>

namespace meterhost {

bool valid_topic_prefix(const std::string& text)
{
    return !text.empty() && text.size() <= 200 && text.front() != '$' &&
           text.find_first_of("+#") == std::string::npos && text.find("//") == std::string::npos &&
           text.front() != '/' && text.back() != '/' &&
           mosquitto_validate_utf8(text.data(), static_cast<int>(text.size())) == MOSQ_ERR_SUCCESS;
}

} // namespace meterhost
