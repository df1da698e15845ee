/*
 * Answers questions about the value catalogue and renders its parts as text. Both lookups walk
 * kValueCatalogue from the front and return a pointer into that table, so the first match wins and
 * callers must be ready for nullptr. The remaining functions format a reading, turn the two class
 * enums into words and print the whole table.
 */
#include "tools/meterhost/round/value_names.h"

namespace meterhost {

using D = DeviceClass;
using S = StateClass;

const ValueName* value_names_begin() { return kValueCatalogue; }
const ValueName* value_names_end() { return kValueCatalogue + kValueCount; }
std::size_t value_name_count() { return kValueCount; }

const ValueName* value_by_key(const std::string& key)
{
    for (const ValueName& v : kValueCatalogue)
        if (key == v.key)
            return &v;
    return nullptr;
}

const ValueName* value_by_name(const std::string& name)
{
    for (const ValueName& v : kValueCatalogue)
        if (name == v.name)
            return &v;
    return nullptr;
}

std::string value_text(const ValueName& value, const Json::Value& given)
{
    if (given.isString())
        return given.asString();
    if (!given.isNumeric())
        return std::string();
    char text[64];
    // The value's own decimals set the precision: 230.1 with two decimals gives "230.10". A longer
    // result is cut to 63 characters rather than overrunning the buffer.
    std::snprintf(text, sizeof text, "%.*f", value.decimals, given.asDouble());
    return text;
}

const char* device_class_text(DeviceClass c)
{
    switch (c) {
    case D::none: return nullptr;
    case D::voltage: return "voltage";
    case D::current: return "current";
    case D::power: return "power";
    case D::reactive_power: return "reactive_power";
    case D::apparent_power: return "apparent_power";
    case D::energy: return "energy";
    case D::reactive_energy: return "reactive_energy";
    case D::power_factor: return "power_factor";
    case D::frequency: return "frequency";
    }
    return nullptr;
}

const char* state_class_text(StateClass c)
{
    switch (c) {
    case S::none: return nullptr;
    case S::measurement: return "measurement";
    case S::total: return "total";
    case S::total_increasing: return "total_increasing";
    }
    return nullptr;
}

bool print_value_list(std::FILE* to)
{
    for (const ValueName& v : kValueCatalogue)
        std::fprintf(to, "%s\t%s\t%s\t%s\n", v.key, v.name, v.unit, v.meaning);
    // Flushing first brings out write errors still hidden in the buffer; ferror then also reports
    // one from an earlier fprintf.
    return std::fflush(to) == 0 && std::ferror(to) == 0;
}

} // namespace meterhost
