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
    other_transaction, // a TCP reply: under another transaction id than the request's
};

// Why a frame of `status` is no reply, e.g. "CRC error"; empty for ok and
// for the statuses whose reason names the sender or the transaction (the
// checks below give those).
const char* frame_status_reason(FrameStatus status);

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
// taken apart): whole, from the slave or unit it went to and, on TCP, under
// the request's transaction id. Anything else sets `reason`, e.g. "reply
// from slave 3" or "transaction id 7 instead of 9"; `reply` is set whenever
// the frame is whole, so that the caller can tell a late reply by its id.
FrameStatus check_rtu_reply(const Frame& request, const std::uint8_t* frame, std::size_t length, Frame& reply,
                            std::string& reason);
FrameStatus check_tcp_reply(const Frame& request, const std::uint8_t* frame, std::size_t length, Frame& reply,
                            std::string& reason);

// Whether `id` is one of the `earlier` transaction ids a master sent, one
// after another, before `current`: ids count up by one and wrap from 65535
// to 0. A reply under such an id is a late reply to an earlier request.
bool earlier_transaction(std::uint16_t id, std::uint16_t current, unsigned earlier);

// Where a reply ends. A master reads a frame from its first bytes on and asks
// these how long it is in all.
//
// On a serial line the reply's function code tells it (and a read's byte
// count): 0 while the first `have` bytes do not tell yet, kRtuLengthUnknown
// for a function whose replies have no length known here, which end only at
// the line's silence.
constexpr std::size_t kRtuLengthUnknown = static_cast<std::size_t>(-1);
std::size_t rtu_reply_length(const std::uint8_t* frame, std::size_t have);

// On TCP the header's first kTcpLengthPrefix bytes (transaction, protocol id,
// length) tell it: ok with the whole frame's `length`, not_tcp for a
// protocol id other than 0, too_short for a length without unit and
// function code, too_long for one past the longest frame.
constexpr std::size_t kTcpLengthPrefix = 6;
FrameStatus tcp_frame_length(const std::uint8_t* prefix, std::size_t& length);

} // namespace modbus
