#pragma once

#include "host/provider.h"

// Creates meter devices for the host; stateless, so one provider serves any
// number of devices and may be released before them.
class MirnakPX48Provider : public SMDSPDeviceProvider {
public:
    ~MirnakPX48Provider() override;
    SMDSPDevice* create() const override;
};
