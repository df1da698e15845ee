#include "tools/meterhost/sinks/mqtt/mqtt_discovery.h"

#include <cstdint>

#include <json/value.h>

#include "tools/jsonfile/json_text.h"

namespace meterhost {

const char* const kMeterModel = "MirnakPX48";

namespace {

// The fields that say nothing when empty are left out, as the server expects.
void set_unless_empty(Json::Value& object, const char* key, const char* text)
{
    if (text != nullptr && text[0] != '\0')
        object[key] = text;
}

// The slave id is in the name and the identifier: the server's device has no
// field for a bus address.
Json::Value device_object(const std::string& device_id, int slave)
{
    Json::Value device(Json::objectValue);
    device["identifiers"].append(device_id);
    device["name"] = std::string(kMeterModel) + " slave " + std::to_string(slave);
    device["model"] = kMeterModel;
    return device;
}

Json::Value availability_list(const MqttTopics& topics, int slave)
{
    Json::Value list(Json::arrayValue);
    for (const std::string& topic : {topics.status(), topics.availability(slave)}) {
        Json::Value entry(Json::objectValue);
        entry["topic"] = topic;
        list.append(entry);
    }
    return list;
}

} // namespace

std::string id_part(const std::string& text)
{
    std::string out;
    bool gap = false;
    for (const char c : text) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        const bool capital = c >= 'A' && c <= 'Z';
        if (!letter && !capital) {
            gap = !out.empty();
            continue;
        }
        if (gap)
            out += '_';
        gap = false;
        out += capital ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

namespace {

// A prefix of lower-case letters and digits between single "/" maps to an
// identifier that gives it back ("_" for "/"); any other may read like
// another prefix.
bool maps_back(const std::string& prefix)
{
    for (const char c : prefix)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/'))
            return false;
    return id_part(prefix).size() == prefix.size();
}

// 32-bit FNV-1a of the exact bytes, as 8 hex digits: short, and the same on
// every run and machine.
std::string short_hash(const std::string& text)
{
    std::uint32_t h = 0x811c9dc5u;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x01000193u;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string out(8, '0');
    for (int k = 7; k >= 0; --k, h >>= 4)
        out[static_cast<std::size_t>(k)] = kHex[h & 0xf];
    return out;
}

} // namespace

std::string discovery_device_id(const MqttTopics& topics, int slave)
{
    std::string id = id_part(topics.prefix);
    if (!maps_back(topics.prefix))
        id += "_" + short_hash(topics.prefix);
    return id + "_" + std::to_string(slave);
}

std::string value_template(const std::string& key)
{
    std::string quoted;
    for (const char c : key) {
        if (c == '\\' || c == '\'')
            quoted += '\\';
        quoted += c;
    }
    // Brackets, not dots: "values" is also the name of a method of the object.
    return "{{ value_json['values']['" + quoted + "'] }}";
}

std::vector<DiscoveryMessage> discovery_messages(const std::string& discovery_prefix, const MqttTopics& topics,
                                                 int slave, const std::vector<ValueName>& values, Names keys)
{
    const std::string device_id = discovery_device_id(topics, slave);
    Json::Value config(Json::objectValue);
    config["device"] = device_object(device_id, slave);
    config["availability"] = availability_list(topics, slave);
    config["availability_mode"] = "all";
    config["state_topic"] = topics.state(slave);
    config["origin"]["name"] = "meterhost";

    std::vector<DiscoveryMessage> out;
    out.reserve(values.size());
    for (const ValueName& value : values) {
        // The value's name is snake_case and never changes once published.
        config["unique_id"] = device_id + "_" + value.name;
        config["name"] = value.meaning;
        config["value_template"] = value_template(keys == Names::english ? value.name : value.key);
        config.removeMember("unit_of_measurement");
        config.removeMember("device_class");
        config.removeMember("state_class");
        config.removeMember("suggested_display_precision");
        set_unless_empty(config, "unit_of_measurement", value.unit);
        set_unless_empty(config, "device_class", device_class_text(value.device_class));
        set_unless_empty(config, "state_class", state_class_text(value.state_class));
        // A number is shown with its decimals, not with every digit of the
        // float it was read as.
        if (value.state_class != StateClass::none)
            config["suggested_display_precision"] = value.decimals;
        out.push_back({discovery_prefix + "/sensor/" + device_id + "/" + value.name + "/config",
                       jsonfile::compact_text(config, jsonfile::Unicode::utf8)});
    }
    return out;
}

} // namespace meterhost
