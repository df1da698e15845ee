#pragma once

#include <memory>
#include <vector>

#include "host/host_api.h"

class SMDSPDevice;

// What a plug-in library hands the host from its entry point: one or more
// providers, each of which creates device objects on request.
class HOST_API Provider {
public:
    virtual ~Provider() {}
};

class HOST_API SMDSPDeviceProvider : public Provider {
public:
    ~SMDSPDeviceProvider() override {}
    // A new device owned by the caller, destroyed through its virtual destructor.
    virtual SMDSPDevice* create() const = 0;
};

// The entry point that every plug-in exports under this plain name.
using get_providers_fn = std::vector<std::shared_ptr<Provider>> (*)();
