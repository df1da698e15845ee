// Request PDUs as the master builds them and replies as it judges them,
// byte for byte.
#include <gtest/gtest.h>

#include "modbus/pdu.h"
#include "modbus/write_text.h"
#include "tests/hex_bytes.h"

namespace {

using modbus::ReplyStatus;

// Takes a plain function pointer, which a lambda converts to only if it captures nothing. The
// multiple write needs the local array, so its row has its own buffer and a lambda called on the
// spot.
std::string built(std::size_t (*build)(std::uint8_t*))
{
    std::uint8_t pdu[modbus::kMaxPdu];
    return hex_text(pdu, build(pdu));
}

TEST(ModbusRequest, ReadsAndWritesAreFramedHighByteFirst)
{
    // 0xABCD has two different bytes, so a value sent low byte first would show.
    const std::uint16_t three[] = {1, 2, 0xABCD};
    struct Row {
        const char* what;
        std::string pdu;
        const char* expected;
    } rows[] = {
        {"read of the chain's first block", built([](std::uint8_t* p) { return modbus::read_request(141, 2, p); }),
         "03 00 8D 00 02"},
        {"read of the most registers one request carries",
         built([](std::uint8_t* p) { return modbus::read_request(0x1234, 125, p); }), "03 12 34 00 7D"},
        {"single write", built([](std::uint8_t* p) { return modbus::write_single_request(40, 1234, p); }),
         "06 00 28 04 D2"},
        {"multiple write: count, byte count, the values",
         [&] {
             std::uint8_t pdu[modbus::kMaxPdu];
             return hex_text(pdu, modbus::write_multiple_request(40, three, 3, pdu));
         }(),
         "10 00 28 00 03 06 00 01 00 02 AB CD"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.pdu, row.expected);
    }
}

// 123 registers take 6 bytes of head (function, address, count, byte count) and 246 of values, 252
// in all; one register more would make 254 and pass the limit of 253.
TEST(ModbusRequest, LongestWriteFillsNoMoreThanOnePdu)
{
    std::uint16_t values[modbus::kMaxWriteRegisters];
    // Each register holds its own index, so the last word read back must be 122 and a shift or a
    // lost register shows.
    for (unsigned k = 0; k < modbus::kMaxWriteRegisters; ++k)
        values[k] = static_cast<std::uint16_t>(k);
    std::uint8_t pdu[modbus::kMaxPdu];
    const std::size_t length = modbus::write_multiple_request(0, values, modbus::kMaxWriteRegisters, pdu);
    EXPECT_EQ(length, 6u + 2 * 123);
    EXPECT_LE(length, modbus::kMaxPdu);
    // The byte count has a single byte, and 246 still fits it.
    EXPECT_EQ(pdu[5], 246);
    EXPECT_EQ(modbus::be16(pdu + length - 2), 122);
}

// The table fixes the order of the checks. The function code comes first, and an exception counts
// only with the request's code plus 0x80 and exactly 2 bytes. For a read the byte count must match
// the bytes that follow before registers are counted; for a write come length, register address,
// then quantity. The value a single write echoes is not compared.
TEST(ModbusReply, CheckedAgainstItsRequest)
{
    struct Row {
        const char* what;
        const char* request;
        const char* reply;
        ReplyStatus status;
        // Empty for an exception as for an answer: it is a valid reply, and its code is read
        // separately. An empty reply counts as function 0, and an odd byte count of 3 as 3 / 2 = 1
        // register.
        const char* reason;
    } rows[] = {
        {"read answered with its registers", "03 00 8D 00 02", "03 04 00 01 00 05", ReplyStatus::answer, ""},
        {"read answered one register short", "03 00 8D 00 02", "03 02 00 01", ReplyStatus::mismatch,
         "1 registers instead of 2"},
        {"read answered one register long", "03 00 8D 00 02", "03 06 00 01 00 05 00 07", ReplyStatus::mismatch,
         "3 registers instead of 2"},
        {"byte count larger than the data that follows", "03 00 8D 00 02", "03 04 00 01", ReplyStatus::mismatch,
         "byte count 4 with 2 bytes of registers"},
        {"byte count smaller than the data that follows", "03 00 8D 00 02", "03 02 00 01 00 05",
         ReplyStatus::mismatch, "byte count 2 with 4 bytes of registers"},
        {"odd byte count", "03 00 8D 00 02", "03 03 00 01 00", ReplyStatus::mismatch, "1 registers instead of 2"},
        {"function code alone", "03 00 8D 00 02", "03", ReplyStatus::mismatch, "0 registers instead of 2"},
        {"empty reply", "03 00 8D 00 02", "", ReplyStatus::mismatch, "function 0 answers function 3"},
        {"reply of another function", "03 00 8D 00 02", "04 04 00 01 00 05", ReplyStatus::mismatch,
         "function 4 answers function 3"},
        {"exception to the read", "03 00 8D 00 02", "83 02", ReplyStatus::exception, ""},
        {"exception to another function", "03 00 8D 00 02", "86 02", ReplyStatus::mismatch,
         "function 134 answers function 3"},
        {"exception with a byte too many", "03 00 8D 00 02", "83 02 00", ReplyStatus::mismatch,
         "function 131 answers function 3"},
        {"single write echoed", "06 00 28 04 D2", "06 00 28 04 D2", ReplyStatus::answer, ""},
        {"single write echo cut short", "06 00 28 04 D2", "06 00 28 04", ReplyStatus::mismatch,
         "a write reply of 4 bytes instead of 5"},
        {"single write answered as a read", "06 00 28 04 D2", "03 02 04 D2", ReplyStatus::mismatch,
         "function 3 answers function 6"},
        {"exception to the single write", "06 00 28 04 D2", "86 03", ReplyStatus::exception, ""},
        {"multiple write echoed", "10 00 28 00 02 04 00 01 00 02", "10 00 28 00 02", ReplyStatus::answer, ""},
        {"multiple write echo with the values", "10 00 28 00 02 04 00 01 00 02", "10 00 28 00 02 04 00 01",
         ReplyStatus::mismatch, "a write reply of 8 bytes instead of 5"},
        {"exception to the multiple write", "10 00 28 00 02 04 00 01 00 02", "90 02", ReplyStatus::exception, ""},
        {"single write echo with another value: the slave's to refuse", "06 00 28 04 D2", "06 00 28 04 D3",
         ReplyStatus::answer, ""},
        {"single write echo naming the next register", "06 00 28 04 D2", "06 00 29 04 D2", ReplyStatus::mismatch,
         "the echo names register 41 instead of 40"},
        {"single write echo naming register 0", "06 00 28 04 D2", "06 00 00 04 D2", ReplyStatus::mismatch,
         "the echo names register 0 instead of 40"},
        {"multiple write echo naming the next register", "10 00 28 00 02 04 00 01 00 02", "10 00 29 00 02",
         ReplyStatus::mismatch, "the echo names register 41 instead of 40"},
        {"multiple write echo of one register more", "10 00 28 00 02 04 00 01 00 02", "10 00 28 00 03",
         ReplyStatus::mismatch, "the echo names 3 registers instead of 2"},
        {"multiple write echo of no registers", "10 00 28 00 02 04 00 01 00 02", "10 00 28 00 00",
         ReplyStatus::mismatch, "the echo names 0 registers instead of 2"},
        {"multiple write echo wrong in both: the register is named", "10 00 28 00 02 04 00 01 00 02",
         "10 FF FF 00 07", ReplyStatus::mismatch, "the echo names register 65535 instead of 40"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto request = hex_bytes(row.request);
        const auto reply = hex_bytes(row.reply);
        std::string reason;
        EXPECT_EQ(modbus::check_reply(request.data(), request.size(), reply.data(), reply.size(), reason),
                  row.status);
        EXPECT_EQ(reason, row.reason);
    }
}

// The accessors take a pointer and no length, so the PDU must be known to be long enough
// beforehand. Register k of a read lies at byte 2 + 2k: register 1 is at bytes 4 and 5, 12 34.
TEST(ModbusReply, FieldsOfAnsweredReplies)
{
    const auto read = hex_bytes("03 06 00 01 12 34 FF FE");
    EXPECT_EQ(modbus::reply_register(read.data(), 0), 0x0001);
    EXPECT_EQ(modbus::reply_register(read.data(), 1), 0x1234);
    EXPECT_EQ(modbus::reply_register(read.data(), 2), 0xFFFE);
    const auto echo = hex_bytes("10 01 2C 00 7B");
    EXPECT_EQ(modbus::echo_address(echo.data()), 300);
    EXPECT_EQ(modbus::echo_quantity(echo.data()), 123);
    const auto request = hex_bytes("06 00 28 04 D2");
    EXPECT_EQ(modbus::request_address(request.data()), 40);
    // A single write has its value where other requests have their count, so this returns the
    // value 1234.
    EXPECT_EQ(modbus::request_quantity(request.data()), 1234);
    // The temporary vector lives until the whole expression is done, long enough for the byte to
    // be read.
    EXPECT_EQ(modbus::exception_code(hex_bytes("83 0B").data()), 11);
}

// Codes without a name of their own, 0 and 7 among them, must give a text and not a null pointer.
// 0x83 is the function byte of an exception reply, not a code, and is unknown as well.
TEST(ModbusException, NamesOfTheCodes)
{
    struct Row {
        std::uint8_t code;
        const char* name;
    } rows[] = {
        {1, "illegal function"},
        {2, "illegal data address"},
        {3, "illegal data value"},
        {4, "slave device failure"},
        {5, "acknowledge"},
        {6, "slave device busy"},
        {7, "unknown exception"},
        {8, "memory parity error"},
        {10, "gateway path unavailable"},
        {11, "gateway target failed to respond"},
        {0, "unknown exception"},
        {0x83, "unknown exception"},
    };
    for (const Row& row : rows) {
        // A std::uint8_t would be printed as a character, so it is widened to show its number.
        SCOPED_TRACE(static_cast<int>(row.code));
        // Compares the characters; EXPECT_EQ would compare the two pointers.
        EXPECT_STREQ(modbus::exception_name(row.code), row.name);
    }
}

// A write as --write takes it and the trace, the summary and the check's
// command show it.
TEST(WriteText, TheFirstRegisterThenItsValues)
{
    // The rows share these values and take the first count of them; a count of 0 leaves the text
    // ending at the equals sign.
    const std::uint16_t values[] = {1234, 0, 65535};
    struct Row {
        int address;
        std::size_t count;
        const char* text;
    };
    const Row rows[] = {{40, 1, "40=1234"}, {141, 3, "141=1234,0,65535"}, {0, 0, "0="}, {65535, 2, "65535=1234,0"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(modbus::write_text(row.address, values, row.count), row.text);
    }
}

} // namespace
