#include "meter/values_text.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include <json/value.h>

#include "meter/json_text.h"
#include "meter/real_text.h"
#include "meter/signal_table.h"
#include "meter/signal_values.h"
#include "meter/value_rules.h"

namespace mirnak {

namespace {

// The object's members in the writer's order (JsonCpp's, not the order of
// writing), each with the text before its value: '{' or ',', the quoted key
// as the writer escapes it, and ':'.
struct KeyTexts {
    std::size_t signal[kSignalCount];
    std::string before[kSignalCount];
    // No text of any image is longer.
    std::size_t longest = 0;

    KeyTexts()
    {
        Json::Value object(Json::objectValue);
        for (const Signal& s : kSignals)
            object[s.key] = 0.0;
        std::size_t at = 0;
        for (auto it = object.begin(); it != object.end(); ++it, ++at) {
            const std::string name = it.name();
            std::string quoted = json_text::compact(Json::Value(name));
            quoted.pop_back(); // the writer's line feed
            before[at] = (at == 0 ? "{" : ",") + quoted + ":";
            for (std::size_t k = 0; k < kSignalCount; ++k)
                if (name == kSignals[k].key)
                    signal[at] = k;
            longest += before[at].size() + (kSignals[signal[at]].rule == Rule::text ? kStampTextMax + 2 : kRealTextMax);
        }
        longest += sizeof "}\n" - 1;
    }
};

const KeyTexts& key_texts()
{
    static const KeyTexts texts;
    return texts;
}

char* put(char* at, const std::string& text)
{
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

// A real as Json::FastWriter writes it.
char* put_real(char* at, double value)
{
    if (std::isfinite(value))
        return at + write_real_text(value, at);
    // No rule gives one; the writer's own text keeps the output exact anyway.
    std::string text = json_text::compact(Json::Value(value));
    text.pop_back();
    return put(at, text);
}

// The update time. Its text is digits, '-', ' ' and ':' only, which the
// writer quotes without escaping anything.
char* put_stamp(char* at, const unsigned char* image)
{
    *at++ = '"';
    at += write_stamp_text(image_stamp(image), at);
    *at++ = '"';
    return at;
}

} // namespace

void write_values_text(const unsigned char* image, std::string& out)
{
    const KeyTexts& keys = key_texts();
    out.resize(keys.longest);
    char* const first = &out[0];
    char* at = first;
    for (std::size_t k = 0; k < kSignalCount; ++k) {
        at = put(at, keys.before[k]);
        const Signal& signal = kSignals[keys.signal[k]];
        at = signal.rule == Rule::text ? put_stamp(at, image) : put_real(at, real_value(signal, image));
    }
    *at++ = '}';
    *at++ = '\n';
    out.resize(static_cast<std::size_t>(at - first));
}

} // namespace mirnak
