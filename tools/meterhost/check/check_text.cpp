/*
 * Supplies the wording the checks share, from result words and value names to formatted numbers,
 * and reduces a list of results to one verdict. Keys are looked up in the table of value names,
 * with the key itself standing in for an unknown one.
 */
#include <cctype>
#include <cstdio>

#include "tools/meterhost/check/checks.h"
#include "tools/meterhost/round/value_names.h"

namespace meterhost::check {

const char* result_word(Result result)
{
    switch (result) {
    case Result::pass: return "pass";
    case Result::warn: return "warn";
    case Result::fail: return "fail";
    }
    return "?";
}

Result verdict(const std::vector<CheckResult>& checks)
{
    Result worst = Result::pass;
    // Relies on the order pass < warn < fail: one fail outweighs all warnings, and an empty list
    // gives pass.
    for (const CheckResult& c : checks)
        worst = std::max(worst, c.result);
    return worst;
}

std::string meaning_of(const char* key)
{
    const ValueName* v = value_by_key(key);
    if (v == nullptr)
        return key;
    std::string text = v->meaning;
    // Mid-sentence, unless it starts with an abbreviation.
    if (text.size() > 1 && std::islower(static_cast<unsigned char>(text[1])))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string name_of(const char* key)
{
    const ValueName* v = value_by_key(key);
    return v != nullptr ? v->name : key;
}

const char* unit_of(const char* key)
{
    const ValueName* v = value_by_key(key);
    return v != nullptr ? v->unit : "";
}

std::string phase_list(const std::vector<std::size_t>& phases)
{
    // Each index must be below kPhases; 0 and 2 give "A, C".
    std::string out;
    for (std::size_t p : phases)
        out += (out.empty() ? "" : ", ") + std::string(kPhaseNames[p]);
    return out;
}

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string fit_summary(std::string text)
{
    // The dots count towards the width: at 49 columns a longer text keeps its first 46 characters.
    if (text.size() > kSummaryWidth)
        text = text.substr(0, kSummaryWidth - 3) + "...";
    return text;
}

} // namespace meterhost::check
