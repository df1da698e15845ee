#pragma once

#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "tools/meterhost/check/check_result.h"
#include "tools/meterhost/run/line_figures.h"
#include "tools/meterhost/check/meter_reading.h"

// The single checks of the installation, each judged from one round's reading
// (or from all rounds, or from the line), each one small function. The
// commissioning check runs them in turn.
namespace meterhost::check {

// The voltages.
CheckResult check_voltage_balance(const Reading& r);
CheckResult check_line_voltages(const Reading& r);
CheckResult check_frequency(const Reading& r);
CheckResult check_current_without_voltage(const Reading& r);

// The powers.
CheckResult check_power_direction(const Reading& r, bool exporting);
CheckResult check_power_factor(const Reading& r);

// Figures no meter can give: a power factor above 1, an apparent power that
// is not U x I, P and Q that do not fit PF and S, a current at its voltage
// with no power at all.
CheckResult check_power_factor_range(const Reading& r);
CheckResult check_apparent_against_ui(const Reading& r);
CheckResult check_powers_against_pf(const Reading& r);
CheckResult check_current_without_power(const Reading& r);

// The meter's own figures against each other, and over the rounds.
CheckResult check_phase_totals(const Reading& r);
CheckResult check_apparent_power(const Reading& r);
CheckResult check_energy_tariffs(const Reading& r);
CheckResult check_energy_counters(const std::vector<Reading>& rounds);

// The set-up and the line.
CheckResult check_ratios(const Reading& r, int expect_pt, int expect_ct, const std::string& write_command);
CheckResult check_modbus_line(const LineFigures& line);

// Shared by the checks.
// A phase voltage under the missing share of the mean (or none at all).
bool voltage_missing(const Reading& r, std::size_t phase);
// A current of at least the floor on the phase.
bool current_flows(const Reading& r, std::size_t phase);
// "A 5.2 A at 230.2 V": a phase's current at its voltage.
std::string current_at_voltage(const Reading& r, std::size_t phase);
// The phase's current and voltage among the check's numbers.
void add_current_and_voltage(CheckResult& c, const Reading& r, std::size_t phase);
// The phase whose two line voltages are both near 1x the phase voltage: its
// voltage input is connected the wrong way round.
std::optional<std::size_t> reversed_voltage_input(const Reading& r);

// A value of the device as the tool's table of names gives it: its meaning
// for a sentence ("forward active energy, valley tariff"), its English name
// and its unit; the key itself, and no unit, for a key the table lacks.
std::string meaning_of(const char* key);
std::string name_of(const char* key);
const char* unit_of(const char* key);

// "A", "A, B" or "A, B, C".
std::string phase_list(const std::vector<std::size_t>& phases);
// A number with `decimals` places.
std::string fixed(double value, int decimals);
// The summary with what a check found, cut to the summary width.
std::string fit_summary(std::string text);

} // namespace meterhost::check
