/*
 * Turns the counts into one line of text and copies the running atomics into a plain struct for
 * it.
 */
#include "tools/meterhost/sinks/mqtt/mqtt_counters.h"

namespace meterhost {

std::string mqtt_summary(const MqttCounters& c)
{
    return "mqtt: " + std::to_string(c.published) + " published, " + std::to_string(c.dropped) + " dropped, " +
           std::to_string(c.reconnects) + " reconnects" +
           (c.writes ? ", " + std::to_string(c.refused) + " writes refused" : std::string());
}

MqttCounters MqttTally::snapshot() const
{
    MqttCounters c;
    // Each load stands alone, so the counts may differ by a moment. writes stays false here.
    c.published = published_.load(std::memory_order_relaxed);
    c.dropped = dropped_.load(std::memory_order_relaxed);
    c.reconnects = reconnects_.load(std::memory_order_relaxed);
    c.refused = refused_.load(std::memory_order_relaxed);
    return c;
}

} // namespace meterhost
