/*
 * Supplies the process setup, the checking host and the device checks that the fuzz targets share.
 * The host methods run as callbacks while the device works: SendSP's record is kept in
 * last_record, and the history callback compares its own bytes with it. check_values and
 * check_write_result then question the device through DeviceIoControl, as a host would. A failed
 * check ends in fail, which aborts the process.
 */
#include "fuzz/harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

#include "meter/json_text.h"
#include "meter/signal_table.h"
#include "standin/clock.h"
#include "support/discard_output.h"

namespace {

// 2024-05-06 07:08:09 UTC.
constexpr std::time_t kStartTime = 1714979289;

} // namespace

namespace harness {

void prepare_process()
{
    // Static because std::cout keeps the bare pointer and is still flushed at exit; a local buffer
    // would be gone by then.
    static support::DiscardBuffer discard;
    std::cout.rdbuf(&discard);
    setenv("TZ", "UTC0", 1);
    // setenv alone does not make the C library take up the new zone; tzset does.
    tzset();
    standin::set_clock(kStartTime);
}

void fail(const char* what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    // abort rather than an exception, so that no catch clause on the way up can swallow a broken
    // check.
    std::abort();
}

void CheckingHost::send_sp(SMDVDevice&, int type, const unsigned char* data, unsigned length, bool last)
{
    require(type == kMirnakPX48RecordType && length == kMirnakPX48RecordSize && !last, "SendSP of a whole record");
    last_record.assign(data, data + length);
    ++rounds;
}

void CheckingHost::save_device_history(SMDVDevice&, const unsigned char* data, unsigned length)
{
    require(length == kMirnakPX48RecordSize, "history gets a whole record");
    // This also fixes the order within a round: SendSP has to come before the history call, or
    // last_record is still empty or holds the previous round.
    require(last_record.size() == length && std::memcmp(last_record.data(), data, length) == 0,
            "history gets the record SendSP got");
}

void CheckingHost::write_registers(SPModbus&, int, int count, const unsigned short* values)
{
    require(count >= 1, "a multiple-register write writes at least one register");
    // Touching each of the count values lets a memory checker notice an array shorter than the
    // count claims; the sum itself is not checked here.
    for (int k = 0; k < count; ++k)
        checksum += values[k];
}

int CheckingHost::init_setting(SPModbus&, const Json::Value& config)
{
    last_config = config;
    return 0;
}

std::string check_values(MirnakPX48& device)
{
    // No buffer: refused, with the length needed.
    int size = -1;
    // size starts at -1, so a call that leaves outSize alone fails here. A positive length is also
    // what keeps the size minus one below from wrapping.
    require(device.DeviceIoControl(801, nullptr, 0, nullptr, 0, size) == -1 && size > 0,
            "801 without a buffer gives the length needed");
    // One byte more than needed: the text, and no terminating zero.
    std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '\x5a');
    int copied_size = -1;
    require(device.DeviceIoControl(801, nullptr, 0, buffer.data(), static_cast<int>(buffer.size()), copied_size) == 0,
            "801 fits a buffer of the length it gave");
    require(copied_size == size, "801 outSize is the text's length");
    require(buffer[static_cast<std::size_t>(size)] == '\x5a', "801 writes no terminating zero");
    const std::string text(buffer.data(), static_cast<std::size_t>(size));

    // One byte short: refused, length still given, buffer untouched.
    std::vector<char> shorter(text.size() - 1, '\x5a');
    int short_size = -1;
    require(device.DeviceIoControl(801, nullptr, 0, shorter.data(), static_cast<int>(shorter.size()), short_size) == -1,
            "801 refuses a short buffer");
    require(short_size == size, "801 outSize is the text's length in a short buffer too");
    require(std::vector<char>(shorter.size(), '\x5a') == shorter, "801 leaves a short buffer untouched");

    const Json::Value* object = nullptr;
    int pointer_size = -1;
    // The buffer passed is the pointer variable itself, so the call writes an address into object,
    // not a copy of the JSON.
    require(device.DeviceIoControl(803, nullptr, 0, &object, sizeof object, pointer_size) == 0 &&
                pointer_size == static_cast<int>(sizeof object) && object == &device.snapshot,
            "803 gives the snapshot's address");
    require(json_text::compact(*object) == text, "801 text is the compact text of the 803 object");
    require(object->isNull() || (object->isObject() && object->size() == mirnak::kSignalCount),
            "the snapshot is null or holds every signal");

    // After 803 the text is produced again; it must not change.
    int again_size = -1;
    // Filled afresh, so the text compared below can only come from this second call.
    std::vector<char> again(buffer.size(), '\x5a');
    require(device.DeviceIoControl(801, nullptr, 0, again.data(), static_cast<int>(again.size()), again_size) == 0 &&
                std::string(again.data(), static_cast<std::size_t>(again_size)) == text,
            "801 gives the same text between rounds");
    return text;
}

int check_write_result(MirnakPX48& device)
{
    int result = 0;
    int size = -1;
    // The call's return value is left unchecked; only outSize and the four bytes are. result
    // starts at 0, outside the allowed set, so an unwritten buffer is noticed.
    device.DeviceIoControl(802, nullptr, 0, &result, sizeof result, size);
    require(size == 4, "read-back gives four bytes");
    require(result == -1 || result == 1 || result == 3, "write_result is -1, 1 or 3");
    return result;
}

} // namespace harness
