/*
 * Opens a plug-in library, asks its entry function for providers and keeps one device made by the
 * first device provider, seen also through its Modbus interface.
 */
#include "tools/meterhost/plugin_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdexcept>
#include <unistd.h>

namespace meterhost {

LoadedPlugin::LoadedPlugin(const std::string& path)
{
    // The library stays loaded until the process ends: its code may still be
    // on the stack of a static destructor otherwise.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        throw std::runtime_error("cannot load plug-in " + path + ": " + dlerror());
    void* entry = dlsym(handle, "get_providers");
    if (entry == nullptr)
        throw std::runtime_error("plug-in " + path + " exports no get_providers");
    providers_ = reinterpret_cast<get_providers_fn>(entry)();
    for (const auto& p : providers_) {
        if (const auto* maker = dynamic_cast<const SMDSPDeviceProvider*>(p.get())) {
            device_ = maker->create();
            break;
        }
    }
    if (device_ == nullptr)
        throw std::runtime_error("plug-in " + path + " provides no serial device");
    modbus_ = dynamic_cast<SPModbus*>(device_);
    if (modbus_ == nullptr) {
        // The destructor does not run when a constructor throws, so the device is freed here.
        delete device_;
        throw std::runtime_error("plug-in " + path + ": its device is not a Modbus device");
    }
}

LoadedPlugin::~LoadedPlugin()
{
    // The device goes before the providers are released.
    delete device_;
    providers_.clear();
}

std::string default_plugin_path()
{
    char self[PATH_MAX];
    // readlink writes no terminating zero, so the length n bounds the string.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "./mirnakpx48.so";
    std::string dir(self, static_cast<std::size_t>(n));
    // Keeps the slash: /opt/a/host becomes /opt/a/.
    dir.erase(dir.find_last_of('/') + 1);
    return dir + "mirnakpx48.so";
}

} // namespace meterhost
