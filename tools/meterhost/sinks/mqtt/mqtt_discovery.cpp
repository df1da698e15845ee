#include "tools/meterhost/sinks/mqtt/mqtt_discovery.h"

#include <cstdint>

#include <json/value.h>

#include "tools/jsonfile/json_text.h"

namespace meterhost {

const char* const kMeterModel = "MirnakPX48";
const char* const kMeterMaker = "Mirnak";
const char* const kMeterModelName = "PX48";

namespace {

// The fields that say nothing when empty are left out, as the server expects.
void set_unless_empty(Json::Value& object, const char* key, const char* text)
{
    if (text != nullptr && text[0] != '\0')
        object[key] = text;
}

// The slave id is in the name and the identifier: the server's device has no
// field for a bus address. The name also carries the gateway's identity
// (without the model's own first level), so that the meters 1 of two
// controllers or lines read apart.
Json::Value device_object(const std::string& device_id, const MqttTopics& topics, int slave)
{
    const std::string own = "mirnakpx48/";
    const std::string where =
        topics.prefix.compare(0, own.size(), own) == 0 ? topics.prefix.substr(own.size()) : topics.prefix;
    Json::Value device(Json::objectValue);
    device["identifiers"].append(device_id);
    device["name"] = std::string(kMeterModel) + " slave " + std::to_string(slave) + " at " + where;
    device["manufacturer"] = kMeterMaker;
    device["model"] = kMeterModelName;
    device["sw_version"] = MIRNAK_VERSION;
    // Reached through meterhost, which is a device of its own.
    device["via_device"] = discovery_gateway_id(topics);
    return device;
}

Json::Value origin_object()
{
    Json::Value origin(Json::objectValue);
    origin["name"] = "meterhost";
    origin["sw_version"] = MIRNAK_VERSION;
    return origin;
}

// PT and CT describe the installation: constants, shown apart from the
// measurements and kept out of the long-term statistics.
bool diagnostic(const ValueName& value)
{
    const std::string name = value.name;
    return name == "pt_ratio" || name == "ct_ratio";
}

// The device's update time is a local time without its offset; the state's
// own "time" is the same moment in ISO 8601 with it, which a timestamp needs.
bool round_time(const ValueName& value) { return std::string(value.name) == "update_time"; }

// One value's fields beyond the device's, the topics and the availability.
void describe_value(Json::Value& config, const ValueName& value, Names keys)
{
    config["name"] = value.meaning;
    for (const char* field : {"unit_of_measurement", "device_class", "state_class", "suggested_display_precision",
                              "entity_category"})
        config.removeMember(field);
    if (round_time(value)) {
        config["value_template"] = "{{ value_json['time'] }}";
        config["device_class"] = "timestamp";
        config["entity_category"] = "diagnostic";
        return;
    }
    config["value_template"] = value_template(keys == Names::english ? value.name : value.key);
    set_unless_empty(config, "unit_of_measurement", value.unit);
    set_unless_empty(config, "device_class", device_class_text(value.device_class));
    if (diagnostic(value))
        config["entity_category"] = "diagnostic";
    else
        set_unless_empty(config, "state_class", state_class_text(value.state_class));
    // A number is shown with its decimals, not with every digit of the
    // float it was read as.
    if (value.state_class != StateClass::none)
        config["suggested_display_precision"] = value.decimals;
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

// The prefix as an identifier; a hash of it where that reading lost something.
std::string prefix_id(const MqttTopics& topics)
{
    std::string id = id_part(topics.prefix);
    if (!maps_back(topics.prefix))
        id += "_" + short_hash(topics.prefix);
    return id;
}

} // namespace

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

std::string discovery_device_id(const MqttTopics& topics, int slave)
{
    return prefix_id(topics) + "_" + std::to_string(slave);
}

std::string discovery_gateway_id(const MqttTopics& topics) { return prefix_id(topics) + "_gateway"; }

DiscoveryMessage gateway_discovery(const std::string& discovery_prefix, const MqttTopics& topics)
{
    const std::string id = discovery_gateway_id(topics);
    Json::Value config(Json::objectValue);
    config["device"]["identifiers"].append(id);
    config["device"]["name"] = "meterhost at " + topics.prefix;
    config["device"]["sw_version"] = MIRNAK_VERSION;
    config["origin"] = origin_object();
    config["unique_id"] = id + "_status";
    config["name"] = "Connection to the broker";
    config["state_topic"] = topics.status();
    config["payload_on"] = "online";
    config["payload_off"] = "offline";
    config["device_class"] = "connectivity";
    config["entity_category"] = "diagnostic";
    return {discovery_prefix + "/binary_sensor/" + id + "/status/config",
            jsonfile::compact_text(config, jsonfile::Unicode::utf8)};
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

DiscoveryMessage device_discovery(const std::string& discovery_prefix, const MqttTopics& topics, int slave,
                                  const std::vector<ValueName>& values, Names keys)
{
    const std::string device_id = discovery_device_id(topics, slave);
    Json::Value config(Json::objectValue);
    config["device"] = device_object(device_id, topics, slave);
    config["origin"] = origin_object();
    // Shared by every component.
    config["availability"] = availability_list(topics, slave);
    config["availability_mode"] = "all";
    config["state_topic"] = topics.state(slave);
    Json::Value& components = config["components"];
    components = Json::Value(Json::objectValue);
    for (const ValueName& value : values) {
        Json::Value component(Json::objectValue);
        component["platform"] = "sensor";
        component["unique_id"] = device_id + "_" + value.name;
        describe_value(component, value, keys);
        components[value.name] = component;
    }
    return {discovery_prefix + "/device/" + device_id + "/config",
            jsonfile::compact_text(config, jsonfile::Unicode::utf8)};
}

std::vector<DiscoveryMessage> discovery_messages(const std::string& discovery_prefix, const MqttTopics& topics,
                                                 int slave, const std::vector<ValueName>& values, Names keys)
{
    const std::string device_id = discovery_device_id(topics, slave);
    Json::Value config(Json::objectValue);
    config["device"] = device_object(device_id, topics, slave);
    config["availability"] = availability_list(topics, slave);
    config["availability_mode"] = "all";
    config["state_topic"] = topics.state(slave);
    config["origin"] = origin_object();

    std::vector<DiscoveryMessage> out;
    out.reserve(values.size());
    for (const ValueName& value : values) {
        // The value's name is snake_case and never changes once published.
        config["unique_id"] = device_id + "_" + value.name;
        describe_value(config, value, keys);
        out.push_back({discovery_prefix + "/sensor/" + device_id + "/" + value.name + "/config",
                       jsonfile::compact_text(config, jsonfile::Unicode::utf8)});
    }
    return out;
}

} // namespace meterhost
