#include "tools/meterhost/sinks/mqtt/mqtt_sink.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "tools/meterhost/cli/note.h"
#include "tools/meterhost/round/value_names.h"

namespace meterhost {

// The password is read here, once, and handed to the gateway, which wipes it.
MqttSink::MqttSink(const MqttOptions& options, const std::vector<int>& slaves, Names names)
{
    std::string password;
    std::string error;
    std::vector<std::string> notes;
    const bool read = read_mqtt_password(options, password, error, notes);
    for (const std::string& n : notes)
        note(n);
    if (!read)
        throw std::runtime_error(error);
    gateway_ = std::make_unique<MqttGateway>(options, std::move(password), slaves,
                                             std::vector<ValueName>(value_names_begin(), value_names_end()),
                                             names == Names::english ? StateKeys::english : StateKeys::device);
    if (!gateway_->start(error))
        throw std::runtime_error(error);
}

bool MqttSink::take(const RoundRecord& record)
{
    if (record.source == Source::cache)
        gateway_->publish_cached_state(record.slave, record.line());
    else if (record.completed())
        gateway_->publish_state(record.slave, record.line());
    else
        gateway_->publish_unavailable(record.slave);
    return true;
}

// The exit status stays about the meters.
void MqttSink::close()
{
    if (!gateway_->stop(std::chrono::seconds(5)))
        note(gateway_->undelivered_note());
    std::fprintf(stderr, "summary: %s\n", mqtt_summary(gateway_->counters()).c_str());
}

} // namespace meterhost
