#include "tools/meterhost/sinks/metrics/value_metrics.h"

#include <cstring>

namespace meterhost {

namespace {

struct BaseUnit {
    const char* unit;   // as the value table gives it
    const char* suffix; // the base unit in the metric's name
    double scale;
};

// Prometheus asks for base units: watts, not kilowatts; joules for energy.
// Reactive and apparent figures follow the same steps (var, volt-ampere,
// var-second).
constexpr BaseUnit kBaseUnits[] = {
    {"V", "_volts", 1.0},
    {"A", "_amperes", 1.0},
    {"Hz", "_hertz", 1.0},
    {"kW", "_watts", 1e3},
    {"kvar", "_volt_amperes_reactive", 1e3},
    {"kVA", "_volt_amperes", 1e3},
    {"kWh", "_joules", 3.6e6},
    {"kvarh", "_volt_ampere_reactive_seconds", 3.6e6},
};

constexpr const char kPhase[] = "_phase_";
constexpr std::size_t kPhaseLength = sizeof kPhase - 1;

// "voltage_phase_a" is "voltage" of phase "a"; "Phase A voltage" its meaning.
void split_phase(const ValueName& value, ValueMetric& metric)
{
    const std::string name = value.name;
    const std::size_t at = name.size() > kPhaseLength + 1 ? name.size() - kPhaseLength - 1 : std::string::npos;
    metric.help = value.meaning;
    if (at == std::string::npos || name.compare(at, kPhaseLength, kPhase) != 0) {
        metric.name = "meterhost_" + name;
        metric.phase.clear();
        return;
    }
    metric.name = "meterhost_" + name.substr(0, at);
    metric.phase = name.substr(at + kPhaseLength);
    const std::string letter = "Phase " + std::string(1, static_cast<char>(metric.phase[0] - 'a' + 'A')) + " ";
    if (metric.help.compare(0, letter.size(), letter) == 0)
        metric.help = "Per phase: " + metric.help.substr(letter.size());
}

} // namespace

bool value_metric(const ValueName& value, ValueMetric& metric)
{
    if (value.state_class == StateClass::none)
        return false;
    split_phase(value, metric);
    metric.scale = 1.0;
    for (const BaseUnit& u : kBaseUnits)
        if (std::strcmp(u.unit, value.unit) == 0) {
            metric.name += u.suffix;
            metric.scale = u.scale;
        }
    // A power factor is a ratio; the transformer ratios carry it in their name.
    if (value.device_class == DeviceClass::power_factor)
        metric.name += "_ratio";
    metric.counter = value.state_class == StateClass::total_increasing;
    if (metric.counter)
        metric.name += "_total";
    return true;
}

} // namespace meterhost
