#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/provider.h"
#include "host/sp_modbus.h"

namespace meterhost {

// The plug-in as the controller's host loads it: dlopen, dlsym("get_providers"),
// one device from the first device provider.
class LoadedPlugin {
public:
    // Fails with std::runtime_error naming the file and what went wrong.
    explicit LoadedPlugin(const std::string& path);
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    SPModbus& device() { return *modbus_; }

private:
    std::vector<std::shared_ptr<Provider>> providers_;
    SMDSPDevice* device_ = nullptr;
    SPModbus* modbus_ = nullptr;
};

// "mirnakpx48.so" in the folder that holds the running program.
std::string default_plugin_path();

} // namespace meterhost
