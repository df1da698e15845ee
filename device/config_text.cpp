/*
 * Turns loosely typed configuration members into usable values: a caller looks a member up, takes
 * its text form, then may parse that text as a number, with no state shared between the steps.
 */
#include "device/config_text.h"

#include <cctype>
#include <climits>
#include <cstring>

namespace config_text {

const Json::Value* given_member(const Json::Value& object, const char* key)
{
    if (!object.isObject())
        return nullptr;
    // find accepts only an object or null, so the type test above has to come first.
    const Json::Value* member = object.find(key, key + std::strlen(key));
    if (member == nullptr || member->isNull())
        return nullptr;
    return member;
}

bool text_form(const Json::Value& value, std::string& out)
{
    if (value.isNull() || value.isArray() || value.isObject())
        return false;
    out = value.asString();
    return true;
}

int saturating_atoi(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate towards the sign's side so INT_MIN is reachable.
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        const int digit = text[i] - '0';
        value = value * 10 + (negative ? -digit : digit);
        // Tested after each digit, so value stays within about ten times the int range and cannot
        // overflow: 2147483648 returns INT_MAX at its tenth digit.
        if (value > INT_MAX)
            return INT_MAX;
        if (value < INT_MIN)
            return INT_MIN;
    }
    return static_cast<int>(value);
}

} // namespace config_text
