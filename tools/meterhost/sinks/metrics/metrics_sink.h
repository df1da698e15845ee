#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tools/meterhost/round/round_record.h"
#include "tools/meterhost/sinks/metrics/meter_figures.h"
#include "tools/meterhost/sinks/metrics/metrics_server.h"

namespace meterhost {

// What the runner tells the metrics of one meter's round: the round itself,
// how long it took and the meter's line figures so far.
struct MeterRound {
    const RoundRecord& record;
    std::chrono::duration<double> took;
    long long retries;
    long long timeouts;
};

// --metrics HOST:PORT: every meter's health and last values for Prometheus.
// The runner hands it each meter's round after the sinks (through its hook
// after a meter's round, since the page also counts the round's time and the
// meter's retries); the page is built then, once, and the server hands it
// out to every scrape until the next round.
class MetricsSink {
public:
    struct Meter {
        int slave;
        unsigned data_id;
    };

    // Listens at once on HOST and PORT; false with the reason when it cannot.
    bool start(const std::string& host, const std::string& port, const std::vector<Meter>& meters,
               std::string& reason);
    int port() const { return server_.port(); }

    void meter_round(std::size_t meter, const MeterRound& round);
    // With --mqtt: the broker's counters, after each round of every meter.
    void mqtt(long long published, long long dropped);

private:
    void publish();

    MetricsServer server_;
    std::vector<MeterFigures> meters_;
    MqttFigures mqtt_;
};

} // namespace meterhost
