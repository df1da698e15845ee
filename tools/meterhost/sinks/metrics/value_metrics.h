#pragma once

#include <string>

#include "tools/meterhost/round/value_names.h"

namespace meterhost {

// One of the device's values as Prometheus keeps it: its name after
// Prometheus' naming guide (meterhost_, the English name, the base unit,
// _total for a counter), whether it is a counter, and the factor from the
// device's unit to the base unit (kW to watts, kWh to joules). A phase's
// value is the phase label of its family ("voltage_phase_a" is
// meterhost_voltage_volts{phase="a"}), so that one query takes all three.
struct ValueMetric {
    std::string name;
    // "a", "b" or "c" for a phase's value; empty otherwise.
    std::string phase;
    // The family's HELP: the value's meaning, without the phase letter.
    std::string help;
    bool counter = false;
    double scale = 1.0;
};

// False for a value that is no number (the round's time text).
bool value_metric(const ValueName& value, ValueMetric& metric);

} // namespace meterhost
