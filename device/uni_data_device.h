#pragma once

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <json/value.h>

#include "device/config_text.h"
#include "device/log_line.h"
#include "host/ttime.h"

// A device that owns one fixed-size raw record and finishes poll rounds with
// it: time-stamps it, hands it to the host as typed record TypeId, runs the
// threshold checks and writes it to the device history. It also restores the
// record from an image the host cached, and reads the threshold part of the
// device configuration. The derived device fills the record and calls
// RoundDone; process_payload stays pure.
//
// Record needs a u32 `device_id` and a ttime `timestamp`.
template <class Record, class Base, int TypeId>
class UniDataDevice : public Base {
public:
    UniDataDevice() { std::memset(&record, 0, sizeof(Record)); }
    ~UniDataDevice() override = default;

    using Base::LoadFromCache;

    bool LoadFromCache(const unsigned char* image, int length) override
    {
        if (image == nullptr || length != static_cast<int>(sizeof(Record)))
            return false;
        std::memcpy(&record, image, sizeof(Record));
        this->data_ready = true;
        RoundDone();
        return true;
    }

    void RoundDone() override
    {
        if (!this->data_ready)
            this->data_ready = true;
        this->last_update = boost::posix_time::second_clock::local_time();
        record.timestamp = get_ttime(this->last_update);
        publish_round();
        this->SMDVDevice::SendSP(TypeId, record_bytes(), sizeof(Record), false);
        this->Reset();
        this->round_status = 1;
        this->threshold_flag = false;
        RunCheckThreshold();
        LogLine() << "rvSize is " << this->rule_values.size();
        const bool crossed = this->DoBatchCheckThreshold(this->rule_values);
        this->threshold_flag = crossed || this->threshold_flag;
        this->SaveDeviceHistory(record_bytes(), sizeof(Record));
        this->rule_values.clear();
    }

    int InitSetting(const Json::Value& config) override
    {
        record.device_id = this->data_id;
        read_threshold_mode(config);
        if (b_mode_ == 3)
            read_alarm_identities(config);
        return Base::InitSetting(config);
    }

    // Per-round threshold hook; a device that contributes rules overrides it.
    virtual void RunCheckThreshold() {}

protected:
    const unsigned char* record_bytes() const { return reinterpret_cast<const unsigned char*>(&record); }
    unsigned char* record_bytes() { return reinterpret_cast<unsigned char*>(&record); }

    // One completed round as readers on other host threads see it: its
    // image, its time and its number (rounds and cache restores counted from
    // 1; 0 before the first). Readers use this instead of `record`, which a
    // poll cycle may be half-way through filling, and instead of
    // `last_update`, whose whole seconds do not tell two rounds apart.
    struct CompletedRound {
        Record image;
        boost::posix_time::ptime time;
        unsigned long long number = 0;
    };

    // The last completed round, if it is not round `known`.
    bool completed_round_since(unsigned long long known, CompletedRound& round) const
    {
        std::lock_guard<std::mutex> lock(round_mutex_);
        if (round_.number == known)
            return false;
        round = round_;
        return true;
    }

    // Whether a round has completed, and when the last one did.
    void completed_round_state(bool& ready, boost::posix_time::ptime& time) const
    {
        std::lock_guard<std::mutex> lock(round_mutex_);
        ready = round_ready_;
        time = round_.time;
    }

public:
    Record record;
    int b_mode_ = 1;
    std::map<std::string, std::string> alarm_ids;
    std::map<std::string, std::string> signal_names;
    boost::posix_time::ptime snapshot_time;
    std::mutex snapshot_mutex;
    Json::Value snapshot;

private:
    void publish_round()
    {
        std::lock_guard<std::mutex> lock(round_mutex_);
        std::memcpy(&round_.image, &record, sizeof(Record));
        round_.time = this->last_update;
        ++round_.number;
        round_ready_ = this->data_ready;
    }

    void read_threshold_mode(const Json::Value& config)
    {
        const Json::Value* app = config_text::given_member(config, "appSetting");
        if (app == nullptr)
            return;
        const Json::Value* mode = config_text::given_member(*app, "b_mode");
        std::string text;
        if (mode == nullptr || !config_text::text_form(*mode, text))
            return;
        b_mode_ = config_text::saturating_atoi(text);
        LogLine() << "InitSetting " << static_cast<std::uint32_t>(record.device_id) << " b_mode_:" << b_mode_;
    }

    void read_alarm_identities(const Json::Value& config)
    {
        LogLine() << "here 1";
        const Json::Value* settings = config_text::given_member(config, "thresholdSetting");
        if (settings == nullptr)
            return;
        LogLine() << "here 2";
        // Anything but an object holds no signals.
        if (!settings->isObject())
            return;
        for (auto it = settings->begin(); it != settings->end(); ++it) {
            const std::string key = it.name();
            LogLine() << "here " << ConfigText{key};
            const Json::Value& signal = *it;
            if (!signal.isObject())
                continue;
            std::string text;
            if (const Json::Value* name = config_text::given_member(signal, "SignalName"))
                if (config_text::text_form(*name, text))
                    signal_names[key] = text;
            std::string ids;
            for (const char* piece : {"NMAlarmID", "ID", "SignalNumber"}) {
                const Json::Value* value = config_text::given_member(signal, piece);
                if (value != nullptr && config_text::text_form(*value, text))
                    ids += text;
                else
                    LogLine() << this->data_id << " " << piece << " is missing";
                ids += ";";
            }
            LogLine() << "mobile:" << ConfigText{key} << ":" << ConfigText{ids} << " level:" << this->threshold_levels[key]
                      << " value:" << this->threshold_values[key];
            alarm_ids[key] = ids;
        }
    }

    mutable std::mutex round_mutex_;
    CompletedRound round_{};
    bool round_ready_ = false;
};
