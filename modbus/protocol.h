#pragma once

#include <cstddef>
#include <cstdint>

// The Modbus vocabulary both sides of a line use: function and exception
// codes, and the limits of one request.
namespace modbus {

// Function codes.
constexpr std::uint8_t kReadHoldingRegisters = 0x03;
constexpr std::uint8_t kWriteSingleRegister = 0x06;
constexpr std::uint8_t kWriteMultipleRegisters = 0x10;

// Set in the function code of a reply that refuses the request; the byte
// after it is the exception code.
constexpr std::uint8_t kExceptionBit = 0x80;

// Exception codes.
constexpr std::uint8_t kIllegalFunction = 1;
constexpr std::uint8_t kIllegalDataAddress = 2;
constexpr std::uint8_t kIllegalDataValue = 3;
constexpr std::uint8_t kSlaveDeviceFailure = 4;
constexpr std::uint8_t kAcknowledge = 5;
constexpr std::uint8_t kSlaveDeviceBusy = 6;
constexpr std::uint8_t kMemoryParityError = 8;
constexpr std::uint8_t kGatewayPathUnavailable = 10;
constexpr std::uint8_t kGatewayTargetFailed = 11;

// "illegal data address" for 2; "unknown exception" for codes without a name.
const char* exception_name(std::uint8_t code);

// Registers one request may read or write, and the longest PDU (function
// code and data) any frame carries.
constexpr unsigned kMaxReadRegisters = 125;
constexpr unsigned kMaxWriteRegisters = 123;
constexpr std::size_t kMaxPdu = 253;

// Register addresses run from 0 to 65535.
constexpr unsigned kRegisterSpace = 65536;

// The slave address every slave on a serial line listens to and none answers from.
constexpr std::uint8_t kBroadcastAddress = 0;

// The longest reads and writes fit one PDU.
static_assert(2 + 2 * kMaxReadRegisters <= kMaxPdu, "a read reply of 125 registers fits a PDU");
static_assert(6 + 2 * kMaxWriteRegisters <= kMaxPdu, "a write of 123 registers fits a PDU");

} // namespace modbus
