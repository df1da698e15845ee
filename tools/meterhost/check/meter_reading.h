#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <json/value.h>

namespace meterhost::check {

constexpr std::size_t kPhases = 3;
// The phases' letters, and the line voltages in the meter's order: A-B, B-C
// and the one between C and A (whose key reads "A-C").
extern const char* const kPhaseNames[kPhases];
extern const char* const kLineNames[kPhases];
// The two phases of line voltage k.
constexpr std::size_t kLinePhases[kPhases][2] = {{0, 1}, {1, 2}, {2, 0}};

// The energy block: six groups (combined, forward and reverse active, then
// the same for reactive), each a total followed by four tariffs.
constexpr std::size_t kEnergyGroups = 6;
constexpr std::size_t kTariffs = 4;
constexpr std::size_t kEnergyValues = kEnergyGroups * (1 + kTariffs);

struct PhaseReading {
    double voltage = 0.0;      // V
    double current = 0.0;      // A
    double active = 0.0;       // kW
    double reactive = 0.0;     // kvar
    double apparent = 0.0;     // kVA
    double power_factor = 0.0;
};

// One round's engineering values as the checks use them, read from the
// device's value object under the keys the value catalogue gives their names.
struct Reading {
    double pt = 0.0;
    double ct = 0.0;
    PhaseReading phase[kPhases];
    double line[kPhases] = {};
    double frequency = 0.0;
    double total_active = 0.0;
    double total_reactive = 0.0;
    double total_apparent = 0.0;
    double total_power_factor = 0.0;
    double energy[kEnergyValues] = {};
    double phase_energy[kPhases] = {};
    // Keys the object lacks or holds as something other than a number.
    std::vector<std::string> missing;

    // One step of the registers behind each kind of value.
    double voltage_count() const { return 0.1 * pt; }
    double power_count() const { return 0.001 * ct * pt; }
    double energy_count() const { return 0.01 * ct * pt; }
};

Reading read_values(const Json::Value& values);

// Where the checks name a value for a person: "registers 135-136" (both
// registers of a 32-bit value, one for a 16-bit value).
std::string energy_registers(std::size_t index);
std::string phase_energy_registers(std::size_t phase);
// The device's key of energy value `index` and of phase energy `phase`.
const char* energy_key(std::size_t index);
const char* phase_energy_key(std::size_t phase);

} // namespace meterhost::check
