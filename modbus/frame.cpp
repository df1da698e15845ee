/*
 * Builds, takes apart and checks Modbus frames for serial lines and TCP. A received frame is
 * parsed first, which proves it whole and points the PDU into the caller's buffer, and is then
 * compared with the request it should answer. Two further functions work out from a reply's first
 * bytes how long it will be, so that a reader knows when to stop. Nothing here keeps state between
 * calls.
 */
#include "modbus/frame.h"

#include <cstring>

#include "modbus/bytes.h"
#include "modbus/crc16.h"

namespace modbus {

const char* frame_status_reason(FrameStatus status)
{
    // There is no default, so a compiler that warns about unhandled enumerators points here when a
    // status is added.
    switch (status) {
    case FrameStatus::too_short: return "a frame too short to be a reply";
    case FrameStatus::too_long: return "a frame longer than any Modbus frame";
    case FrameStatus::crc_error: return "CRC error";
    case FrameStatus::not_tcp: return "not a Modbus TCP frame (protocol id is not 0)";
    case FrameStatus::length_mismatch: return "not a Modbus TCP frame (its length field is not its length)";
    case FrameStatus::other_unit:
    case FrameStatus::other_transaction:
    case FrameStatus::ok: break;
    }
    return "";
}

namespace {

// Whether the parsed reply comes from where the request went; the reason
// names the sender the way the line calls it.
FrameStatus check_sender(FrameStatus parsed, const Frame& request, const Frame& reply, const char* sender,
                         std::string& reason)
{
    // Must come before the unit test: a failed parse leaves the reply unset.
    if (parsed != FrameStatus::ok) {
        reason = frame_status_reason(parsed);
        return parsed;
    }
    if (reply.unit != request.unit) {
        reason = std::string("reply from ") + sender + " " + std::to_string(reply.unit);
        return FrameStatus::other_unit;
    }
    return FrameStatus::ok;
}

} // namespace

std::size_t build_rtu_frame(std::uint8_t address, const std::uint8_t* pdu, std::size_t pdu_length,
                            std::uint8_t* frame)
{
    frame[0] = address;
    std::memcpy(frame + 1, pdu, pdu_length);
    // Covers the address and the PDU, so both must already be in the frame.
    const std::uint16_t crc = crc16(frame, 1 + pdu_length);
    frame[1 + pdu_length] = static_cast<std::uint8_t>(crc & 0xFF);
    frame[2 + pdu_length] = static_cast<std::uint8_t>(crc >> 8);
    return kRtuOverhead + pdu_length;
}

std::size_t build_tcp_frame(std::uint16_t transaction, std::uint8_t unit, const std::uint8_t* pdu,
                            std::size_t pdu_length, std::uint8_t* frame)
{
    put_be16(frame, transaction);
    put_be16(frame + 2, 0);
    // The length counts the unit id and the PDU.
    put_be16(frame + 4, static_cast<std::uint16_t>(1 + pdu_length));
    frame[6] = unit;
    std::memcpy(frame + kTcpHeaderLength, pdu, pdu_length);
    return kTcpHeaderLength + pdu_length;
}

FrameStatus parse_rtu_frame(const std::uint8_t* frame, std::size_t length, Frame& out)
{
    // The shortest frame is 4 bytes: address, function code and CRC. This test also keeps the
    // subtraction below from wrapping.
    if (length < kRtuOverhead + 1)
        return FrameStatus::too_short;
    if (length > kMaxRtuFrame)
        return FrameStatus::too_long;
    const std::size_t body = length - 2;
    // The low byte comes first here, unlike the other 16-bit fields of a frame.
    const std::uint16_t sent = static_cast<std::uint16_t>(frame[body] | (frame[body + 1] << 8));
    if (crc16(frame, body) != sent)
        return FrameStatus::crc_error;
    out.transaction = 0;
    out.unit = frame[0];
    // Not a copy: the PDU is valid only as long as the caller's frame buffer.
    out.pdu = frame + 1;
    out.pdu_length = body - 1;
    return FrameStatus::ok;
}

FrameStatus parse_tcp_frame(const std::uint8_t* frame, std::size_t length, Frame& out)
{
    if (length < kTcpHeaderLength + 1)
        return FrameStatus::too_short;
    if (length > kMaxTcpFrame)
        return FrameStatus::too_long;
    if (be16(frame + 2) != 0)
        return FrameStatus::not_tcp;
    // The field counts from the unit id on, so the 6 bytes before it are taken off: a 12-byte
    // frame must say 6.
    if (be16(frame + 4) != length - (kTcpHeaderLength - 1))
        return FrameStatus::length_mismatch;
    out.transaction = be16(frame);
    out.unit = frame[6];
    out.pdu = frame + kTcpHeaderLength;
    out.pdu_length = length - kTcpHeaderLength;
    return FrameStatus::ok;
}

FrameStatus check_rtu_reply(const Frame& request, const std::uint8_t* frame, std::size_t length, Frame& reply,
                            std::string& reason)
{
    // The reply is passed by reference, so check_sender sees the unit that the parse has just
    // filled in. A serial frame has no transaction id to compare.
    return check_sender(parse_rtu_frame(frame, length, reply), request, reply, "slave", reason);
}

FrameStatus check_tcp_reply(const Frame& request, const std::uint8_t* frame, std::size_t length, Frame& reply,
                            std::string& reason)
{
    // The transaction id pairs a reply with its request before anything
    // else: a late reply to an earlier request is that request's, whatever
    // unit it names, and the caller drops it by its id.
    const FrameStatus parsed = parse_tcp_frame(frame, length, reply);
    // A failed parse also goes to check_sender, which words its reason; the transaction id is not
    // read in that case.
    if (parsed != FrameStatus::ok || reply.transaction == request.transaction)
        return check_sender(parsed, request, reply, "unit", reason);
    reason = "transaction id " + std::to_string(reply.transaction) + " instead of " +
             std::to_string(request.transaction);
    return FrameStatus::other_transaction;
}

bool earlier_transaction(std::uint16_t id, std::uint16_t current, unsigned earlier)
{
    // The cast back to 16 bits makes the distance right across the wrap: id 65534 with current 1
    // gives 3. A distance of 0 is the current request itself, and an id just ahead gives 65535.
    const unsigned back = static_cast<std::uint16_t>(current - id);
    return back > 0 && back <= earlier;
}

std::size_t rtu_reply_length(const std::uint8_t* frame, std::size_t have)
{
    if (have < 2)
        return 0;
    const std::uint8_t function = frame[1];
    // Tested before the switch, because a function code with this bit set matches none of its
    // cases. An exception reply is 5 bytes in all.
    if ((function & kExceptionBit) != 0)
        return kRtuOverhead + 2; // function, exception code
    switch (function) {
    // The byte count is the third byte, so two bytes are not enough here. A read of 2 registers
    // has count 4 and makes 9 bytes: 3 of overhead, function, count and 4 of data.
    case kReadHoldingRegisters: return have < 3 ? 0 : kRtuOverhead + 2 + frame[2]; // function, byte count, data
    case kWriteSingleRegister:
    case kWriteMultipleRegisters: return kRtuOverhead + 5; // function, address, value or count
    default: return kRtuLengthUnknown;
    }
}

FrameStatus tcp_frame_length(const std::uint8_t* prefix, std::size_t& length)
{
    // The caller must already have kTcpLengthPrefix bytes; no length is passed in to check that.
    if (be16(prefix + 2) != 0)
        return FrameStatus::not_tcp;
    // The length field counts the unit id and the PDU.
    const std::size_t counted = be16(prefix + 4);
    if (counted < 2)
        return FrameStatus::too_short;
    if (counted > 1 + kMaxPdu)
        return FrameStatus::too_long;
    // A field of 6 gives 12 bytes in all, and the largest one accepted gives exactly kMaxTcpFrame.
    // On the failures above, the caller's length stays untouched.
    length = kTcpLengthPrefix + counted;
    return FrameStatus::ok;
}

} // namespace modbus
