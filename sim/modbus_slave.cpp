/*
 * Plays the slave's side of a Modbus exchange on bare PDUs. The function code picks a handler,
 * which makes its checks before it touches the bank, so a refused write changes no register.
 * Refusals go out as exception replies, accepted writes as an echo. The only state is the caller's
 * bank, where later reads find what earlier writes stored.
 */
#include "sim/modbus_slave.h"

#include "modbus/bytes.h"
#include "modbus/protocol.h"

namespace sim {

namespace {

using modbus::be16;
using modbus::put_be16;

// A refused read, function 0x03, is answered by 0x83 and the code.
std::size_t exception(std::uint8_t function, std::uint8_t code, std::uint8_t* reply)
{
    reply[0] = static_cast<std::uint8_t>(function | modbus::kExceptionBit);
    reply[1] = code;
    return 2;
}

// The request's five bytes of function, address and field, as a write's echo.
std::size_t echo(const std::uint8_t* pdu, std::uint8_t* reply)
{
    for (std::size_t k = 0; k < 5; ++k)
        reply[k] = pdu[k];
    return 5;
}

std::size_t read_holding(const RegisterBank& bank, const std::uint8_t* pdu, std::size_t length, std::uint8_t* reply)
{
    const std::uint8_t function = pdu[0];
    if (length != 5)
        return exception(function, modbus::kIllegalDataValue, reply);
    const unsigned start = be16(pdu + 1);
    const unsigned count = be16(pdu + 3);
    if (count < 1 || count > modbus::kMaxReadRegisters)
        return exception(function, modbus::kIllegalDataValue, reply);
    // The sum is taken in unsigned int, so it does not wrap at 16 bits: 65535 + 1 passes as the
    // last register, 65535 + 2 is refused.
    if (start + count > modbus::kRegisterSpace)
        return exception(function, modbus::kIllegalDataAddress, reply);
    reply[0] = function;
    // Fits the byte, since the count is at most 125 and so gives at most 250.
    reply[1] = static_cast<std::uint8_t>(2 * count);
    for (unsigned k = 0; k < count; ++k)
        put_be16(reply + 2 + 2 * k, bank.get(start + k));
    return 2 + 2 * count;
}

std::size_t write_single(RegisterBank& bank, const std::uint8_t* pdu, std::size_t length, std::uint8_t* reply)
{
    if (length != 5)
        return exception(pdu[0], modbus::kIllegalDataValue, reply);
    // No address check is needed: a 16-bit address always lies within the bank's 65536 registers.
    bank.set(be16(pdu + 1), be16(pdu + 3));
    return echo(pdu, reply);
}

std::size_t write_multiple(RegisterBank& bank, const std::uint8_t* pdu, std::size_t length, std::uint8_t* reply)
{
    const std::uint8_t function = pdu[0];
    // Must come first, because the count and the byte count at pdu[5] are read below.
    if (length < 6)
        return exception(function, modbus::kIllegalDataValue, reply);
    const unsigned start = be16(pdu + 1);
    const unsigned count = be16(pdu + 3);
    // Count, byte count and PDU length must all agree: 3 registers need a byte count of 6 and a
    // length of 12.
    if (count < 1 || count > modbus::kMaxWriteRegisters || pdu[5] != 2 * count || length != 6 + 2 * count)
        return exception(function, modbus::kIllegalDataValue, reply);
    if (start + count > modbus::kRegisterSpace)
        return exception(function, modbus::kIllegalDataAddress, reply);
    for (unsigned k = 0; k < count; ++k)
        bank.set(start + k, be16(pdu + 6 + 2 * k));
    // Only the first five bytes go back; the byte count and the values are left out.
    return echo(pdu, reply);
}

} // namespace

std::size_t answer_pdu(RegisterBank& bank, const std::uint8_t* pdu, std::size_t length, std::uint8_t* reply)
{
    // An empty PDU has no function code to repeat, so the reply carries 0 with the exception bit,
    // 0x80.
    if (length == 0)
        return exception(0, modbus::kIllegalFunction, reply);
    switch (pdu[0]) {
    case modbus::kReadHoldingRegisters: return read_holding(bank, pdu, length, reply);
    case modbus::kWriteSingleRegister: return write_single(bank, pdu, length, reply);
    case modbus::kWriteMultipleRegisters: return write_multiple(bank, pdu, length, reply);
    default: return exception(pdu[0], modbus::kIllegalFunction, reply);
    }
}

} // namespace sim
