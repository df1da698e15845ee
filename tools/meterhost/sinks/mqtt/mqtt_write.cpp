/*
 * Turns an inbound JSON message into a checked write request, and a request with its outcome back
 * into JSON. parse_write_message() checks size, NUL bytes, syntax and keys before it looks at the
 * address, the values and the end of the register range; the first check that fails gives the
 * reason. Both result builders take address and values from request_object(), so a result and a
 * refusal show a request alike. The functions share no state.
 */
#include "tools/meterhost/sinks/mqtt/mqtt_write.h"

#include <json/value.h>

#include "modbus/protocol.h"
#include "tools/jsonfile/json_text.h"

namespace meterhost {

namespace {

// Bounds register addresses and register values alike; the refusal texts spell it out as 65535.
constexpr int kLastRegister = static_cast<int>(modbus::kRegisterSpace) - 1;

// A whole JSON number from 0 to 65535 (not 1.0, not "1", not true).
bool register_word(const Json::Value& v, int& out)
{
    // The stored type is compared because JsonCpp's isInt() also accepts a real such as 1.0.
    if (v.type() != Json::intValue && v.type() != Json::uintValue)
        return false;
    const Json::LargestInt n = v.asLargestInt();
    if (n < 0 || n > kLastRegister)
        return false;
    out = static_cast<int>(n);
    return true;
}

bool write_values(const Json::Value& values, std::vector<std::uint16_t>& out, std::string& reason)
{
    // Set up front as the reason for every failure below, except too many values, which replaces
    // it with the count.
    reason = "\"values\" must be an array of 1 to " + std::to_string(modbus::kMaxWriteRegisters) +
             " whole numbers from 0 to 65535";
    if (!values.isArray() || values.empty())
        return false;
    if (values.size() > modbus::kMaxWriteRegisters) {
        reason = "\"values\" holds " + std::to_string(values.size()) + " values; at most " +
                 std::to_string(modbus::kMaxWriteRegisters) + " go into one write";
        return false;
    }
    // A failure further on leaves the words read so far: [1, 2, "x"] leaves 1 and 2. So `out`
    // counts only when true is returned.
    out.clear();
    for (const Json::Value& v : values) {
        int word = 0;
        if (!register_word(v, word))
            return false;
        out.push_back(static_cast<std::uint16_t>(word));
    }
    return true;
}

Json::Value request_object(const WriteRequest& request)
{
    Json::Value out(Json::objectValue);
    out["address"] = request.address;
    // A reference to the member inside `out`, so the appends below fill the object itself.
    Json::Value& values = out["values"] = Json::Value(Json::arrayValue);
    for (std::uint16_t v : request.values)
        values.append(v);
    return out;
}

} // namespace

bool parse_write_message(const std::string& payload, WriteRequest& request, std::string& reason)
{
    // A message of exactly 4096 bytes passes, one of 4097 does not.
    if (payload.size() > kMaxWriteMessage) {
        reason = "the message is longer than " + std::to_string(kMaxWriteMessage) + " bytes";
        return false;
    }
    // The payload is read by its length, whole: the parser would take a NUL
    // for the end of the text, and what came after it would pass unseen.
    const std::size_t nul = payload.find('\0');
    if (nul != std::string::npos) {
        // The position counts from 0.
        reason = "the message holds a NUL byte at byte " + std::to_string(nul) +
                 ": a write is one JSON object and nothing after it";
        return false;
    }
    Json::Value root;
    std::string errors;
    bool too_deep = false;
    // Text that does not parse and JSON that is no object, such as [1,2], get the same reason.
    if (!jsonfile::parse_strict_text(payload, kMaxWriteNesting, root, errors, too_deep) || !root.isObject()) {
        reason = "the message is not a JSON object";
        return false;
    }
    // Comes before the check for missing keys, so that a misspelt "adress" is named instead of
    // being reported as a missing "address".
    for (const std::string& key : root.getMemberNames()) {
        if (key != "address" && key != "values") {
            reason = "unknown key \"" + key + "\": a write holds \"address\" and \"values\"";
            return false;
        }
    }
    // Asked with isMember(), because root[...] on a missing key would add it as null, and the
    // reason would then speak of a wrong value.
    if (!root.isMember("address") || !root.isMember("values")) {
        reason = "a write holds \"address\" and \"values\"";
        return false;
    }
    if (!register_word(root["address"], request.address)) {
        reason = "\"address\" must be a whole number from 0 to 65535";
        return false;
    }
    if (!write_values(root["values"], request.values, reason))
        return false;
    // The address is not negative here, so the unsigned sum is right. One value at 65535 gives
    // 65536 and fits; two give 65537 and are refused.
    if (request.address + request.values.size() > modbus::kRegisterSpace) {
        reason = "the registers of the write run past 65535";
        return false;
    }
    return true;
}

std::string write_result_message(const WriteRequest& request, const WriteOutcome& outcome)
{
    Json::Value out = request_object(request);
    out["result"] = write_result_text(outcome.result);
    // Without a reply the key "echo" is left out altogether; otherwise it is there, as an empty
    // array when the outcome holds no words.
    if (outcome.result != WriteResult::no_reply) {
        Json::Value& echo = out["echo"] = Json::Value(Json::arrayValue);
        for (std::uint16_t v : outcome.echo)
            echo.append(v);
    }
    if (!outcome.reason.empty())
        out["reason"] = outcome.reason;
    return jsonfile::compact_text(out, jsonfile::Unicode::utf8);
}

std::string write_refusal_message(const WriteRequest* request, const std::string& reason)
{
    Json::Value out = request != nullptr ? request_object(*request) : Json::Value(Json::objectValue);
    // A refusal has no WriteOutcome to take the word from.
    out["result"] = "refused";
    out["reason"] = reason;
    return jsonfile::compact_text(out, jsonfile::Unicode::utf8);
}

} // namespace meterhost
