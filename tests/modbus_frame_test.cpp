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
    // The buffer has room for the longest allowed frame and no more, and the builder is not told
    // its size, so a PDU passed here must stay within modbus::kMaxPdu.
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
    // The transaction is not set here and stays at the default of Frame; the TCP rows with
    // transaction 0 count on that default being 0.
    modbus::Frame request;
    request.unit = unit;
    // The frame takes a pointer into kReadPdu. That vector lives as long as the program, so the
    // returned frame stays valid after this function ends.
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
    // crc16 returns the CRC as a number, here 0x2054; on the line its low byte goes first, so the
    // same frame ends in 54 20 in the next test's first row.
    EXPECT_EQ(modbus::crc16(head.data(), head.size()), 0x2054);
}

// Compares whole frames, so address, PDU, CRC and header fields are judged together. For the TCP
// read the length field is 1 unit byte + 5 PDU bytes = 6.
TEST(ModbusFrame, RequestsAsTheLineCarriesThem)
{
    struct Row {
        const char* what;
        // Built while the table is initialised, before the loop runs. The longest write is cut to
        // its first 20 characters, which is 7 bytes as hex with 6 spaces: the header and the unit.
        // Its length field is 1 + 252 = 253 = 0xFD.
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
        // The three fields after the status count for rows that expect ok; in the other rows they
        // are fillers, because the loop moves on before comparing them.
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
        // The bytes need a name: a frame holds its PDU as a pointer and a length, so the received
        // buffer is kept until the last comparison of the row.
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

// One received frame and its expected verdict. The reason is compared in each row and must be
// empty for ok; the PDU is compared for ok rows alone.
struct ReplyRow {
    const char* what;
    const char* frame;
    FrameStatus status;
    const char* reason;
    const char* pdu;
};

// Judges the rows as replies to one read sent to unit 1. The RTU and TCP checks take the same
// arguments, so one loop serves both and tcp picks the function.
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

// Covers the frame, not the meaning of the PDU: a reply with 1 register for the 2 asked is ok
// here, and the count is left to modbus::check_reply. The rows from slaves 3 and 0 end in their
// own CRC bytes (48 30 and 7B 30), so the address alone sets them apart from the good reply.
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

// The good reply has length 7: 1 unit byte and 6 PDU bytes. The row starting DE AD has a length
// field of 3 with 3 bytes after it, so its length is right; its transaction and unit differ from
// the request's too, yet the protocol id is what gets reported, so it is judged before those two.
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

// Fixes the order of the checks as well: with transaction and unit both wrong the transaction is
// reported, and the unit is reached once the transaction matches.
TEST(ModbusFrame, TcpReplyOnlyUnderItsRequestsTransaction)
{
    // The read (141,2) went out as transaction 0x0102; the reply is kept
    // taken apart either way, so that the caller can tell a late one.
    modbus::Frame request = read_request_to(1);
    // Two different nonzero bytes, 258 in decimal: swapping them gives 513, and comparing the low
    // byte alone would let the row with transaction 2 pass.
    request.transaction = 0x0102;
    struct Row {
        const char* what;
        const char* frame;
        FrameStatus status;
        const char* reason;
        unsigned transaction;
    } rows[] = {
        {"its own transaction", "01 02 00 00 00 07 01 03 04 00 01 00 05", FrameStatus::ok, "", 0x0102},
        {"the transaction before it", "01 01 00 00 00 07 01 03 04 00 01 00 05", FrameStatus::other_transaction,
         "transaction id 257 instead of 258", 0x0101},
        {"the transaction after it", "01 03 00 00 00 07 01 03 04 00 01 00 05", FrameStatus::other_transaction,
         "transaction id 259 instead of 258", 0x0103},
        {"its low byte alone", "00 02 00 00 00 07 01 03 04 00 01 00 05", FrameStatus::other_transaction,
         "transaction id 2 instead of 258", 0x0002},
        {"another transaction from another unit: the transaction tells first", "AB CD 00 00 00 07 02 03 04 00 01 00 05",
         FrameStatus::other_transaction, "transaction id 43981 instead of 258", 0xABCD},
        {"its own transaction from another unit", "01 02 00 00 00 07 02 03 04 00 01 00 05", FrameStatus::other_unit,
         "reply from unit 2", 0x0102},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto bytes = hex_bytes(row.frame);
        modbus::Frame reply;
        std::string reason;
        EXPECT_EQ(modbus::check_tcp_reply(request, bytes.data(), bytes.size(), reply, reason), row.status);
        EXPECT_EQ(reason, row.reason);
        EXPECT_EQ(reply.transaction, row.transaction);
    }
}

// The rows fit one rule: count back from current to id modulo 65536, and the result must lie
// between 1 and earlier. From 3 back to 65530 is 9 steps, so it is earlier when 9 were sent and
// not when 8 were. The current id is 0 steps back, and 10 seen from 9 is 65535 steps back, so both
// fail.
TEST(ModbusFrame, EarlierTransactionsAcrossTheWrap)
{
    struct Row {
        const char* what;
        unsigned id;
        unsigned current;
        unsigned earlier;
        bool late;
    } rows[] = {
        {"the one before", 8, 9, 8, true},
        {"the first of those sent", 1, 9, 8, true},
        {"one before the first sent", 0, 9, 8, false},
        {"the current one itself", 9, 9, 8, false},
        {"one not sent yet", 10, 9, 8, false},
        {"nothing sent before", 8, 9, 0, false},
        {"65535 before 0", 65535, 0, 1, true},
        {"65530 before 3, nine back", 65530, 3, 9, true},
        {"65530 before 3, eight sent", 65530, 3, 8, false},
        {"0 after 65535 is not earlier", 0, 65535, 100, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(modbus::earlier_transaction(static_cast<std::uint16_t>(row.id),
                                              static_cast<std::uint16_t>(row.current), row.earlier),
                  row.late);
    }
}

// The length is worked out from the first bytes of a reply. A read takes address, function and
// byte count, then the data, then 2 CRC bytes: 3 + 4 + 2 = 9 for 2 registers, 255 for 125. An
// exception is 5 bytes and a write echo 8, known from the function code alone.
TEST(ModbusFrame, WhereARtuReplyEnds)
{
    struct Row {
        const char* what;
        const char* first_bytes;
        // 0 asks for more bytes first; kRtuLengthUnknown is a separate answer, for a function code
        // whose reply length cannot be told.
        std::size_t length;
    } rows[] = {
        {"nothing yet", "", 0},
        {"the address alone", "01", 0},
        {"a read before its byte count", "01 03", 0},
        {"a read of 2 registers", "01 03 04", 9},
        {"a read of 125 registers", "01 03 FA", 255},
        {"a read with byte count 0", "01 03 00", 5},
        {"an exception", "01 83", 5},
        {"an exception to a function unknown here", "01 AD", 5},
        {"a single write's echo", "01 06", 8},
        {"a multiple write's echo", "01 10", 8},
        {"another slave's read: the length still holds", "03 03 04 00", 9},
        {"a function unknown here ends at the silence", "01 04 04", modbus::kRtuLengthUnknown},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto bytes = hex_bytes(row.first_bytes);
        EXPECT_EQ(modbus::rtu_reply_length(bytes.data(), bytes.size()), row.length);
    }
    // The real reply of the rows above is as long as they say.
    const auto reply = hex_bytes("01 03 04 00 01 00 05 6B F0");
    EXPECT_EQ(modbus::rtu_reply_length(reply.data(), 3), reply.size());
}

// A frame is 6 prefix bytes plus the count in its length field: 6 + 7 = 13 for the read reply. The
// field may run from 2 (unit and function code) to 254 (unit and 253 bytes of PDU), which makes
// 260 bytes at most.
TEST(ModbusFrame, WhereATcpFrameEnds)
{
    struct Row {
        const char* what;
        const char* prefix;
        FrameStatus status;
        std::size_t length;
    } rows[] = {
        {"a read reply of 2 registers", "00 01 00 00 00 07", FrameStatus::ok, 13},
        {"unit and function code alone", "00 01 00 00 00 02", FrameStatus::ok, 8},
        {"the longest frame", "00 01 00 00 00 FE", FrameStatus::ok, modbus::kMaxTcpFrame},
        {"one byte past the longest", "00 01 00 00 00 FF", FrameStatus::too_long, 0},
        {"a length field of 65535", "00 01 00 00 FF FF", FrameStatus::too_long, 0},
        {"the unit without a function code", "00 01 00 00 00 01", FrameStatus::too_short, 0},
        {"a length of 0", "00 01 00 00 00 00", FrameStatus::too_short, 0},
        {"protocol id 1", "00 01 00 01 00 07", FrameStatus::not_tcp, 0},
        {"bytes that are no frame", "DE AD BE EF 00 03", FrameStatus::not_tcp, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto bytes = hex_bytes(row.prefix);
        std::size_t length = 0;
        // No size is passed along, so the caller must already hold the 6 bytes of the prefix.
        EXPECT_EQ(modbus::tcp_frame_length(bytes.data(), length), row.status);
        EXPECT_EQ(length, row.length);
    }
}

TEST(ModbusFrame, LongestFramesAndOneByteMore)
{
    // A read reply of 125 registers is the longest of the meter's frames;
    // one byte past the longest PDU is no frame.
    std::vector<std::uint8_t> pdu(2 + 2 * 125, 0x11);
    pdu[0] = 0x03;
    pdu[1] = 250;
    // One byte above the limits, because the builders do not refuse an oversized PDU: the second
    // half has them write kMaxRtuFrame + 1 and kMaxTcpFrame + 1 bytes.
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
