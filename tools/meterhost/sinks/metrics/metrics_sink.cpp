/*
 * Keeps running figures for each meter and rebuilds the whole page after every change. start()
 * must come first, as meter_round() indexes the meters in the order given there, without a range
 * check.
 */
#include "tools/meterhost/sinks/metrics/metrics_sink.h"

namespace meterhost {

bool MetricsSink::start(const std::string& host, const std::string& port, const std::vector<Meter>& meters,
                        std::string& reason)
{
    for (const Meter& m : meters) {
        MeterFigures figures;
        figures.slave = m.slave;
        figures.data_id = m.data_id;
        meters_.push_back(figures);
    }
    if (!server_.start(host, port, reason))
        return false;
    // Gives a scrape before the first round every meter, shown as not up.
    publish();
    return true;
}

void MetricsSink::meter_round(std::size_t meter, const MeterRound& round)
{
    MeterFigures& m = meters_[meter];
    const RoundRecord& record = round.record;
    m.up = record.completed();
    // A failed round keeps the earlier values and time, which then stand beside an up of 0.
    if (m.up) {
        ++m.completed;
        m.values = record.values();
        m.last_completed = std::chrono::duration<double>(record.time.time_since_epoch()).count();
    } else {
        ++m.failed;
    }
    // These arrive as totals so far, so they are assigned, not added.
    m.retries = round.retries;
    m.timeouts = round.timeouts;
    m.round_took(round.took);
    publish();
}

void MetricsSink::mqtt(long long published, long long dropped)
{
    mqtt_.enabled = true;
    mqtt_.published = published;
    mqtt_.dropped = dropped;
    publish();
}

void MetricsSink::publish() { server_.set_page(metrics_page(meters_, mqtt_)); }

} // namespace meterhost
