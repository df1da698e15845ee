/*
 * Turns the results of a meter check into a JSON record, and seals and verifies the text of that
 * record. The record is built as a Json::Value first; sealing adds the name and an empty "sha256"
 * member, styles the text, hashes it and inserts the digest between the empty quotes. Verifying
 * goes the other way: it finds the digits, cuts them out and hashes the rest. Both sides find the
 * place by the same search, so the writer's style and the search string must agree.
 */
#include "tools/meterhost/check/check_record.h"

#include <memory>
#include <sstream>

#include <json/writer.h>

#include "tools/meterhost/check/sha256.h"

namespace meterhost::check {

namespace {

// What the styled writer puts before the seal's digits.
const std::string kSealOpening = "\"sha256\" : \"";
constexpr std::size_t kDigestDigits = 64;

// "address" holds the serial device or HOST:PORT, and is written under "device" for rtu; an empty
// one leaves the member out.
Json::Value line_object(const LineSettings& line)
{
    Json::Value out(Json::objectValue);
    out["kind"] = line.kind;
    if (!line.address.empty())
        out[line.kind == "rtu" ? "device" : "address"] = line.address;
    if (line.kind == "rtu") {
        out["baud"] = line.baud;
        // Data bits are fixed at 8, so parity 'N' and one stop bit give "8N1".
        out["framing"] = std::string("8") + line.parity + std::to_string(line.stop_bits);
    }
    out["timeout_ms"] = line.timeout_ms;
    return out;
}

// The summary is meant for the terminal and is not copied into the record.
Json::Value check_object(const CheckResult& c)
{
    Json::Value out(Json::objectValue);
    out["name"] = c.name;
    out["result"] = result_word(c.result);
    // A reference into `out`, so the figures appended below land in the record; a check without
    // figures keeps an empty array rather than null.
    Json::Value& numbers = out["numbers"] = Json::Value(Json::arrayValue);
    for (const Figure& f : c.numbers) {
        Json::Value n(Json::objectValue);
        n["name"] = f.name;
        n["value"] = f.value;
        n["unit"] = f.unit;
        numbers.append(n);
    }
    out["message"] = c.message;
    return out;
}

// The non-empty indentation makes JsonCpp write " : " between key and value, which kSealOpening
// relies on; changing the style here means changing that string too.
std::string styled_text(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = true;
    std::ostringstream out;
    std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter())->write(value, &out);
    return out.str() + "\n";
}

// Returns the offset just past the last opening found, where the digits start or belong, or npos
// with a count of 0. Callers use the offset only when the count is 1.
std::size_t seal_digits_at(const std::string& text, std::size_t& count)
{
    count = 0;
    std::size_t found = std::string::npos;
    for (std::size_t at = text.find(kSealOpening); at != std::string::npos; at = text.find(kSealOpening, at + 1)) {
        ++count;
        found = at + kSealOpening.size();
    }
    return found;
}

// True for an empty text as well, so the caller checks the length separately.
bool lower_hex(const std::string& text)
{
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

Json::Value check_record(const RecordHeader& header, const std::vector<CheckResult>& checks,
                         const Json::Value& values)
{
    Json::Value out(Json::objectValue);
    out["slave"] = header.slave;
    out["time"] = header.time;
    out["line"] = line_object(header.line);
    // The cast selects one Json::Value constructor; a bare long long can be ambiguous where Int64
    // is a long.
    out["rounds"] = static_cast<Json::Int64>(header.rounds);
    out["verdict"] = result_word(verdict(checks));
    Json::Value& list = out["checks"] = Json::Value(Json::arrayValue);
    for (const CheckResult& c : checks)
        list.append(check_object(c));
    out["values"] = values;
    return out;
}

// Takes the record by value, so the added members do not reach the caller's copy. An empty string
// is returned when the text does not have exactly one place for the seal, for instance when the
// values hold a "sha256" string of their own.
std::string sealed_record_text(Json::Value record, const std::string& by)
{
    record["by"] = by;
    record["sha256"] = "";
    std::string text = styled_text(record);
    std::size_t count = 0;
    const std::size_t at = seal_digits_at(text, count);
    // The writer escapes quotes inside strings, so only the member itself
    // can read like this.
    if (count != 1)
        return std::string();
    // The hash is computed before the insertion changes the text, so it covers the record with an
    // empty seal.
    text.insert(at, sha256_hex(text));
    return text;
}

bool record_seal_holds(const std::string& text, std::string& reason)
{
    std::size_t count = 0;
    const std::size_t at = seal_digits_at(text, count);
    if (count != 1) {
        reason = count == 0 ? "the record carries no seal (\"sha256\")" : "the record carries more than one seal";
        return false;
    }
    const std::string digits = text.substr(at, kDigestDigits);
    // The length test comes first: with 64 digits present, at + 64 is at most the text's size,
    // which compare needs to avoid throwing. The closing quote rules out a longer run of digits.
    if (digits.size() != kDigestDigits || !lower_hex(digits) || text.compare(at + kDigestDigits, 1, "\"") != 0) {
        reason = "the seal is not 64 lower-case hex digits";
        return false;
    }
    // Without the digits the member reads as an empty string again, which is the text that was
    // hashed when sealing.
    const std::string content = text.substr(0, at) + text.substr(at + kDigestDigits);
    if (sha256_hex(content) != digits) {
        reason = "the record was changed after it was sealed";
        return false;
    }
    return true;
}

} // namespace meterhost::check
