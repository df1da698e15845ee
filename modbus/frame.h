#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "modbus/protocol.h"

// Whole frames on the two lines: a PDU with the slave address and CRC on a
// serial line (RTU), with the 7-byte header on TCP.
namespace modbus {

constexpr std::size_t kRtuOverhead = 1 + 2;  // address, CRC
constexpr std::size_t kTcpHeaderLength = 7; // transaction, protocol id, length, unit
constexpr std::size_t kMaxRtuFrame = kRtuOverhead + kMaxPdu;
constexpr std::size_t kMaxTcpFrame = kTcpHeaderLength + kMaxPdu;

// A frame taken apart. `pdu` points into the frame's bytes.
struct Frame {
    std::uint16_t transaction = 0; // TCP only: pairs a reply with its request
    std::uint8_t unit = 0;         // the slave address on a serial line, the unit id on TCP
    const std::uint8_t* pdu = nullptr;
    std::size_t pdu_length = 0;
};

enum class FrameStatus {
    ok,
    too_short,       // not even a function code
    too_long,        // longer than any frame
    crc_error,       // RTU: the CRC does not match the bytes before it
    not_tcp,         // TCP: the protocol id is not 0
    length_mismatch, // TCP: the header's length is not what follows it
    other_unit,      // a reply: from another slave or unit than the request went to
};

// Each builds a frame of `pdu` into `frame` (room for kMaxRtuFrame or
// kMaxTcpFrame bytes) and returns its length.
std::size_t build_rtu_frame(std::uint8_t address, const std::uint8_t* pdu, std::size_t pdu_length,
                            std::uint8_t* frame);
std::size_t build_tcp_frame(std::uint16_t transaction, std::uint8_t unit, const std::uint8_t* pdu,
                            std::size_t pdu_length, std::uint8_t* frame);

// Takes a received frame apart and checks it is whole. `out` is set when
// the result is ok.
FrameStatus parse_rtu_frame(const std::uint8_t* frame, std::size_t length, Frame& out);
FrameStatus parse_tcp_frame(const std::uint8_t* frame, std::size_t length, Frame& out);

// Checks a received frame as the reply to `request` (the request's frame
// taken apart): whole, and from the slave or unit it went to. Anything else
// sets `reason`, e.g. "reply from slave 3". On TCP the transaction id is
// taken as it comes: `reply.transaction` holds it for the caller to compare.
FrameStatus check_rtu_reply(const Frame& request, const std::uint8_t* frame, std::size_t length, Frame& reply,
                            std::string& reason);
FrameStatus check_tcp_reply(const Frame& request, const std::uint8_t* frame, std::size_t length, Frame& reply,
                            std::string& reason);

} // namespace modbus
