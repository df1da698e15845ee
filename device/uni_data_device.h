#pragma once

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <json/value.h>

#include "device/log_line.h"
#include "device/threshold_config.h"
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
        threshold_config::read_mode(config, record.device_id, b_mode_);
        if (b_mode_ == 3)
            threshold_config::read_alarm_identities(
                config, this->data_id,
                {alarm_ids, signal_names, this->threshold_levels, this->threshold_values});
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

    mutable std::mutex round_mutex_;
    CompletedRound round_{};
    bool round_ready_ = false;
};
