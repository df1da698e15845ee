#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "modbus/bytes.h"
#include "modbus/protocol.h"

// Request and reply PDUs (function code and data, the part every line
// carries), for holding-register reads and both kinds of register write.
namespace modbus {

// Each builds a request into `pdu` (room for kMaxPdu bytes) and returns its
// length. The caller keeps counts within kMaxReadRegisters and
// kMaxWriteRegisters.
std::size_t read_request(std::uint16_t start, std::uint16_t count, std::uint8_t* pdu);
std::size_t write_single_request(std::uint16_t address, std::uint16_t value, std::uint8_t* pdu);
std::size_t write_multiple_request(std::uint16_t start, const std::uint16_t* values, std::uint16_t count,
                                   std::uint8_t* pdu);

// How a reply PDU stands against the request PDU it should answer.
enum class ReplyStatus {
    answer,    // the request's function, of the length the request calls for
    exception, // the request's function with the exception bit, and a code
    mismatch,  // anything else; the reason says what differs
};

// Checks `reply` against `request` (a PDU that one of the builders above
// made): its function, and for reads its byte count and length, for writes
// the length of the echo, the register it names and, for 16, the register
// count. A mismatch sets `reason`, e.g. "58 registers instead of 60" or "the
// echo names register 41 instead of 40".
ReplyStatus check_reply(const std::uint8_t* request, std::size_t request_length, const std::uint8_t* reply,
                        std::size_t reply_length, std::string& reason);

// Fields of a request PDU: its first register, and the register count of a
// read or a multiple write (the value of a single write).
inline std::uint16_t request_address(const std::uint8_t* request) { return be16(request + 1); }
inline std::uint16_t request_quantity(const std::uint8_t* request) { return be16(request + 3); }

// Fields of a reply that check_reply took: register `n` of a read; the
// address and the value (06) or register count (16) a write echoes; the
// code of an exception.
inline std::uint16_t reply_register(const std::uint8_t* reply, unsigned n) { return be16(reply + 2 + 2 * n); }
inline std::uint16_t echo_address(const std::uint8_t* reply) { return be16(reply + 1); }
inline std::uint16_t echo_quantity(const std::uint8_t* reply) { return be16(reply + 3); }
inline std::uint8_t exception_code(const std::uint8_t* reply) { return reply[1]; }

} // namespace modbus
