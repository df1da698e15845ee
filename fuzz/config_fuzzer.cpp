// A device configuration text: parsed as the host parses it, then handed to
// InitSetting. Whatever it holds, the data id is stamped, the whole object goes
// on to the host unchanged, and alarm identities are read only in mode 3.
#include <cstdint>
#include <memory>
#include <string>

#include <json/reader.h>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    harness::prepare_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    Json::Value config;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    const char* text = reinterpret_cast<const char*>(data) + 4;
    if (!reader->parse(text, text + (size - 4), &config, &errors))
        return 0;

    harness::CheckingHost host;
    MirnakPX48 device;
    std::uint32_t id = 0;
    for (int k = 3; k >= 0; --k)
        id = (id << 8) | data[k];
    device.data_id = id;
    harness::require(device.InitSetting(config) == 0, "InitSetting passes on the host's result");
    harness::require(device.record.device_id == id, "the data id is stamped into the record");
    harness::require(host.last_config == config, "the host gets the whole configuration");
    harness::require(device.b_mode_ == 3 || (device.alarm_ids.empty() && device.signal_names.empty()),
                     "alarm identities only in mode 3");
    // The configuration changes nothing of the values.
    harness::check_values(device);
    harness::check_write_result(device);
    return 0;
}
