#pragma once

#include "host/enum_parity.h"
#include "host/smd_vdevice.h"

// The host's serial-port device: the port, its speed and the polling hooks.
class HOST_API SMDSPDevice : public SMDVDevice {
public:
    SMDSPDevice();
    ~SMDSPDevice() override;

    // Called by the host at the start of every poll.
    virtual int RefreshStatus();
    virtual int process(unsigned char* data, unsigned length);
    virtual bool IsProcessing();
    virtual bool IsStalled();
    virtual int SendData(const unsigned char* data, unsigned length);
    virtual int SendParityData(const unsigned char* data, unsigned length, EnumParity parity);
    virtual int OpenPort();
    virtual int ClosePort();

    // Line speed; each device sets its meter's.
    int baud_rate = 0;
};
