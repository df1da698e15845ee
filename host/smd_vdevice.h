#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <json/value.h>

#include "host/host_api.h"
#include "host/rule_value.h"
#include "host/smd_controller.h"
#include "host/vdevice_interface.h"

// The host's data device: identity, round bookkeeping, threshold state and the
// host's sinks for records (typed records, history) and control requests.
class HOST_API SMDVDevice : public VDeviceInterface {
public:
    SMDVDevice();
    ~SMDVDevice() override;

    double Get_Value(unsigned, const std::string&) const override { throw std::out_of_range("数据未就绪"); }
    bool LoadFromCache(const std::string& image) override
    {
        return LoadFromCache(reinterpret_cast<const unsigned char*>(image.data()), static_cast<int>(image.size()));
    }
    using VDeviceInterface::LoadFromCache;
    unsigned DataId() const override { return data_id; }
    const std::string& DeviceType() const override { return device_type; }
    // The host's own handler of control codes.
    int DeviceIoControl(int code, const void* in, int inLen, void* out, int outLen, int& outSize) override;
    bool UseControllerDb() override { return use_controller_db; }

    virtual void Reset();
    virtual int InitV(SMDVDevice* parent, unsigned index, const Json::Value& config);
    virtual int Init(std::weak_ptr<SMDController> controller, unsigned data_id, const Json::Value& config);
    virtual int InitSetting(const Json::Value& config);
    virtual bool IsSupportDevice(const std::string& type) const;
    virtual std::shared_ptr<SMDVDevice> GetChildVDevice(unsigned) { return std::shared_ptr<SMDVDevice>(); }
    virtual std::vector<std::shared_ptr<SMDVDevice>> GetAllChildVDevices()
    {
        return std::vector<std::shared_ptr<SMDVDevice>>();
    }
    // Hands a typed record to the host; `last` marks the last record of a batch.
    virtual int SendSP(int type, const unsigned char* data, unsigned length, bool last);
    virtual int SendDelayData(int delay);
    virtual int SendDoData(int channel, char value);
    virtual int ReadDi(int channel);
    virtual float ReadAi(int channel);
    virtual double Get_SP_Value(unsigned index, const std::string& name);

    // Runs the host's threshold machinery over a round's rules; true when a
    // threshold was crossed.
    bool DoBatchCheckThreshold(const std::vector<rule_value>& rules);
    // Appends a record image to the device history.
    void SaveDeviceHistory(const unsigned char* data, unsigned length);

    std::uint32_t data_id = 0;
    std::string device_type;
    bool use_controller_db = false;
    boost::posix_time::ptime last_update;
    bool data_ready = false;
    std::uint16_t round_status = 0;
    bool threshold_flag = false;
    std::vector<rule_value> rule_values;
    std::map<std::string, int> threshold_levels;
    std::map<std::string, float> threshold_values;
};
