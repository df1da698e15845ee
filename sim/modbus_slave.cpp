#include "sim/modbus_slave.h"

namespace sim {

namespace {

constexpr std::uint8_t kIllegalFunction = 1;
constexpr std::uint8_t kIllegalAddress = 2;
constexpr std::uint8_t kIllegalValue = 3;

std::size_t exception(std::uint8_t function, std::uint8_t code, std::uint8_t* reply)
{
    reply[0] = static_cast<std::uint8_t>(function | 0x80);
    reply[1] = code;
    return 2;
}

} // namespace

std::uint16_t crc16(const std::uint8_t* data, std::size_t length)
{
    std::uint16_t crc = 0xFFFF;
    for (std::size_t k = 0; k < length; ++k) {
        crc ^= data[k];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

std::size_t answer_pdu(RegisterBank& bank, const std::uint8_t* pdu, std::size_t length, std::uint8_t* reply)
{
    if (length == 0)
        return exception(0, kIllegalFunction, reply);
    const std::uint8_t function = pdu[0];
    switch (function) {
    case kReadHolding: {
        if (length != 5)
            return exception(function, kIllegalValue, reply);
        const unsigned start = be16(pdu + 1);
        const unsigned count = be16(pdu + 3);
        if (count < 1 || count > 125)
            return exception(function, kIllegalValue, reply);
        if (start + count > RegisterBank::kSize)
            return exception(function, kIllegalAddress, reply);
        reply[0] = function;
        reply[1] = static_cast<std::uint8_t>(2 * count);
        for (unsigned k = 0; k < count; ++k)
            put_be16(reply + 2 + 2 * k, bank.get(start + k));
        return 2 + 2 * count;
    }
    case kWriteSingle: {
        if (length != 5)
            return exception(function, kIllegalValue, reply);
        bank.set(be16(pdu + 1), be16(pdu + 3));
        for (std::size_t k = 0; k < 5; ++k)
            reply[k] = pdu[k];
        return 5;
    }
    case kWriteMultiple: {
        if (length < 6)
            return exception(function, kIllegalValue, reply);
        const unsigned start = be16(pdu + 1);
        const unsigned count = be16(pdu + 3);
        if (count < 1 || count > 123 || pdu[5] != 2 * count || length != 6 + 2 * count)
            return exception(function, kIllegalValue, reply);
        if (start + count > RegisterBank::kSize)
            return exception(function, kIllegalAddress, reply);
        for (unsigned k = 0; k < count; ++k)
            bank.set(start + k, be16(pdu + 6 + 2 * k));
        for (std::size_t k = 0; k < 5; ++k)
            reply[k] = pdu[k];
        return 5;
    }
    default: return exception(function, kIllegalFunction, reply);
    }
}

} // namespace sim
