#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/meterhost/round/write_outcome.h"

namespace meterhost {

// Registers first to last, both included.
struct RegisterRange {
    int first = 0;
    int last = 0;
};

// "ADDR[-ADDR],...", decimal, 0 to 65535; false with a one-line reason.
bool parse_register_ranges(const std::string& text, std::vector<RegisterRange>& out, std::string& error);

// The first of `count` registers from `address` on that no range covers, or
// -1 when all are covered.
int first_not_writable(const std::vector<RegisterRange>& writable, int address, std::size_t count);

// Longer inbound messages are refused before they are parsed.
constexpr std::size_t kMaxWriteMessage = 4096;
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
