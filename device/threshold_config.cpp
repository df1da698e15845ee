/*
 * Copies the mode and the alarm identities out of the parsed configuration into variables and maps
 * the caller owns. Both functions go through config_text, so an absent, null or wrongly typed
 * member is skipped or logged rather than treated as an error. Entries are added or overwritten
 * per signal key; keys already in the maps but not in the configuration stay.
 */
#include "device/threshold_config.h"

#include "device/config_text.h"
#include "device/log_line.h"

namespace threshold_config {

void read_mode(const Json::Value& config, std::uint32_t device_id, int& mode)
{
    const Json::Value* app = config_text::given_member(config, "appSetting");
    if (app == nullptr)
        return;
    const Json::Value* given = config_text::given_member(*app, "b_mode");
    std::string text;
    if (given == nullptr || !config_text::text_form(*given, text))
        return;
    mode = config_text::saturating_atoi(text);
    LogLine() << "InitSetting " << device_id << " b_mode_:" << mode;
}

void read_alarm_identities(const Json::Value& config, std::uint32_t data_id, AlarmTables tables)
{
    LogLine() << "here 1";
    const Json::Value* settings = config_text::given_member(config, "thresholdSetting");
    if (settings == nullptr)
        return;
    LogLine() << "here 2";
    // Anything but an object holds no signals.
    if (!settings->isObject())
        return;
    for (auto it = settings->begin(); it != settings->end(); ++it) {
        const std::string key = it.name();
        LogLine() << "here " << ConfigText{key};
        const Json::Value& signal = *it;
        if (!signal.isObject())
            continue;
        std::string text;
        // Without a usable name the signal gets no signal_names entry, yet its identity is still
        // recorded below.
        if (const Json::Value* name = config_text::given_member(signal, "SignalName"))
            if (config_text::text_form(*name, text))
                tables.signal_names[key] = text;
        std::string ids;
        for (const char* piece : {"NMAlarmID", "ID", "SignalNumber"}) {
            const Json::Value* value = config_text::given_member(signal, piece);
            if (value != nullptr && config_text::text_form(*value, text))
                ids += text;
            else
                LogLine() << data_id << " " << piece << " is missing";
            // Added for a missing piece too, so the fields keep their positions: 7, no ID and 2
            // give "7;;2;".
            ids += ";";
        }
        // operator[] inserts a zero for a key not yet in levels or values, so this log statement
        // also changes the caller's tables; removing it would leave those entries out.
        LogLine() << "mobile:" << ConfigText{key} << ":" << ConfigText{ids} << " level:" << tables.levels[key]
                  << " value:" << tables.values[key];
        tables.alarm_ids[key] = ids;
    }
}

} // namespace threshold_config
