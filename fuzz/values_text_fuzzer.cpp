// Any record words, any ratios, any round time: the text a device writes for
// 801 straight from the round (no 803 yet) is byte for byte Json::FastWriter's
// text of the object that a device that has handed out its object's address
// builds from the same image.
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/harness.h"
#include "standin/clock.h"

namespace {

std::string text801(MirnakPX48& device)
{
    static std::vector<char> buffer(16384);
    int size = -1;
    harness::require(device.DeviceIoControl(801, nullptr, 0, buffer.data(), static_cast<int>(buffer.size()), size) == 0,
                     "801 fits a generous buffer");
    return std::string(buffer.data(), static_cast<std::size_t>(size));
}

// Two devices for the whole run: one that never hands out its object, one
// that has, from the start.
struct Devices {
    harness::CheckingHost host;
    MirnakPX48 text_only;
    MirnakPX48 with_object;

    Devices()
    {
        const Json::Value* object = nullptr;
        int size = -1;
        with_object.DeviceIoControl(803, nullptr, 0, &object, sizeof object, size);
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    harness::prepare_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Devices devices;
    FuzzedDataProvider in(data, size);
    // Years 1970 to 2105: every field of the time stamp moves.
    standin::set_clock(static_cast<std::time_t>(in.ConsumeIntegralInRange<std::uint32_t>(0, 4294967295u)));
    std::vector<unsigned char> image(kMirnakPX48RecordSize, 0);
    const std::vector<unsigned char> words = in.ConsumeBytes<unsigned char>(kMirnakPX48RecordSize);
    if (!words.empty())
        std::memcpy(image.data(), words.data(), words.size());

    harness::require(devices.text_only.LoadFromCache(image.data(), static_cast<int>(image.size())), "image taken");
    harness::require(devices.with_object.LoadFromCache(image.data(), static_cast<int>(image.size())), "image taken");
    const std::string text = text801(devices.text_only);
    harness::require(devices.text_only.snapshot.isNull(), "no object before an 803");
    harness::require(text == text801(devices.with_object), "the text is the writer's text of the rebuilt object");
    return 0;
}
