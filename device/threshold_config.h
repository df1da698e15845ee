#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <json/value.h>

// The threshold part of a device configuration: the mode, and in mode 3 the
// alarm identity and name of every signal. Read once when the host hands the
// configuration over, with the log lines the host's operators know.
namespace threshold_config {

// "appSetting"."b_mode" read as atoi reads its text form, saturated; `mode`
// stays as it is when the member is not given or has no text form. Logs
// "InitSetting <device id> b_mode_:<mode>" when it is read.
void read_mode(const Json::Value& config, std::uint32_t device_id, int& mode);

// Where the alarm identities go, and the host's threshold tables, which gain
// an entry for every signal with an identity.
struct AlarmTables {
    std::map<std::string, std::string>& alarm_ids;
    std::map<std::string, std::string>& signal_names;
    std::map<std::string, int>& levels;
    std::map<std::string, float>& values;
};

// Every object member of "thresholdSetting": its "SignalName", and its
// identity "<NMAlarmID>;<ID>;<SignalNumber>;" with a line for each missing part.
void read_alarm_identities(const Json::Value& config, std::uint32_t data_id, AlarmTables tables);

} // namespace threshold_config
