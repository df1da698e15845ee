// Whole RTU and TCP frames: built as they go over the line, taken apart as
// they come back, and judged as the reply to the request that went out.
#include <gtest/gtest.h>

#include "modbus/crc16.h"
#include "modbus/frame.h"
#include "tests/hex_bytes.h"

namespace {

using modbus::FrameStatus;

// The request (141,2), the chain's first read.
const std::vector<std::uint8_t> kReadPdu = hex_bytes("03 00 8D 00 02");

std::string rtu_frame(std::uint8_t address, const std::vector<std::uint8_t>& pdu)
{
    std::uint8_t frame[modbus::kMaxRtuFrame];
    return hex_text(frame, modbus::build_rtu_frame(address, pdu.data(), pdu.size(), frame));
}

std::string tcp_frame(std::uint16_t transaction, std::uint8_t unit, const std::vector<std::uint8_t>& pdu)
{
    std::uint8_t frame[modbus::kMaxTcpFrame];
    return hex_text(frame, modbus::build_tcp_frame(transaction, unit, pdu.data(), pdu.size(), frame));
}

// The read (141,2) as it went to `unit`.
modbus::Frame read_request_to(std::uint8_t unit)
{
    modbus::Frame request;
    request.unit = unit;
    request.pdu = kReadPdu.data();
    request.pdu_length = kReadPdu.size();
    return request;
}

TEST(ModbusCrc, KnownValues)
{
    // The common check value, and the chain's first request as the trace shows it.
    const std::string digits = "123456789";
    EXPECT_EQ(modbus::crc16(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()), 0x4B37);
    const auto head = hex_bytes("01 03 00 8D 00 02");
    EXPECT_EQ(modbus::crc16(head.data(), head.size()), 0x2054);
}

TEST(ModbusFrame, RequestsAsTheLineCarriesThem)
{
    struct Row {
        const char* what;
        std::string built;
        const char* expected;
    } rows[] = {
        {"RTU to slave 1: CRC low byte first", rtu_frame(1, kReadPdu), "01 03 00 8D 00 02 54 20"},
        {"RTU to slave 247", rtu_frame(247, kReadPdu), "F7 03 00 8D 00 02 40 B6"},
        {"TCP: transaction 0, protocol 0, length of unit and PDU", tcp_frame(0, 1, kReadPdu),
         "00 00 00 00 00 06 01 03 00 8D 00 02"},
        {"TCP: the transaction id high byte first", tcp_frame(0x1234, 7, kReadPdu),
         "12 34 00 00 00 06 07 03 00 8D 00 02"},
        {"TCP: the longest write counts its unit and 252 bytes of PDU", tcp_frame(1, 1, std::vector<std::uint8_t>(252, 0)).substr(0, 20),
         "00 01 00 00 00 FD 01"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.built, row.expected);
    }
}

TEST(ModbusFrame, ReceivedRequestsTakenApart)
{
    // What metersim takes from the line: whom the request is for and its PDU.
    struct Row {
        const char* what;
        bool tcp;
        const char* frame;
        FrameStatus status;
        unsigned unit;
        unsigned transaction;
        const char* pdu;
    } rows[] = {
        {"RTU read to slave 1", false, "01 03 00 8D 00 02 54 20", FrameStatus::ok, 1, 0, "03 00 8D 00 02"},
        {"RTU read with a broken CRC", false, "01 03 00 8D 00 02 54 21", FrameStatus::crc_error, 0, 0, ""},
        {"RTU CRC bytes swapped", false, "01 03 00 8D 00 02 20 54", FrameStatus::crc_error, 0, 0, ""},
        {"RTU address and CRC only", false, "01 80 00", FrameStatus::too_short, 0, 0, ""},
        {"TCP read to unit 7, transaction 0x1234", true, "12 34 00 00 00 06 07 03 00 8D 00 02", FrameStatus::ok, 7,
         0x1234, "03 00 8D 00 02"},
        {"TCP header without a PDU", true, "00 01 00 00 00 01 01", FrameStatus::too_short, 0, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto bytes = hex_bytes(row.frame);
        modbus::Frame frame;
        const FrameStatus status = row.tcp ? modbus::parse_tcp_frame(bytes.data(), bytes.size(), frame)
                                           : modbus::parse_rtu_frame(bytes.data(), bytes.size(), frame);
        EXPECT_EQ(status, row.status);
        if (status != FrameStatus::ok)
            continue;
        EXPECT_EQ(frame.unit, row.unit);
        EXPECT_EQ(frame.transaction, row.transaction);
        EXPECT_EQ(hex_text(frame.pdu, frame.pdu_length), row.pdu);
    }
}

struct ReplyRow {
    const char* what;
    const char* frame;
    FrameStatus status;
    const char* reason;
    const char* pdu;
};

void check_replies(bool tcp, const std::vector<ReplyRow>& rows)
{
    const modbus::Frame request = read_request_to(1);
    for (const ReplyRow& row : rows) {
        SCOPED_TRACE(row.what);
        const auto bytes = hex_bytes(row.frame);
        modbus::Frame reply;
        std::string reason;
        const FrameStatus status = tcp ? modbus::check_tcp_reply(request, bytes.data(), bytes.size(), reply, reason)
                                       : modbus::check_rtu_reply(request, bytes.data(), bytes.size(), reply, reason);
        EXPECT_EQ(status, row.status);
        EXPECT_EQ(reason, row.reason);
        if (status == FrameStatus::ok) {
            EXPECT_EQ(hex_text(reply.pdu, reply.pdu_length), row.pdu);
        }
    }
}

TEST(ModbusFrame, RtuRepliesToARequestForSlave1)
{
    check_replies(false, {
        {"the reply", "01 03 04 00 01 00 05 6B F0", FrameStatus::ok, "", "03 04 00 01 00 05"},
        {"an exception reply", "01 83 02 C0 F1", FrameStatus::ok, "", "83 02"},
        {"a reply one register short still frames right", "01 03 02 00 01 79 84", FrameStatus::ok, "", "03 02 00 01"},
        {"the CRC's low byte broken", "01 03 04 00 01 00 05 6A F0", FrameStatus::crc_error, "CRC error", ""},
        {"the CRC's high byte broken", "01 03 04 00 01 00 05 6B F1", FrameStatus::crc_error, "CRC error", ""},
        {"a data byte broken", "01 03 04 00 01 00 04 6B F0", FrameStatus::crc_error, "CRC error", ""},
        {"from slave 3", "03 03 04 00 01 00 05 48 30", FrameStatus::other_unit, "reply from slave 3", ""},
        {"from address 0, which no slave answers from", "00 03 04 00 01 00 05 7B 30", FrameStatus::other_unit,
         "reply from slave 0", ""},
        {"nothing at all", "", FrameStatus::too_short, "a frame too short to be a reply", ""},
        {"three bytes", "01 83 02", FrameStatus::too_short, "a frame too short to be a reply", ""},
    });
}

TEST(ModbusFrame, TcpRepliesToARequestForUnit1)
{
    check_replies(true, {
        {"the reply", "00 00 00 00 00 07 01 03 04 00 01 00 05", FrameStatus::ok, "", "03 04 00 01 00 05"},
        {"an exception reply", "00 00 00 00 00 03 01 83 02", FrameStatus::ok, "", "83 02"},
        {"protocol id 1", "00 00 00 01 00 07 01 03 04 00 01 00 05", FrameStatus::not_tcp,
         "not a Modbus TCP frame (protocol id is not 0)", ""},
        {"protocol id 0x0100", "00 00 01 00 00 07 01 03 04 00 01 00 05", FrameStatus::not_tcp,
         "not a Modbus TCP frame (protocol id is not 0)", ""},
        {"bytes that are no frame", "DE AD BE EF 00 03 55 AA 13", FrameStatus::not_tcp,
         "not a Modbus TCP frame (protocol id is not 0)", ""},
        {"length one more than what follows", "00 00 00 00 00 08 01 03 04 00 01 00 05", FrameStatus::length_mismatch,
         "not a Modbus TCP frame (its length field is not its length)", ""},
        {"length one less than what follows", "00 00 00 00 00 06 01 03 04 00 01 00 05", FrameStatus::length_mismatch,
         "not a Modbus TCP frame (its length field is not its length)", ""},
        {"length counting the PDU without the unit", "00 00 00 00 01 06 01 03 04 00 01 00 05",
         FrameStatus::length_mismatch, "not a Modbus TCP frame (its length field is not its length)", ""},
        {"from unit 2", "00 00 00 00 00 07 02 03 04 00 01 00 05", FrameStatus::other_unit, "reply from unit 2", ""},
        {"from unit 0", "00 00 00 00 00 07 00 03 04 00 01 00 05", FrameStatus::other_unit, "reply from unit 0", ""},
        {"the header alone", "00 00 00 00 00 01 01", FrameStatus::too_short, "a frame too short to be a reply", ""},
    });
}

TEST(ModbusFrame, TcpReplyKeepsItsTransactionForTheCaller)
{
    // The frame check takes any transaction id; the caller compares it.
    const auto bytes = hex_bytes("AB CD 00 00 00 07 01 03 04 00 01 00 05");
    modbus::Frame reply;
    std::string reason;
    ASSERT_EQ(modbus::check_tcp_reply(read_request_to(1), bytes.data(), bytes.size(), reply, reason),
              FrameStatus::ok);
    EXPECT_EQ(reply.transaction, 0xABCD);
    EXPECT_EQ(reply.unit, 1);
}

TEST(ModbusFrame, LongestFramesAndOneByteMore)
{
    // A read reply of 125 registers is the longest of the meter's frames;
    // one byte past the longest PDU is no frame.
    std::vector<std::uint8_t> pdu(2 + 2 * 125, 0x11);
    pdu[0] = 0x03;
    pdu[1] = 250;
    std::uint8_t rtu[modbus::kMaxRtuFrame + 1];
    std::uint8_t tcp[modbus::kMaxTcpFrame + 1];
    modbus::Frame frame;
    const std::size_t rtu_length = modbus::build_rtu_frame(1, pdu.data(), pdu.size(), rtu);
    EXPECT_EQ(modbus::parse_rtu_frame(rtu, rtu_length, frame), FrameStatus::ok);
    EXPECT_EQ(frame.pdu_length, pdu.size());
    const std::size_t tcp_length = modbus::build_tcp_frame(9, 1, pdu.data(), pdu.size(), tcp);
    EXPECT_EQ(modbus::parse_tcp_frame(tcp, tcp_length, frame), FrameStatus::ok);
    EXPECT_EQ(frame.pdu_length, pdu.size());

    std::vector<std::uint8_t> longest(modbus::kMaxPdu + 1, 0x11);
    longest[0] = 0x03;
    const std::size_t too_long_rtu = modbus::build_rtu_frame(1, longest.data(), longest.size(), rtu);
    EXPECT_EQ(modbus::parse_rtu_frame(rtu, too_long_rtu, frame), FrameStatus::too_long);
    const std::size_t too_long_tcp = modbus::build_tcp_frame(9, 1, longest.data(), longest.size(), tcp);
    EXPECT_EQ(modbus::parse_tcp_frame(tcp, too_long_tcp, frame), FrameStatus::too_long);
}

} // namespace
