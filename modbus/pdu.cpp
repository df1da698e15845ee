#include "modbus/pdu.h"

namespace modbus {

namespace {

// Function, first register and a 16-bit field: a read, a single write and
// the head of a multiple write.
std::size_t head(std::uint8_t function, std::uint16_t address, std::uint16_t field, std::uint8_t* pdu)
{
    pdu[0] = function;
    put_be16(pdu + 1, address);
    put_be16(pdu + 3, field);
    return 5;
}

// Why a read reply does not carry `count` registers: its byte count and its
// length disagree, or it carries another number of them.
std::string read_mismatch(const std::uint8_t* reply, std::size_t reply_length, unsigned count)
{
    if (reply_length < 2)
        return "0 registers instead of " + std::to_string(count);
    const std::size_t data = reply_length - 2;
    if (reply[1] != data)
        return "byte count " + std::to_string(reply[1]) + " with " + std::to_string(data) + " bytes of registers";
    return std::to_string(data / 2) + " registers instead of " + std::to_string(count);
}

} // namespace

std::size_t read_request(std::uint16_t start, std::uint16_t count, std::uint8_t* pdu)
{
    return head(kReadHoldingRegisters, start, count, pdu);
}

std::size_t write_single_request(std::uint16_t address, std::uint16_t value, std::uint8_t* pdu)
{
    return head(kWriteSingleRegister, address, value, pdu);
}

std::size_t write_multiple_request(std::uint16_t start, const std::uint16_t* values, std::uint16_t count,
                                   std::uint8_t* pdu)
{
    head(kWriteMultipleRegisters, start, count, pdu);
    pdu[5] = static_cast<std::uint8_t>(2 * count);
    for (unsigned k = 0; k < count; ++k)
        put_be16(pdu + 6 + 2 * k, values[k]);
    return 6 + 2 * static_cast<std::size_t>(count);
}

ReplyStatus check_reply(const std::uint8_t* request, std::size_t request_length, const std::uint8_t* reply,
                        std::size_t reply_length, std::string& reason)
{
    const std::uint8_t function = request_length > 0 ? request[0] : 0;
    if (reply_length == 2 && reply[0] == (function | kExceptionBit))
        return ReplyStatus::exception;
    if (reply_length < 1 || reply[0] != function) {
        reason = "function " + std::to_string(reply_length > 0 ? reply[0] : 0) + " answers function " +
                 std::to_string(function);
        return ReplyStatus::mismatch;
    }
    if (function == kReadHoldingRegisters) {
        const unsigned count = request_length >= 5 ? request_quantity(request) : 0;
        if (reply_length != 2 + 2 * static_cast<std::size_t>(count) || reply[1] != 2 * count) {
            reason = read_mismatch(reply, reply_length, count);
            return ReplyStatus::mismatch;
        }
        return ReplyStatus::answer;
    }
    // A write is answered by its echo: function, address, and the value or
    // the register count. An echo of another register, or of another count
    // for 16, answers some other write; the value of 06 is the slave's to
    // take or not, and the caller judges it.
    if (reply_length != 5) {
        reason = "a write reply of " + std::to_string(reply_length) + " bytes instead of 5";
        return ReplyStatus::mismatch;
    }
    if (request_length < 5)
        return ReplyStatus::answer;
    if (echo_address(reply) != request_address(request)) {
        reason = "the echo names register " + std::to_string(echo_address(reply)) + " instead of " +
                 std::to_string(request_address(request));
        return ReplyStatus::mismatch;
    }
    if (function == kWriteMultipleRegisters && echo_quantity(reply) != request_quantity(request)) {
        reason = "the echo names " + std::to_string(echo_quantity(reply)) + " registers instead of " +
                 std::to_string(request_quantity(request));
        return ReplyStatus::mismatch;
    }
    return ReplyStatus::answer;
}

} // namespace modbus
