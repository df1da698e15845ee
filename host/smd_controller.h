#pragma once

#include "host/host_api.h"

// The controller that owns the host's devices. Devices only keep a weak
// reference to it; nothing of it is used by this plug-in.
class HOST_API SMDController {
public:
    virtual ~SMDController();
};
