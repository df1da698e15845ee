#include "tools/meterhost/round/record_line.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include <json/value.h>

#include "tools/jsonfile/json_text.h"
#include "tools/meterhost/round/value_catalogue.h"

namespace meterhost {

namespace {

// The text without the line feed the device may end it with.
std::size_t text_length(const std::string& text)
{
    std::size_t n = text.size();
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r'))
        --n;
    return n;
}

// Each catalogued key as the device writes it (quoted, beyond ASCII as
// \uXXXX), and the catalogue's values in the order of their English names,
// the order a JSON object keyed by them is written in.
struct KeyTexts {
    std::array<std::string, kValueCount> quoted;
    std::array<std::size_t, kValueCount> by_name;
    // In the order of the keys' bytes, the order the device writes them in.
    std::array<std::size_t, kValueCount> by_key;

    KeyTexts()
    {
        for (std::size_t i = 0; i < kValueCount; ++i) {
            quoted[i] = jsonfile::compact_text(Json::Value(kValueCatalogue[i].key), jsonfile::Unicode::escaped);
            by_name[i] = i;
            by_key[i] = i;
        }
        std::sort(by_key.begin(), by_key.end(), [](std::size_t a, std::size_t b) {
            return std::strcmp(kValueCatalogue[a].key, kValueCatalogue[b].key) < 0;
        });
        std::sort(by_name.begin(), by_name.end(), [](std::size_t a, std::size_t b) {
            return std::strcmp(kValueCatalogue[a].name, kValueCatalogue[b].name) < 0;
        });
    }

    bool is(std::size_t i, const char* key, std::size_t length) const
    {
        return quoted[i].size() == length && std::memcmp(quoted[i].data(), key, length) == 0;
    }

    // The catalogue's index of the quoted key at `key`, kValueCount for
    // none; the `position`-th key in the device's order is tried first.
    std::size_t index_of(const char* key, std::size_t length, std::size_t position) const
    {
        if (position < kValueCount && is(by_key[position], key, length))
            return by_key[position];
        for (std::size_t i = 0; i < kValueCount; ++i)
            if (is(i, key, length))
                return i;
        return kValueCount;
    }
};

const KeyTexts& key_texts()
{
    static const KeyTexts texts;
    return texts;
}

// Past the quoted string that starts at `at`; 0 when it does not end. A
// quote ends it unless an odd number of backslashes stands before it.
std::size_t past_string(const std::string& text, std::size_t at, std::size_t end)
{
    const char* const begin = text.data();
    const char* from = begin + at + 1;
    while (const void* found = std::memchr(from, '"', static_cast<std::size_t>(begin + end - from))) {
        const char* quote = static_cast<const char*>(found);
        const char* b = quote;
        while (b > from && b[-1] == '\\')
            --b;
        if ((quote - b) % 2 == 0)
            return static_cast<std::size_t>(quote - begin) + 1;
        from = quote + 1;
    }
    return 0;
}

// Past a number, true, false or null: letters, digits, signs and points.
bool scalar_char(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
           c == '+';
}

std::size_t past_scalar(const std::string& text, std::size_t at, std::size_t end)
{
    const char* p = text.data() + at;
    const char* const stop = text.data() + end;
    while (p < stop && scalar_char(*p))
        ++p;
    const std::size_t past = static_cast<std::size_t>(p - text.data());
    return past > at ? past : 0;
}

struct Span {
    std::size_t at = 0;
    std::size_t length = 0;
};

// Walks one flat object of quoted keys and scalar values, calling
// `pair(key, key_length, value_at, value_length)` for each; false for
// anything else, or when `pair` refuses one.
template <typename Pair>
bool walk_pairs(const std::string& text, std::size_t end, Pair pair)
{
    std::size_t k = 1;
    while (k < end && text[k] == '"') {
        const std::size_t key_end = past_string(text, k, end);
        if (key_end == 0 || key_end >= end || text[key_end] != ':')
            return false;
        const std::size_t value = key_end + 1;
        const std::size_t value_end = value < end && text[value] == '"' ? past_string(text, value, end)
                                                                       : past_scalar(text, value, end);
        if (value_end == 0 || value_end >= end || !pair(k, key_end - k, value, value_end - value))
            return false;
        if (text[value_end] == '}')
            return value_end + 1 == end;
        if (text[value_end] != ',')
            return false;
        k = value_end + 1;
    }
    return false;
}

// The value text of each catalogued key in `text`; false unless every key
// is catalogued, each once, and all of them are there.
bool value_spans(const std::string& text, std::size_t end, std::array<Span, kValueCount>& spans)
{
    const KeyTexts& keys = key_texts();
    std::array<bool, kValueCount> seen{};
    std::size_t count = 0;
    const bool flat = walk_pairs(text, end, [&](std::size_t key, std::size_t length, std::size_t at, std::size_t n) {
        const std::size_t index = keys.index_of(text.data() + key, length, count);
        if (index == kValueCount || seen[index])
            return false;
        seen[index] = true;
        spans[index] = {at, n};
        return ++count <= kValueCount;
    });
    return flat && count == kValueCount;
}

} // namespace

bool splice_values(const std::string& device_text, Names names, std::string& out)
{
    const std::size_t end = text_length(device_text);
    if (end < 2 || device_text[0] != '{' || device_text[end - 1] != '}')
        return false;
    if (names == Names::keys) {
        if (!walk_pairs(device_text, end, [](std::size_t, std::size_t, std::size_t, std::size_t) { return true; }))
            return false;
        out.append(device_text, 0, end);
        return true;
    }
    std::array<Span, kValueCount> spans;
    if (!value_spans(device_text, end, spans))
        return false;
    out += '{';
    for (std::size_t i : key_texts().by_name) {
        if (out.back() != '{')
            out += ',';
        out += '"';
        out += kValueCatalogue[i].name;
        out += "\":";
        out.append(device_text, spans[i].at, spans[i].length);
    }
    out += '}';
    return true;
}

} // namespace meterhost
