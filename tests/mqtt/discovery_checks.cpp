/*
 * Builds the topic lists a test waits for, and checks received discovery payloads field by field
 * with gtest expectations. A payload goes through parsed() first; entities_of() then flattens a
 * device-based config into one object per value, the form expect_config() reads. expect_config()
 * compares such an object with the value table and, for the names in kLiterals, also with fields
 * written out by hand. Most checks are non-fatal, so helpers still return a result after a
 * failure.
 */
#include "tests/mqtt/discovery_checks.h"

#include <algorithm>
#include <regex>

#include <gtest/gtest.h>

#include "tools/jsonfile/json_text.h"

namespace mqtt_test {

using meterhost::ValueName;

Json::Value parsed(const std::string& text)
{
    Json::Value v;
    std::string errors;
    bool too_deep = false;
    // EXPECT, not ASSERT: gtest's fatal checks need a void function. After a failure the caller
    // still gets v and goes on.
    EXPECT_TRUE(jsonfile::parse_strict_text(text, 10, v, errors, too_deep)) << text << ": " << errors;
    return v;
}

const std::vector<ValueName>& all_values()
{
    // Filled on the first call and kept for the whole run, so references into it stay valid.
    static const std::vector<ValueName> values(meterhost::value_names_begin(), meterhost::value_names_end());
    return values;
}

std::vector<std::string> config_topics(const std::string& prefix, const std::vector<std::string>& devices)
{
    std::vector<std::string> out;
    // One topic per device and value: all of the first device's, then the next one's. Prefix "ha",
    // device "d1" and value "ct_ratio" give "ha/sensor/d1/ct_ratio/config".
    for (const std::string& device : devices)
        for (const ValueName& value : all_values())
            out.push_back(prefix + "/sensor/" + device + "/" + value.name + "/config");
    return out;
}

std::vector<std::string> device_topics(const std::string& prefix, const std::vector<std::string>& devices)
{
    std::vector<std::string> out;
    for (const std::string& device : devices)
        out.push_back(prefix + "/device/" + device + "/config");
    return out;
}

std::map<std::string, Json::Value> entities_of(const Json::Value& device_config)
{
    std::map<std::string, Json::Value> out;
    const Json::Value& components = device_config["components"];
    EXPECT_TRUE(components.isObject());
    for (const std::string& name : components.getMemberNames()) {
        // A copy, so the caller's config keeps its "platform" and gains no shared fields.
        Json::Value entity = components[name];
        EXPECT_EQ(entity["platform"], "sensor") << name;
        entity.removeMember("platform");
        for (const std::string& shared : device_config.getMemberNames())
            if (shared != "components") {
                // Checked before the assignment below, which would overwrite a component's own
                // field and hide the clash.
                EXPECT_FALSE(entity.isMember(shared)) << name << " sets the shared " << shared;
                entity[shared] = device_config[shared];
            }
        out[name] = entity;
    }
    return out;
}

std::size_t count_on(const std::vector<Received>& messages, const std::string& topic)
{
    // Repeats count one by one, whatever their payload, so a test can tell a topic sent twice from
    // one sent once.
    return static_cast<std::size_t>(
        std::count_if(messages.begin(), messages.end(), [&](const Received& m) { return m.topic == topic; }));
}

bool has_all(const std::vector<Received>& messages, const std::vector<std::string>& topics)
{
    // Order and repeats don't matter, and an empty topic list holds at once.
    return std::all_of(topics.begin(), topics.end(),
                       [&](const std::string& t) { return Subscriber::last_on(messages, t) != nullptr; });
}

std::string template_key(const std::string& value_template)
{
    // The whole text must match, spaces and quotes included: "{{ value_json['values']['ct_ratio']
    // }}" gives ct_ratio.
    static const std::regex form(R"(\{\{ value_json\['values'\]\['(.*)'\] \}\})");
    std::smatch m;
    EXPECT_TRUE(std::regex_match(value_template, m, form)) << value_template;
    // A failed match leaves m empty, so the size is tested before the group is read.
    return m.size() > 1 ? m[1].str() : "";
}

namespace {

// Values whose discovery fields are written out here rather than read from
// the table the gateway publishes from, so that a wrong entry there fails.
// "" and -1: the field is left out.
struct Literal {
    const char* name;
    const char* unit;
    const char* device_class;
    const char* state_class;
    int precision;
    const char* entity_category;
};
const Literal kLiterals[] = {
    {"voltage_phase_a", "V", "voltage", "measurement", 1, ""},
    {"combined_active_energy_total", "kWh", "energy", "total", 2, ""},
    {"combined_reactive_energy_valley", "kvarh", "reactive_energy", "total", 2, ""},
    {"reverse_reactive_energy_valley", "kvarh", "reactive_energy", "total_increasing", 2, ""},
    {"forward_active_energy_total", "kWh", "energy", "total_increasing", 2, ""},
    {"power_factor_total", "", "power_factor", "measurement", 3, ""},
    // Constants of the installation: no long-term statistics.
    {"pt_ratio", "", "", "", 0, "diagnostic"},
    {"ct_ratio", "", "", "", 0, "diagnostic"},
    // The round's time, from the state's ISO time with its offset.
    {"update_time", "", "timestamp", "", -1, "diagnostic"},
};

const Literal* literal_of(const std::string& name)
{
    // Null is the normal answer for a value that has no row here; expect_config() then relies on
    // the table alone.
    for (const Literal& l : kLiterals)
        if (name == l.name)
            return &l;
    return nullptr;
}

void expect_literal(const Json::Value& c, const Literal& l)
{
    SCOPED_TRACE(std::string("written out: ") + l.name);
    for (const auto& field : {std::make_pair("unit_of_measurement", l.unit),
                              std::make_pair("device_class", l.device_class),
                              std::make_pair("state_class", l.state_class),
                              std::make_pair("entity_category", l.entity_category)}) {
        // Presence is checked apart from the text, since the default "" below would make a missing
        // field look the same as an empty one.
        EXPECT_EQ(c.isMember(field.first), field.second[0] != '\0') << field.first;
        EXPECT_EQ(c.get(field.first, "").asString(), field.second) << field.first;
    }
    EXPECT_EQ(c.get("suggested_display_precision", -1), l.precision);
}

} // namespace

void expect_config(const Json::Value& c, const ValueName& value, const DiscoveredMeter& meter)
{
    // A row whose name has left the table would never be picked by literal_of(), and its checks
    // would silently stop running.
    for (const Literal& l : kLiterals)
        EXPECT_NE(meterhost::value_by_name(l.name), nullptr) << l.name << " is not in the table";
    const Literal* literal = literal_of(value.name);
    if (literal != nullptr)
        expect_literal(c, *literal);
    // Only kLiterals says which values are diagnostic. A value announced with an entity_category
    // therefore needs a row there, or the next check fails.
    const bool diagnostic = literal != nullptr && literal->entity_category[0] != '\0';
    EXPECT_EQ(c.isMember("entity_category"), diagnostic);
    // Numbers are shown with the value's decimals, not every digit of a float.
    if (value.state_class != meterhost::StateClass::none) {
        EXPECT_EQ(c.get("suggested_display_precision", -1), value.decimals);
    } else {
        EXPECT_FALSE(c.isMember("suggested_display_precision"));
    }
    const std::string topic = meter.prefix + "/" + std::to_string(meter.slave);
    EXPECT_EQ(c["unique_id"], meter.device + "_" + value.name);
    EXPECT_EQ(c["name"], value.meaning);
    EXPECT_EQ(c["state_topic"], topic + "/state");
    EXPECT_EQ(c.get("unit_of_measurement", "").asString(), value.unit);
    // Diagnostic values skip the table's classes because their config may differ from it: pt_ratio
    // must show precision 0, which the check above allows only with a state class in the table,
    // yet its row wants no state_class in the config. expect_literal() has already checked both
    // fields.
    if (!diagnostic) {
        const char* device_class = meterhost::device_class_text(value.device_class);
        EXPECT_EQ(c.get("device_class", "").asString(), device_class != nullptr ? device_class : "");
        const char* state_class = meterhost::state_class_text(value.state_class);
        EXPECT_EQ(c.get("state_class", "").asString(), state_class != nullptr ? state_class : "");
    }
    // Fatal, unlike the other checks: it leaves this function before the two entries are indexed.
    ASSERT_EQ(c["availability"].size(), 2u);
    EXPECT_EQ(c["availability"][0]["topic"], meter.prefix + "/status");
    EXPECT_EQ(c["availability"][1]["topic"], topic + "/availability");
    EXPECT_EQ(c["device"]["identifiers"][0], meter.device);
    EXPECT_EQ(c["device"]["name"], "MirnakPX48 slave " + std::to_string(meter.slave) + " at " + meter.prefix);
    EXPECT_EQ(c["device"]["manufacturer"], "Mirnak");
    EXPECT_EQ(c["device"]["model"], "PX48");
    EXPECT_FALSE(c["device"]["sw_version"].asString().empty());
    // Only the part after the last underscore is replaced: "site_a_7" becomes "site_a_gateway".
    EXPECT_EQ(c["device"]["via_device"], meter.device.substr(0, meter.device.rfind('_')) + "_gateway");
    EXPECT_EQ(c["origin"]["name"], "meterhost");
    EXPECT_EQ(c["origin"]["sw_version"], c["device"]["sw_version"]);
}

Json::Value template_value(const std::string& value_template, const Json::Value& state)
{
    // This form has to be caught first, as template_key() would report it as a failure. In the
    // other form, a key the state lacks gives a null value.
    if (value_template == "{{ value_json['time'] }}")
        return state["time"];
    return state["values"][template_key(value_template)];
}

} // namespace mqtt_test
