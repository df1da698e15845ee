// A cached record image as the host hands it back after a restart: any bytes,
// any length. Only a 223-byte image is taken; whatever its words, the values
// that follow are the image's and the buffer rules of 801 and 803 hold.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/harness.h"
#include "device/le_bytes.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    harness::prepare_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    harness::CheckingHost host;
    MirnakPX48 device;
    const int length = static_cast<int>(size);

    // The image exactly as given: taken only at the record's size.
    std::vector<unsigned char> image(data, data + size);
    const bool taken = device.LoadFromCache(image.data(), length);
    harness::require(taken == (size == kMirnakPX48RecordSize), "an image is taken on its length alone");
    harness::require(host.rounds == (taken ? 1 : 0), "a taken image completes one round");

    // The same bytes cut or padded to a record: always taken.
    std::vector<unsigned char> record(kMirnakPX48RecordSize, 0);
    std::memcpy(record.data(), data, size < record.size() ? size : record.size());
    harness::require(device.LoadFromCache(record.data(), static_cast<int>(record.size())), "a record is taken");
    harness::require(std::memcmp(host.last_record.data(), record.data(), 216) == 0,
                     "the host gets the image's words");

    harness::check_values(device);
    const Json::Value& values = device.snapshot;
    harness::require(values["PT"].asDouble() == le::load16(record.data() + 4) &&
                         values["CT"].asDouble() == le::load16(record.data() + 6),
                     "PT and CT are the image's");
    harness::check_write_result(device);
    return 0;
}
