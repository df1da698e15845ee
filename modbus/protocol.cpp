/*
 * Maps the exception codes named in protocol.h to fixed texts. Each result is a string literal, so
 * a caller may keep the pointer and must not free it.
 */
#include "modbus/protocol.h"

namespace modbus {

const char* exception_name(std::uint8_t code)
{
    switch (code) {
    case kIllegalFunction: return "illegal function";
    case kIllegalDataAddress: return "illegal data address";
    case kIllegalDataValue: return "illegal data value";
    case kSlaveDeviceFailure: return "slave device failure";
    case kAcknowledge: return "acknowledge";
    case kSlaveDeviceBusy: return "slave device busy";
    case kMemoryParityError: return "memory parity error";
    case kGatewayPathUnavailable: return "gateway path unavailable";
    case kGatewayTargetFailed: return "gateway target failed to respond";
    // Codes without a name, such as 0, 7 or 9, end here, so the result is never null.
    default: return "unknown exception";
    }
}

} // namespace modbus
