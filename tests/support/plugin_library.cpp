/*
 * Loads the plug-in on first use, looks up its entry point and makes devices through the first
 * provider that entry point returns.
 */
#include "tests/support/plugin_library.h"

#include <dlfcn.h>

#include <stdexcept>

PluginLibrary& PluginLibrary::instance()
{
    // If the constructor throws, the static stays unbuilt and the next call tries the load again.
    static PluginLibrary library;
    return library;
}

PluginLibrary::PluginLibrary()
{
    // RTLD_NOW makes an unresolved function fail here rather than at its first call.
    handle_ = dlopen(MIRNAK_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr)
        throw std::runtime_error(std::string("cannot load the plug-in: ") + dlerror());
    entry_ = reinterpret_cast<get_providers_fn>(dlsym(handle_, "get_providers"));
    if (entry_ == nullptr)
        throw std::runtime_error("the plug-in exports no get_providers");
}

std::unique_ptr<SMDSPDevice> PluginLibrary::create_device() const
{
    // The list keeps the provider alive until create() has returned; an empty list makes at(0)
    // throw.
    const auto list = providers();
    const auto* provider = dynamic_cast<const SMDSPDeviceProvider*>(list.at(0).get());
    if (provider == nullptr)
        throw std::runtime_error("the provider is not a serial device provider");
    return std::unique_ptr<SMDSPDevice>(provider->create());
}
