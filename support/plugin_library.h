#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/provider.h"
#include "host/sp_modbus.h"

namespace support {

// A plug-in file loaded as the controller's host loads it: dlopen, then the
// entry point looked up under its plain name. The library stays loaded until
// the process ends: a device's code may still be on the stack of a static
// destructor otherwise.
class PluginLibrary {
public:
    // Fails with std::runtime_error naming the file and what went wrong.
    explicit PluginLibrary(const std::string& path);

    // A fresh list from the entry point at every call.
    std::vector<std::shared_ptr<Provider>> providers() const { return entry_(); }
    // A device of the first serial device provider, owned by the caller; the
    // provider itself is let go. Fails unless the device is a Modbus device.
    std::unique_ptr<SMDSPDevice> create_device() const;

private:
    std::string path_;
    get_providers_fn entry_ = nullptr;
};

// The Modbus device class of a device, as the host drives it.
inline SPModbus& modbus_device(SMDSPDevice& device) { return dynamic_cast<SPModbus&>(device); }

// "mirnakpx48.so" in the folder that holds the running program, or in the
// installed programs' library folder when only there (an installed program in
// PREFIX/bin, its plug-in in PREFIX/<libdir>/mirnakpx48).
std::string installed_plugin();

} // namespace support
