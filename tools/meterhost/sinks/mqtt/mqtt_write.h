#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/meterhost/cli/register_ranges.h"
#include "tools/meterhost/round/write_outcome.h"

namespace meterhost {

// Longer inbound messages are refused before they are parsed.
constexpr std::size_t kMaxWriteMessage = 4096;
// A write message nests at most this deep.
constexpr int kMaxWriteNesting = 10;
// The largest packet the gateway takes from the broker, told in its connect
// (MQTT 5): a write message with room for its topic, the packet's header
// and its properties. The broker does not send a larger one, so a huge
// message never reaches meterhost's memory.
constexpr std::size_t kMaxInboundPacket = kMaxWriteMessage + 1024;

// A write asked for on <prefix>/<slave>/write: {"address":A,"values":[V,...]}.
struct WriteRequest {
    int slave = 0;
    int address = 0;
    std::vector<std::uint16_t> values;
};

// Reads an inbound write message. False with the reason for the result
// message when it is not JSON, lacks a key or has one more, has a value of
// the wrong type or range, or holds more values than one write carries.
bool parse_write_message(const std::string& payload, WriteRequest& request, std::string& reason);

// The result messages on <prefix>/<slave>/write/result: the request echoed,
// "result" confirmed, not confirmed, no reply or refused, the meter's echoed
// words, and the reason where there is one. A refusal of a message that could
// not be read carries no address and values.
std::string write_result_message(const WriteRequest& request, const WriteOutcome& outcome);
std::string write_refusal_message(const WriteRequest* request, const std::string& reason);

} // namespace meterhost
