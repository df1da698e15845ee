#include "tools/jsonfile/register_file.h"

#include <map>

#include "tools/jsonfile/json_file.h"

namespace jsonfile {

namespace {

// The address a key's digits stand for, whatever zeros lead them: a key
// without sign, spaces or "+", at most 65535.
bool address_of(const std::string& key, unsigned& address)
{
    if (key.empty())
        return false;
    unsigned value = 0;
    for (char c : key) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535)
            return false;
    }
    address = value;
    return true;
}

// The address as a person writes it: no leading zero.
bool canonical(const std::string& key) { return key.size() == 1 || key[0] != '0'; }

// Two keys that name one register ("0141" and "141") are refused, naming
// both in the file's order, at the later one: neither value may win
// silently.
void refuse_second_spellings(const std::string& path, const std::string& text, const Json::Value& root)
{
    std::map<unsigned, Json::Value::const_iterator> seen;
    for (auto it = root.begin(); it != root.end(); ++it) {
        unsigned address = 0;
        if (!address_of(it.name(), address))
            continue;
        const auto [first, fresh] = seen.emplace(address, it);
        if (fresh)
            continue;
        auto earlier = first->second;
        auto later = it;
        if (later->getOffsetStart() < earlier->getOffsetStart())
            std::swap(earlier, later);
        throw FileError(where(path, text, *later) + ": register " + std::to_string(address) +
                        " is listed twice, as \"" + earlier.name() + "\" and as \"" + later.name() + "\"");
    }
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
    refuse_second_spellings(path, text, root);
    sim::RegisterBank bank;
    for (auto it = root.begin(); it != root.end(); ++it) {
        const std::string key = it.name();
        const Json::Value& value = *it;
        unsigned address = 0;
        if (!address_of(key, address))
            throw FileError(where(path, text, value) + ": register address \"" + key +
                            "\" is not a decimal number from 0 to 65535");
        if (!canonical(key))
            throw FileError(where(path, text, value) + ": register address \"" + key +
                            "\" is not a decimal number from 0 to 65535 as written without leading zeros (" +
                            std::to_string(address) + ")");
        const bool whole = value.type() == Json::intValue || value.type() == Json::uintValue;
        if (!whole || value.asLargestInt() < 0 || value.asLargestInt() > 65535)
            throw FileError(where(path, text, value) + ": register " + key + ": value " + text_of(value) +
                            " is not a 16-bit value (a whole number from 0 to 65535)");
        bank.set(address, static_cast<std::uint16_t>(value.asUInt()));
    }
    return bank;
}

} // namespace jsonfile
