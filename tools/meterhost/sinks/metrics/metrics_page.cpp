/*
 * Turns the meters' counters and last values into one page of metrics text. metrics_page() hands a
 * single string through the helpers in turn, and each appends whole families: a header first, then
 * the samples. round_took() files every round's time in one bucket, and round_times() later adds
 * the buckets up into the cumulative counts that a histogram shows. The page depends on the
 * figures passed in and on the value table, so it can be rebuilt at will.
 */
#include "tools/meterhost/sinks/metrics/meter_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/meterhost/round/value_names.h"
#include "tools/meterhost/sinks/metrics/value_metrics.h"

namespace meterhost {

void MeterFigures::round_took(std::chrono::duration<double> took)
{
    const double seconds = took.count();
    ++round_count;
    round_seconds_sum += seconds;
    // The bounds rise and are inclusive, so the first match is the tightest: 0.03 s goes into
    // index 3, the 0.05 bucket. A round over 10 s enters no bucket and shows only in round_count
    // and the sum.
    for (std::size_t b = 0; b < kRoundSecondsBuckets.size(); ++b)
        if (seconds <= kRoundSecondsBuckets[b]) {
            ++round_buckets[b];
            break;
        }
}

namespace {

// A sample's number with `decimals` digits after the point.
std::string fixed(double v, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// A bucket's bound as its le label: 0.005, 2.5, 10.
std::string bound(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// A value's digits in the base unit: its decimals in the device's unit less
// the powers of ten the scale adds (kW with 3 decimals are whole watts).
int scaled_decimals(int decimals, double scale)
{
    // With scale 1000, log10 gives 3: three decimals become 0, and one decimal would become -2,
    // which max() lifts to 0. A scale of 0.1 adds a decimal instead. The scale must be above zero,
    // or log10 has no finite result to cast.
    return std::max(0, decimals - static_cast<int>(std::floor(std::log10(scale))));
}

// The extra labels go in as they stand before the closing brace, so they must bring their own
// leading comma and quotes.
std::string labels(const MeterFigures& m, const std::string& more = std::string())
{
    return "{slave=\"" + std::to_string(m.slave) + "\",data_id=\"" + std::to_string(m.data_id) + "\"" + more + "}";
}

void family(std::string& page, const std::string& name, const char* type, const std::string& help)
{
    page += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// A family with one sample per meter.
template <class Figure>
void per_meter(std::string& page, const std::vector<MeterFigures>& meters, const std::string& name,
               const char* type, const std::string& help, Figure figure)
{
    family(page, name, type, help);
    // The figures passed in here are all long long; a double would come out of to_string with six
    // decimals.
    for (const MeterFigures& m : meters)
        page += name + labels(m) + " " + std::to_string(figure(m)) + "\n";
}

void health(std::string& page, const std::vector<MeterFigures>& meters)
{
    per_meter(page, meters, "meterhost_meter_up", "gauge", "1 when the meter's last round completed, else 0.",
              [](const MeterFigures& m) { return m.up ? 1LL : 0LL; });
    per_meter(page, meters, "meterhost_rounds_completed_total", "counter", "Rounds the meter completed.",
              [](const MeterFigures& m) { return m.completed; });
    per_meter(page, meters, "meterhost_rounds_failed_total", "counter", "Rounds of the meter that failed.",
              [](const MeterFigures& m) { return m.failed; });
    per_meter(page, meters, "meterhost_retries_total", "counter", "Requests to the meter sent again.",
              [](const MeterFigures& m) { return m.retries; });
    per_meter(page, meters, "meterhost_timeouts_total", "counter", "Requests to the meter that got no reply in time.",
              [](const MeterFigures& m) { return m.timeouts; });
    family(page, "meterhost_last_round_timestamp_seconds", "gauge",
           "Unix time the meter's last completed round ended.");
    // A meter without a completed round gets no sample, since 0 would read as a round in 1970.
    for (const MeterFigures& m : meters)
        if (m.last_completed > 0)
            page += "meterhost_last_round_timestamp_seconds" + labels(m) + " " + fixed(m.last_completed, 3) + "\n";
}

void round_times(std::string& page, const std::vector<MeterFigures>& meters)
{
    const std::string name = "meterhost_round_duration_seconds";
    family(page, name, "histogram", "Time of the meter's rounds, completed or failed.");
    for (const MeterFigures& m : meters) {
        long long cumulative = 0;
        for (std::size_t b = 0; b < kRoundSecondsBuckets.size(); ++b) {
            // Stored counts of 2, 3 and 1 come out as 2, 5 and 6, because each le bucket has to
            // include all the shorter rounds.
            cumulative += m.round_buckets[b];
            page += name + "_bucket" + labels(m, ",le=\"" + bound(kRoundSecondsBuckets[b]) + "\"") + " " +
                    std::to_string(cumulative) + "\n";
        }
        // Taken from round_count, not from the running sum, which lacks the rounds above the last
        // bound. This also keeps it equal to the _count sample, as the format requires.
        page += name + "_bucket" + labels(m, ",le=\"+Inf\"") + " " + std::to_string(m.round_count) + "\n";
        page += name + "_sum" + labels(m) + " " + fixed(m.round_seconds_sum, 6) + "\n";
        page += name + "_count" + labels(m) + " " + std::to_string(m.round_count) + "\n";
    }
}

// The value table keeps a value's three phases next to each other, so that
// each family's samples come together under its one HELP and TYPE.
void values(std::string& page, const std::vector<MeterFigures>& meters)
{
    std::string last_family;
    for (const ValueName* v = value_names_begin(); v != value_names_end(); ++v) {
        ValueMetric metric;
        if (!value_metric(*v, metric))
            continue;
        // A header is written only when the name changes, so a family whose rows were apart in the
        // table would get a second one.
        if (metric.name != last_family)
            family(page, metric.name, metric.counter ? "counter" : "gauge", metric.help);
        last_family = metric.name;
        const std::string phase = metric.phase.empty() ? std::string() : ",phase=\"" + metric.phase + "\"";
        for (const MeterFigures& m : meters) {
            // The const lookup adds no key and yields null for a missing one. The isObject() test
            // covers values that are no object, such as text, on which jsoncpp refuses a lookup by
            // key.
            const Json::Value& given = m.values.isObject() ? m.values[v->key] : Json::Value::nullSingleton();
            // A missing or non-numeric value leaves its sample out instead of showing 0. A reading
            // of 1.234 with 3 decimals and scale 1000 is printed as 1234.
            if (given.isNumeric())
                page += metric.name + labels(m, phase) + " " +
                        fixed(given.asDouble() * metric.scale, scaled_decimals(v->decimals, metric.scale)) + "\n";
        }
    }
}

void mqtt_lines(std::string& page, const MqttFigures& mqtt)
{
    // Without MQTT both families are absent, rather than present with zeros.
    if (!mqtt.enabled)
        return;
    family(page, "meterhost_mqtt_messages_published_total", "counter", "Messages the MQTT broker acknowledged.");
    page += "meterhost_mqtt_messages_published_total " + std::to_string(mqtt.published) + "\n";
    family(page, "meterhost_mqtt_messages_dropped_total", "counter",
           "Messages replaced by a newer one before they went out, or never sent.");
    page += "meterhost_mqtt_messages_dropped_total " + std::to_string(mqtt.dropped) + "\n";
}

} // namespace

std::string metrics_page(const std::vector<MeterFigures>& meters, const MqttFigures& mqtt)
{
    std::string page;
    health(page, meters);
    round_times(page, meters);
    mqtt_lines(page, mqtt);
    values(page, meters);
    return page;
}

} // namespace meterhost
