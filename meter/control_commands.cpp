// DeviceIoControl: register writes, their read-back, and the requests the
// host's own handler serves.
#include <cstring>

#include "meter/json_text.h"
#include "device/log_line.h"
#include "meter/mirnakpx48.h"

namespace {

// Word `index` of a command's input, in the host's byte order.
std::uint16_t input_word(const void* in, int index)
{
    std::uint16_t word;
    std::memcpy(&word, static_cast<const unsigned char*>(in) + 2 * index, sizeof word);
    return word;
}

// A write names an address and at least one value.
constexpr int kMinWriteInput = 4;

} // namespace

int MirnakPX48::DeviceIoControl(int code, const void* in, int inLen, void* out, int outLen, int& outSize)
{
    LogLine() << "MirnakPX48::DeviceIoControl " << code;
    switch (code) {
    case 801: return deliver_text(out, outLen, outSize);
    case 803: return deliver_object(out, outLen, outSize);
    case 206: return write_single(in, inLen);
    case 210: return write_multiple(in, inLen);
    case 310:
    case 320: return forward_request(code, in, inLen, out, outLen, outSize);
    default: return read_back(code, in, inLen, out, outLen, outSize);
    }
}

void MirnakPX48::start_command(int code)
{
    // The next reply answers this command; a round in progress ends here.
    request_state = code;
    write_result = -1;
    SMDSPDevice::OpenPort();
}

int MirnakPX48::write_single(const void* in, int inLen)
{
    if (in == nullptr || inLen < kMinWriteInput)
        return -1;
    start_command(206);
    write_value = input_word(in, 1);
    modbus_write_register(input_word(in, 0), write_value);
    return 0;
}

int MirnakPX48::write_multiple(const void* in, int inLen)
{
    if (in == nullptr || inLen < kMinWriteInput)
        return -1;
    start_command(210);
    const int count = inLen / 2 - 1;
    write_value = count;
    const auto* values = reinterpret_cast<const unsigned short*>(static_cast<const unsigned char*>(in) + 2);
    modbus_write_registers(input_word(in, 0), count, values);
    return 0;
}

void MirnakPX48::confirm_write()
{
    const bool echoed = request_state == 206 ? reply_regs[0] == write_value
                                             : reply_regs[0] == 16 && reply_regs[1] == write_value;
    write_result = echoed ? 1 : 3;
    Reset();
}

int MirnakPX48::forward_request(int code, const void* in, int inLen, void* out, int outLen, int& outSize)
{
    start_command(code);
    if (code == 310) {
        // A length the buffer cannot have, or no buffer, is text that does not parse.
        const bool readable = inLen >= 0 && (in != nullptr || inLen == 0);
        if (!readable || !json_text::parses(static_cast<const char*>(in), static_cast<std::size_t>(inLen)))
            return -1;
    }
    return SMDVDevice::DeviceIoControl(code, in, inLen, out, outLen, outSize);
}

int MirnakPX48::read_back(int code, const void* in, int inLen, void* out, int outLen, int& outSize)
{
    const int result = write_result;
    if (out != nullptr && outLen >= static_cast<int>(sizeof result)) {
        std::memcpy(out, &result, sizeof result);
        outSize = sizeof result;
    } else {
        outSize = 0;
    }
    return SMDVDevice::DeviceIoControl(code, in, inLen, out, outLen, outSize);
}
