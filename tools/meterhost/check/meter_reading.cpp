/*
 * Converts a device's JSON values into the plain numbers the checks work on, and names the
 * registers behind the energy counters for their messages. Values are listed by catalogue name and
 * translated to device keys on lookup, so the checks deal in indexes alone. The order of the name
 * tables is therefore a contract with the callers, who use the same index for a value, its key and
 * its registers. Absent values do not stop the reading; they are noted in it for the caller to
 * test before judging.
 */
#include "tools/meterhost/check/meter_reading.h"

#include <cstddef>
#include <cstring>

#include "meter/register_map.h"
#include "meter/signal_table.h"
#include "tools/meterhost/round/value_catalogue.h"

namespace meterhost::check {

const char* const kPhaseNames[kPhases] = {"A", "B", "C"};
// Same order as kLineVoltage, so that index p names the voltage held in Reading::line[p]; the
// third pair is A-C, not C-A.
const char* const kLineNames[kPhases] = {"A-B", "B-C", "A-C"};

namespace {

// The values the checks read, by their names in the catalogue: per phase A,
// B, C, and the energy block as the meter holds it, six counters (combined,
// forward and reverse active, then reactive) of a total and four tariffs.
using PhaseNames = const char* const[kPhases];
// In each of these tables the index is the phase, 0 for A to 2 for C, as in kPhaseNames.
constexpr PhaseNames kVoltage = {"voltage_phase_a", "voltage_phase_b", "voltage_phase_c"};
constexpr PhaseNames kCurrent = {"current_phase_a", "current_phase_b", "current_phase_c"};
constexpr PhaseNames kActive = {"active_power_phase_a", "active_power_phase_b", "active_power_phase_c"};
constexpr PhaseNames kReactive = {"reactive_power_phase_a", "reactive_power_phase_b", "reactive_power_phase_c"};
constexpr PhaseNames kApparent = {"apparent_power_phase_a", "apparent_power_phase_b", "apparent_power_phase_c"};
constexpr PhaseNames kPowerFactor = {"power_factor_phase_a", "power_factor_phase_b", "power_factor_phase_c"};
constexpr PhaseNames kLineVoltage = {"voltage_line_ab", "voltage_line_bc", "voltage_line_ac"};
constexpr PhaseNames kPhaseEnergy = {"forward_active_energy_phase_a", "forward_active_energy_phase_b",
                                     "forward_active_energy_phase_c"};
// The position is the meaning: the checks compute group * 5 + tariff, with 0 for the total, so
// index 7 must stay the forward active peak. Moving an entry would compare the wrong counters
// without any error.
constexpr const char* kEnergy[kEnergyValues] = {
    "combined_active_energy_total",   "combined_active_energy_sharp",   "combined_active_energy_peak",
    "combined_active_energy_flat",    "combined_active_energy_valley",  "forward_active_energy_total",
    "forward_active_energy_sharp",    "forward_active_energy_peak",     "forward_active_energy_flat",
    "forward_active_energy_valley",   "reverse_active_energy_total",    "reverse_active_energy_sharp",
    "reverse_active_energy_peak",     "reverse_active_energy_flat",     "reverse_active_energy_valley",
    "combined_reactive_energy_total", "combined_reactive_energy_sharp", "combined_reactive_energy_peak",
    "combined_reactive_energy_flat",  "combined_reactive_energy_valley", "forward_reactive_energy_total",
    "forward_reactive_energy_sharp",  "forward_reactive_energy_peak",   "forward_reactive_energy_flat",
    "forward_reactive_energy_valley", "reverse_reactive_energy_total",  "reverse_reactive_energy_sharp",
    "reverse_reactive_energy_peak",   "reverse_reactive_energy_flat",   "reverse_reactive_energy_valley",
};

template <std::size_t N>
constexpr bool all_catalogued(const char* const (&names)[N])
{
    for (const char* name : names)
        if (!in_catalogue(name))
            return false;
    return true;
}
// Evaluated by the compiler, so a misspelt or removed name stops the build. Names that
// read_values() spells out itself are covered by the assertion after this one; a new one belongs
// there too.
static_assert(all_catalogued(kVoltage) && all_catalogued(kCurrent) && all_catalogued(kActive) &&
                  all_catalogued(kReactive) && all_catalogued(kApparent) && all_catalogued(kPowerFactor) &&
                  all_catalogued(kLineVoltage) && all_catalogued(kPhaseEnergy) && all_catalogued(kEnergy),
              "every value the checks read is in the catalogue");
static_assert(in_catalogue("pt_ratio") && in_catalogue("ct_ratio") && in_catalogue("frequency") &&
                  in_catalogue("active_power_total") && in_catalogue("reactive_power_total") &&
                  in_catalogue("apparent_power_total") && in_catalogue("power_factor_total"),
              "the ratios, the frequency and the totals are in the catalogue");

// The record byte where the device keeps the raw value of `key`.
std::size_t offset_of(const char* key)
{
    // Keys are compared by content, as equal strings need not share an address.
    for (const mirnak::Signal& s : mirnak::kSignals)
        if (std::strcmp(s.key, key) == 0)
            return s.offset;
    return 0;
}

// The register that lands at record byte `offset`.
unsigned register_at(std::size_t offset)
{
    // A register fills two bytes, so a block of 4 registers from 100 at offset 10 covers bytes 10
    // to 17, and offset 14 gives 100 + (14 - 10) / 2 = 102.
    for (const mirnak::RegisterBlock& b : mirnak::kRegisterBlocks)
        if (offset >= b.offset && offset < b.offset + 2u * b.count)
            return b.first + static_cast<unsigned>((offset - b.offset) / 2);
    return 0;
}

// Both registers of the 32-bit value called `name`.
std::string pair_of_registers(const char* name)
{
    // A 32-bit value takes two registers in a row, so a first register of 102 gives "registers
    // 102-103".
    const unsigned first = register_at(offset_of(key_of(name)));
    return "registers " + std::to_string(first) + "-" + std::to_string(first + 1);
}

// Looks up one value per call and notes the device key of each it cannot supply. It holds
// references only, so the values and the list must outlive it.
class ValueReader {
public:
    ValueReader(const Json::Value& values, std::vector<std::string>& missing) : values_(values), missing_(missing) {}

    double operator()(const char* name)
    {
        const char* key = key_of(name);
        // find() is for objects, so anything else is treated as having no keys, and every value is
        // then reported missing.
        const Json::Value* v = values_.isObject() ? values_.find(key, key + std::char_traits<char>::length(key))
                                                  : nullptr;
        // A value that is present but not a number, such as a string or null, counts as missing
        // too. The 0.0 returned is a placeholder, told from a real zero only by the entry in the
        // list.
        if (v == nullptr || !v->isNumeric()) {
            missing_.push_back(key);
            return 0.0;
        }
        return v->asDouble();
    }

private:
    const Json::Value& values_;
    std::vector<std::string>& missing_;
};

} // namespace

// The reading is complete only if `missing` is empty. Keys are noted in the order read here,
// ratios first, which decides the few that the failure message shows.
Reading read_values(const Json::Value& values)
{
    Reading r;
    ValueReader read(values, r.missing);
    r.pt = read("pt_ratio");
    r.ct = read("ct_ratio");
    for (std::size_t k = 0; k < kEnergyValues; ++k)
        r.energy[k] = read(kEnergy[k]);
    for (std::size_t p = 0; p < kPhases; ++p) {
        PhaseReading& phase = r.phase[p];
        phase.voltage = read(kVoltage[p]);
        phase.current = read(kCurrent[p]);
        phase.active = read(kActive[p]);
        phase.reactive = read(kReactive[p]);
        phase.apparent = read(kApparent[p]);
        phase.power_factor = read(kPowerFactor[p]);
        r.line[p] = read(kLineVoltage[p]);
        r.phase_energy[p] = read(kPhaseEnergy[p]);
    }
    r.frequency = read("frequency");
    r.total_active = read("active_power_total");
    r.total_reactive = read("reactive_power_total");
    r.total_apparent = read("apparent_power_total");
    r.total_power_factor = read("power_factor_total");
    return r;
}

// The index is not checked: it must be below kEnergyValues, or below kPhases for the phase
// counters.
std::string energy_registers(std::size_t index) { return pair_of_registers(kEnergy[index]); }
std::string phase_energy_registers(std::size_t phase) { return pair_of_registers(kPhaseEnergy[phase]); }
const char* energy_key(std::size_t index) { return key_of(kEnergy[index]); }
const char* phase_energy_key(std::size_t phase) { return key_of(kPhaseEnergy[phase]); }

} // namespace meterhost::check
