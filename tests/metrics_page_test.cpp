// The metrics page built from the value catalogue: every numeric value gets
// a name after Prometheus' naming guide (meterhost_, base unit, _total for a
// counter), one family per value or per value of three phases, and the
// figures of a meter come out in base units under its labels.
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/meterhost/round/value_names.h"
#include "tools/meterhost/sinks/metrics/meter_figures.h"
#include "tools/meterhost/sinks/metrics/value_metrics.h"

namespace {

using meterhost::StateClass;
using meterhost::ValueMetric;
using meterhost::ValueName;

TEST(MetricsPageTest, EveryValueHasOneNameAfterTheNamingGuide)
{
    // regex_match needs the whole name to fit: lower-case letters and underscores after the
    // prefix, no digits, and no underscore at the end.
    static const std::regex kName("meterhost_[a-z][a-z_]*[a-z]");
    std::set<std::string> samples;
    std::map<std::string, bool> family_is_counter;
    std::size_t numbers = 0;
    for (const ValueName* v = meterhost::value_names_begin(); v != meterhost::value_names_end(); ++v) {
        SCOPED_TRACE(v->name);
        ValueMetric m;
        if (!meterhost::value_metric(*v, m)) {
            EXPECT_EQ(v->state_class, StateClass::none) << "only the time text has no metric";
            continue;
        }
        ++numbers;
        EXPECT_TRUE(std::regex_match(m.name, kName)) << m.name;
        // The key joins name and phase, so the three phases of a value may share a family name,
        // while a repeated pair makes insert() report false.
        EXPECT_TRUE(samples.insert(m.name + "{" + m.phase + "}").second) << "two values share " << m.name;
        const bool counter = v->state_class == StateClass::total_increasing;
        EXPECT_EQ(m.counter, counter);
        // The size check comes first because size() - 6 would wrap around for a shorter name.
        // Comparing the result with counter tests both directions: a counter must end in _total
        // and a gauge must not. A _total further inside is allowed, as in
        // meterhost_active_power_total_watts.
        EXPECT_EQ(m.name.size() > 6 && m.name.compare(m.name.size() - 6, 6, "_total") == 0, counter) << m.name;
        // emplace() leaves an existing entry alone, so the first value of a family settles its
        // type and each later one is compared with that.
        const auto [it, fresh] = family_is_counter.emplace(m.name, counter);
        EXPECT_TRUE(fresh || it->second == counter) << "a family of counters and gauges: " << m.name;
        EXPECT_EQ(m.name.find("_k"), std::string::npos) << "a unit with a prefix: " << m.name;
        EXPECT_TRUE(m.phase.empty() || m.phase == "a" || m.phase == "b" || m.phase == "c") << m.phase;
    }
    // Exactly one catalogue entry may go without a metric; a second one refused by value_metric()
    // fails here even if its state class is none.
    EXPECT_EQ(numbers + 1, meterhost::value_name_count());
}

// One row per unit of the catalogue: the name's suffix and the factor to it.
TEST(MetricsPageTest, BaseUnitsAndPhases)
{
    struct Case {
        const char* value;
        const char* metric;
        const char* phase;
        double scale;
    };
    // The scale multiplies the meter's figure into the base unit: a kilowatt-hour is 1000 W times
    // 3600 s, so 3.6e6 joules. Where the value's own name ends in _total, the unit and the
    // counter's suffix still follow it, which gives _total_joules_total. A name that already ends
    // in _ratio gets no second one.
    const Case cases[] = {
        {"voltage_phase_b", "meterhost_voltage_volts", "b", 1},
        {"voltage_line_ab", "meterhost_voltage_line_ab_volts", "", 1},
        {"current_phase_a", "meterhost_current_amperes", "a", 1},
        {"frequency", "meterhost_frequency_hertz", "", 1},
        {"active_power_total", "meterhost_active_power_total_watts", "", 1e3},
        {"reactive_power_phase_c", "meterhost_reactive_power_volt_amperes_reactive", "c", 1e3},
        {"apparent_power_phase_a", "meterhost_apparent_power_volt_amperes", "a", 1e3},
        {"forward_active_energy_total", "meterhost_forward_active_energy_total_joules_total", "", 3.6e6},
        {"forward_active_energy_phase_a", "meterhost_forward_active_energy_joules_total", "a", 3.6e6},
        {"reverse_reactive_energy_peak", "meterhost_reverse_reactive_energy_peak_volt_ampere_reactive_seconds_total",
         "", 3.6e6},
        {"power_factor_phase_b", "meterhost_power_factor_ratio", "b", 1},
        {"pt_ratio", "meterhost_pt_ratio", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const ValueName* v = meterhost::value_by_name(c.value);
        // Stops the test on an unknown name, since the pointer is dereferenced next.
        ASSERT_NE(v, nullptr);
        ValueMetric m;
        ASSERT_TRUE(meterhost::value_metric(*v, m));
        EXPECT_EQ(m.name, c.metric);
        EXPECT_EQ(m.phase, c.phase);
        EXPECT_DOUBLE_EQ(m.scale, c.scale);
    }
}

TEST(MetricsPageTest, AMetersFiguresUnderItsLabels)
{
    meterhost::MeterFigures meter;
    meter.slave = 3;
    meter.data_id = 12;
    meter.up = true;
    meter.completed = 5;
    meter.failed = 1;
    // The histogram's buckets are cumulative and in seconds. 0.03 s lies above 0.025 and is first
    // counted under 0.05; 0.3 s joins it by 0.5, so that bucket and +Inf both show 2.
    meter.round_took(std::chrono::milliseconds(30));
    meter.round_took(std::chrono::milliseconds(300));
    meter.values[meterhost::value_by_name("voltage_phase_a")->key] = 230.2;
    meter.values[meterhost::value_by_name("active_power_total")->key] = 3.68;
    // 12000.01 times 3.6e6 is 43200036000. The page must print all these digits: rounding to six
    // significant ones would lose the last 36000 joules.
    meter.values[meterhost::value_by_name("forward_active_energy_total")->key] = 12000.01;
    meterhost::MqttFigures mqtt;
    const std::string page = meterhost::metrics_page({meter}, mqtt);
    // The closing brace is left off so that a line can add its own phase or le label before it.
    const std::string labels = "{slave=\"3\",data_id=\"12\"";
    const std::vector<std::string> lines = {
             "meterhost_meter_up" + labels + "} 1",
             "meterhost_rounds_completed_total" + labels + "} 5",
             "meterhost_rounds_failed_total" + labels + "} 1",
             "meterhost_voltage_volts" + labels + ",phase=\"a\"} 230.2",
             "meterhost_active_power_total_watts" + labels + "} 3680",
             "meterhost_forward_active_energy_total_joules_total" + labels + "} 43200036000",
             "meterhost_round_duration_seconds_bucket" + labels + ",le=\"0.025\"} 0",
             "meterhost_round_duration_seconds_bucket" + labels + ",le=\"0.05\"} 1",
             "meterhost_round_duration_seconds_bucket" + labels + ",le=\"0.5\"} 2",
             "meterhost_round_duration_seconds_bucket" + labels + ",le=\"+Inf\"} 2",
             "meterhost_round_duration_seconds_count" + labels + "} 2",
             "# TYPE meterhost_voltage_volts gauge",
             "# TYPE meterhost_forward_active_energy_total_joules_total counter",
         };
    // The line feeds on both sides make this a match of a whole line, so a longer value or an
    // additional label does not pass.
    for (const std::string& line : lines)
        EXPECT_NE(page.find("\n" + line + "\n"), std::string::npos) << line;
    // Values the meter did not give have no sample; without --mqtt no
    // broker counters.
    EXPECT_EQ(page.find("meterhost_current_amperes{"), std::string::npos);
    EXPECT_EQ(page.find("meterhost_mqtt_"), std::string::npos);
    // The meter stays as it was and only the broker's figures change, so the counter found next
    // comes from enabling them.
    mqtt.enabled = true;
    mqtt.published = 7;
    EXPECT_NE(meterhost::metrics_page({meter}, mqtt).find("\nmeterhost_mqtt_messages_published_total 7\n"),
              std::string::npos);
}

} // namespace
