#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/provider.h"
#include "host/sp_modbus.h"

// The built plug-in, loaded as the host loads it: dlopen, then the entry point
// looked up under its plain name. Loaded once per test program and kept.
class PluginLibrary {
public:
    static PluginLibrary& instance();

    std::vector<std::shared_ptr<Provider>> providers() const { return entry_(); }
    // A device from a fresh provider, owned by the caller.
    std::unique_ptr<SMDSPDevice> create_device() const;

private:
    PluginLibrary();
    void* handle_ = nullptr;
    get_providers_fn entry_ = nullptr;
};

// Host view of a device: the Modbus device class the host drives.
inline SPModbus& modbus(SMDSPDevice& device) { return dynamic_cast<SPModbus&>(device); }
