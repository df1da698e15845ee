#pragma once

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include <json/value.h>

namespace meterhost {

// Upper bounds of the round-time histogram's buckets, in seconds: a round
// over a fast TCP gateway takes milliseconds, seven reads at 9600 baud a
// few hundred, a round with time-outs seconds.
constexpr std::array<double, 10> kRoundSecondsBuckets{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 10};

// What the metrics say of one meter: its health over the run and its last
// completed round's values.
struct MeterFigures {
    int slave = 0;
    unsigned data_id = 0;
    // Its last round completed.
    bool up = false;
    long long completed = 0;
    long long failed = 0;
    long long retries = 0;
    long long timeouts = 0;
    // Rounds per bucket of kRoundSecondsBuckets (each counted in its own
    // bucket only), the sum of their times and their count.
    std::array<long long, kRoundSecondsBuckets.size()> round_buckets{};
    double round_seconds_sum = 0;
    long long round_count = 0;
    // Unix time of the last completed round; 0 before the first.
    double last_completed = 0;
    // The device's 801 object of the last completed round, under its keys.
    Json::Value values;

    void round_took(std::chrono::duration<double> took);
};

// The broker's side, with --mqtt.
struct MqttFigures {
    bool enabled = false;
    long long published = 0;
    long long dropped = 0;
};

// The whole page in Prometheus' text format (version 0.0.4): each family
// once, with its HELP and TYPE, every meter's sample under it labelled
// slave and data_id.
std::string metrics_page(const std::vector<MeterFigures>& meters, const MqttFigures& mqtt);

} // namespace meterhost
