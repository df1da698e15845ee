#pragma once

#include <string>

#include "host/host_api.h"

// The most basic device interface of the host. The order of the virtual
// operations here and in the classes derived from it is the dispatch-table
// layout that the host and every plug-in share; never reorder it.
//
// Threading rule of the host: for one device, RefreshStatus, process_payload,
// InitSetting, LoadFromCache and the command codes 206, 210, 310 and 320 of
// DeviceIoControl run on one thread at a time (the device's serial side). DeviceIoControl with 801, 803 or
// any read-back code, and Get_Value, may come from any thread at any time,
// also while a reply of the serial side is being handled.
class HOST_API VDeviceInterface {
public:
    virtual double Get_Value(unsigned index, const std::string& name) const = 0;
    virtual bool LoadFromCache(const std::string& image) = 0;
    virtual bool LoadFromCache(const unsigned char* image, int length) = 0;
    virtual unsigned DataId() const = 0;
    virtual const std::string& DeviceType() const = 0;
    // Codes, input and output are the device's; outSize receives the bytes
    // written or needed.
    virtual int DeviceIoControl(int code, const void* in, int inLen, void* out, int outLen, int& outSize) = 0;
    virtual void RoundDone() = 0;
    virtual bool UseControllerDb() = 0;
    virtual ~VDeviceInterface();
};
