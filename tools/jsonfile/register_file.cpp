#include "tools/jsonfile/register_file.h"

#include "tools/jsonfile/json_file.h"

namespace jsonfile {

namespace {

// A decimal address without sign, spaces or leading "+": what a person writes.
bool parse_address(const std::string& key, unsigned& address)
{
    if (key.empty() || key.size() > 5)
        return false;
    unsigned value = 0;
    for (char c : key) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535)
        return false;
    address = value;
    return true;
}

// A value as it would be written back, on one line.
std::string text_of(const Json::Value& value)
{
    std::string s = value.toStyledString();
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s.find('\n') == std::string::npos ? s : std::string(value.isObject() ? "{...}" : "[...]");
}

} // namespace

sim::RegisterBank load_register_file(const std::string& path)
{
    const std::string text = read_text_file(path);
    const Json::Value root = parse_json(path, text);
    if (!root.isObject())
        throw FileError(where(path, text, root) +
                        ": expected one JSON object from register address to value, like {\"141\": 1}");
    sim::RegisterBank bank;
    for (auto it = root.begin(); it != root.end(); ++it) {
        const std::string key = it.name();
        const Json::Value& value = *it;
        unsigned address = 0;
        if (!parse_address(key, address))
            throw FileError(where(path, text, value) + ": register address \"" + key +
                            "\" is not a decimal number from 0 to 65535");
        const bool whole = value.type() == Json::intValue || value.type() == Json::uintValue;
        if (!whole || value.asLargestInt() < 0 || value.asLargestInt() > 65535)
            throw FileError(where(path, text, value) + ": register " + key + ": value " + text_of(value) +
                            " is not a 16-bit value (a whole number from 0 to 65535)");
        bank.set(address, static_cast<std::uint16_t>(value.asUInt()));
    }
    return bank;
}

} // namespace jsonfile
