#include "tools/meterhost/check/meter_reading.h"

#include <cstddef>

#include "meter/mirnakpx48_data.h"
#include "meter/register_map.h"
#include "meter/signal_table.h"

namespace meterhost::check {

const char* const kPhaseNames[kPhases] = {"A", "B", "C"};
const char* const kLineNames[kPhases] = {"A-B", "B-C", "A-C"};

namespace {

using mirnak::kSignals;

// Record offsets of the values the checks read: where each block starts, and
// the width of one value in it.
constexpr std::size_t kRatios = offsetof(MirnakPX48_Data_t, ratio_regs);
constexpr std::size_t kEnergy = offsetof(MirnakPX48_Data_t, energy_regs);
constexpr std::size_t kPhase = offsetof(MirnakPX48_Data_t, phase_regs);
constexpr std::size_t kLine = offsetof(MirnakPX48_Data_t, line_regs);
constexpr std::size_t kPhaseEnergy = offsetof(MirnakPX48_Data_t, phase_energy_regs);
constexpr std::size_t kPower = offsetof(MirnakPX48_Data_t, power_regs);
constexpr std::size_t kPowerFactor = offsetof(MirnakPX48_Data_t, pf_regs);

constexpr const char* key_at(std::size_t offset)
{
    for (const mirnak::Signal& s : kSignals)
        if (s.offset == offset)
            return s.key;
    return nullptr;
}

// Every value the checks read has a key in the signal table.
constexpr bool all_keyed()
{
    for (std::size_t k = 0; k < 2; ++k)
        if (key_at(kRatios + 2 * k) == nullptr)
            return false;
    for (std::size_t k = 0; k < kEnergyValues; ++k)
        if (key_at(kEnergy + 4 * k) == nullptr)
            return false;
    for (std::size_t k = 0; k < 2 * kPhases; ++k)
        if (key_at(kPhase + 2 * k) == nullptr)
            return false;
    for (std::size_t k = 0; k < 1 + kPhases; ++k)
        if (key_at(kLine + 2 * k) == nullptr || key_at(kPowerFactor + 2 * k) == nullptr)
            return false;
    for (std::size_t k = 0; k < kPhases; ++k)
        if (key_at(kPhaseEnergy + 4 * k) == nullptr)
            return false;
    for (std::size_t k = 0; k < 3 * (1 + kPhases); ++k) // active, reactive, apparent
        if (key_at(kPower + 4 * k) == nullptr)
            return false;
    return true;
}
static_assert(all_keyed(), "every value the checks read is in the signal table");
static_assert(sizeof(MirnakPX48_Data_t::energy_regs) == 4 * kEnergyValues, "the energy block holds 30 counters");

// The register that lands at record byte `offset`.
unsigned register_at(std::size_t offset)
{
    for (const mirnak::RegisterBlock& b : mirnak::kRegisterBlocks)
        if (offset >= b.offset && offset < b.offset + 2u * b.count)
            return b.first + static_cast<unsigned>((offset - b.offset) / 2);
    return 0;
}

std::string pair_of_registers(std::size_t offset)
{
    const unsigned first = register_at(offset);
    return "registers " + std::to_string(first) + "-" + std::to_string(first + 1);
}

class ValueReader {
public:
    ValueReader(const Json::Value& values, std::vector<std::string>& missing) : values_(values), missing_(missing) {}

    double at(std::size_t offset)
    {
        const char* key = key_at(offset);
        const Json::Value* v = values_.isObject() ? values_.find(key, key + std::char_traits<char>::length(key))
                                                  : nullptr;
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

Reading read_values(const Json::Value& values)
{
    Reading r;
    ValueReader read(values, r.missing);
    r.pt = read.at(kRatios);
    r.ct = read.at(kRatios + 2);
    for (std::size_t k = 0; k < kEnergyValues; ++k)
        r.energy[k] = read.at(kEnergy + 4 * k);
    for (std::size_t p = 0; p < kPhases; ++p) {
        PhaseReading& phase = r.phase[p];
        phase.voltage = read.at(kPhase + 2 * p);
        phase.current = read.at(kPhase + 2 * (kPhases + p));
        phase.active = read.at(kPower + 4 * p);
        phase.reactive = read.at(kPower + 4 * (4 + p));
        phase.apparent = read.at(kPower + 4 * (8 + p));
        phase.power_factor = read.at(kPowerFactor + 2 * p);
        r.line[p] = read.at(kLine + 2 * (1 + p));
        r.phase_energy[p] = read.at(kPhaseEnergy + 4 * p);
    }
    r.frequency = read.at(kLine);
    r.total_active = read.at(kPower + 4 * 3);
    r.total_reactive = read.at(kPower + 4 * 7);
    r.total_apparent = read.at(kPower + 4 * 11);
    r.total_power_factor = read.at(kPowerFactor + 2 * kPhases);
    return r;
}

std::string energy_registers(std::size_t index) { return pair_of_registers(kEnergy + 4 * index); }
std::string phase_energy_registers(std::size_t phase) { return pair_of_registers(kPhaseEnergy + 4 * phase); }
const char* energy_key(std::size_t index) { return key_at(kEnergy + 4 * index); }
const char* phase_energy_key(std::size_t phase) { return key_at(kPhaseEnergy + 4 * phase); }

} // namespace meterhost::check
