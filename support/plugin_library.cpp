#include "support/plugin_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <stdexcept>

namespace support {

PluginLibrary::PluginLibrary(const std::string& path) : path_(path)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        throw std::runtime_error("cannot load plug-in " + path + ": " + dlerror());
    void* entry = dlsym(handle, "get_providers");
    if (entry == nullptr)
        throw std::runtime_error("plug-in " + path + " exports no get_providers");
    entry_ = reinterpret_cast<get_providers_fn>(entry);
}

std::unique_ptr<SMDSPDevice> PluginLibrary::create_device() const
{
    std::unique_ptr<SMDSPDevice> device;
    for (const auto& p : providers()) {
        if (const auto* maker = dynamic_cast<const SMDSPDeviceProvider*>(p.get())) {
            device.reset(maker->create());
            break;
        }
    }
    if (device == nullptr)
        throw std::runtime_error("plug-in " + path_ + " provides no serial device");
    if (dynamic_cast<SPModbus*>(device.get()) == nullptr)
        throw std::runtime_error("plug-in " + path_ + ": its device is not a Modbus device");
    return device;
}

std::string installed_plugin()
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "./mirnakpx48.so";
    std::string dir(self, static_cast<std::size_t>(n));
    dir.erase(dir.find_last_of('/') + 1);
    // The build tree keeps the plug-in beside the programs; an installation
    // puts the programs in bin/ and the plug-in in their own library folder,
    // <libdir>/mirnakpx48/, reached from bin/ by the path the build compiled in.
    const std::string beside = dir + "mirnakpx48.so";
    const std::string installed = dir + MIRNAK_BIN_TO_PLUGIN_DIR "/mirnakpx48.so";
    return access(beside.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0 ? installed : beside;
}

} // namespace support
