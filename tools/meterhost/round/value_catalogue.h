#pragma once

#include <cstddef>

#include "meter/signal_table.h"

namespace meterhost {

// How a home-automation server files a value (the device_class of its MQTT
// discovery); none for the ratios and the time text.
enum class DeviceClass {
    none,
    voltage,
    current,
    power,
    reactive_power,
    apparent_power,
    energy,
    reactive_energy,
    power_factor,
    frequency,
};

// How its history is kept (state_class): a reading at a moment, a counter
// that may also fall (total), or one that only grows and whose fall is a
// reset (total_increasing); none for the time text.
enum class StateClass { none, measurement, total, total_increasing };

// One of the device's values for people and for other programs.
struct ValueName {
    // The device's key in its 801 text.
    const char* key;
    // English, snake_case, unique: a JSON key and part of unique ids, so it
    // never changes once published.
    const char* name;
    // What the value is, in a few words.
    const char* meaning;
    // Its unit, "" for a plain number or text.
    const char* unit;
    // Digits after the decimal point worth showing.
    int decimals;
    DeviceClass device_class;
    StateClass state_class;
};

namespace catalogue_detail {

using D = DeviceClass;
using S = StateClass;

// Tariffs: sharp, peak, flat and valley; "total" is all four together. Phase
// values are named after their phase, "total" there is the three phases.
// A combined counter may be forward minus reverse and fall, so it is a
// total, not a total_increasing (where a fall reads as a reset).
inline constexpr ValueName kValues[] = {
    {"PT", "pt_ratio", "Voltage transformer ratio (PT)", "", 0, D::none, S::measurement},
    {"CT", "ct_ratio", "Current transformer ratio (CT)", "", 0, D::none, S::measurement},
    {"当前组合有功总电能", "combined_active_energy_total", "Combined active energy, all tariffs", "kWh", 2, D::energy,
     S::total},
    {"当前组合有功尖电能", "combined_active_energy_sharp", "Combined active energy, sharp tariff", "kWh", 2, D::energy,
     S::total},
    {"当前组合有功峰电能", "combined_active_energy_peak", "Combined active energy, peak tariff", "kWh", 2, D::energy,
     S::total},
    {"当前组合有功平电能", "combined_active_energy_flat", "Combined active energy, flat tariff", "kWh", 2, D::energy,
     S::total},
    {"当前组合有功谷电能", "combined_active_energy_valley", "Combined active energy, valley tariff", "kWh", 2,
     D::energy, S::total},
    {"当前正向总有功总电能", "forward_active_energy_total", "Forward active energy, all tariffs", "kWh", 2, D::energy,
     S::total_increasing},
    {"当前正向有功尖电能", "forward_active_energy_sharp", "Forward active energy, sharp tariff", "kWh", 2, D::energy,
     S::total_increasing},
    {"当前正向有功峰电能", "forward_active_energy_peak", "Forward active energy, peak tariff", "kWh", 2, D::energy,
     S::total_increasing},
    {"当前正向有功平电能", "forward_active_energy_flat", "Forward active energy, flat tariff", "kWh", 2, D::energy,
     S::total_increasing},
    {"当前正向有功谷电能", "forward_active_energy_valley", "Forward active energy, valley tariff", "kWh", 2, D::energy,
     S::total_increasing},
    {"当前反向总有功总电能", "reverse_active_energy_total", "Reverse active energy, all tariffs", "kWh", 2, D::energy,
     S::total_increasing},
    {"当前反向有功尖电能", "reverse_active_energy_sharp", "Reverse active energy, sharp tariff", "kWh", 2, D::energy,
     S::total_increasing},
    {"当前反向有功峰电能", "reverse_active_energy_peak", "Reverse active energy, peak tariff", "kWh", 2, D::energy,
     S::total_increasing},
    {"当前反向有功平电能", "reverse_active_energy_flat", "Reverse active energy, flat tariff", "kWh", 2, D::energy,
     S::total_increasing},
    {"当前反向有功谷电能", "reverse_active_energy_valley", "Reverse active energy, valley tariff", "kWh", 2, D::energy,
     S::total_increasing},
    {"当前组合无功总电能", "combined_reactive_energy_total", "Combined reactive energy, all tariffs", "kvarh", 2,
     D::reactive_energy, S::total},
    {"当前组合无功尖电能", "combined_reactive_energy_sharp", "Combined reactive energy, sharp tariff", "kvarh", 2,
     D::reactive_energy, S::total},
    {"当前组合无功峰电能", "combined_reactive_energy_peak", "Combined reactive energy, peak tariff", "kvarh", 2,
     D::reactive_energy, S::total},
    {"当前组合无功平电能", "combined_reactive_energy_flat", "Combined reactive energy, flat tariff", "kvarh", 2,
     D::reactive_energy, S::total},
    {"当前组合无功谷电能", "combined_reactive_energy_valley", "Combined reactive energy, valley tariff", "kvarh", 2,
     D::reactive_energy, S::total},
    {"当前正向总无功总电能", "forward_reactive_energy_total", "Forward reactive energy, all tariffs", "kvarh", 2,
     D::reactive_energy, S::total_increasing},
    {"当前正向无功尖电能", "forward_reactive_energy_sharp", "Forward reactive energy, sharp tariff", "kvarh", 2,
     D::reactive_energy, S::total_increasing},
    {"当前正向无功峰电能", "forward_reactive_energy_peak", "Forward reactive energy, peak tariff", "kvarh", 2,
     D::reactive_energy, S::total_increasing},
    {"当前正向无功平电能", "forward_reactive_energy_flat", "Forward reactive energy, flat tariff", "kvarh", 2,
     D::reactive_energy, S::total_increasing},
    {"当前正向无功谷电能", "forward_reactive_energy_valley", "Forward reactive energy, valley tariff", "kvarh", 2,
     D::reactive_energy, S::total_increasing},
    {"当前反向总无功总电能", "reverse_reactive_energy_total", "Reverse reactive energy, all tariffs", "kvarh", 2,
     D::reactive_energy, S::total_increasing},
    {"当前反向无功尖电能", "reverse_reactive_energy_sharp", "Reverse reactive energy, sharp tariff", "kvarh", 2,
     D::reactive_energy, S::total_increasing},
    {"当前反向无功峰电能", "reverse_reactive_energy_peak", "Reverse reactive energy, peak tariff", "kvarh", 2,
     D::reactive_energy, S::total_increasing},
    {"当前反向无功平电能", "reverse_reactive_energy_flat", "Reverse reactive energy, flat tariff", "kvarh", 2,
     D::reactive_energy, S::total_increasing},
    {"当前反向无功谷电能", "reverse_reactive_energy_valley", "Reverse reactive energy, valley tariff", "kvarh", 2,
     D::reactive_energy, S::total_increasing},
    {"A相电压", "voltage_phase_a", "Phase A voltage", "V", 1, D::voltage, S::measurement},
    {"B相电压", "voltage_phase_b", "Phase B voltage", "V", 1, D::voltage, S::measurement},
    {"C相电压", "voltage_phase_c", "Phase C voltage", "V", 1, D::voltage, S::measurement},
    {"A相电流", "current_phase_a", "Phase A current", "A", 1, D::current, S::measurement},
    {"B相电流", "current_phase_b", "Phase B current", "A", 1, D::current, S::measurement},
    {"C相电流", "current_phase_c", "Phase C current", "A", 1, D::current, S::measurement},
    {"频率", "frequency", "Line frequency", "Hz", 2, D::frequency, S::measurement},
    {"A-B线电压", "voltage_line_ab", "Line voltage A-B", "V", 1, D::voltage, S::measurement},
    {"B-C线电压", "voltage_line_bc", "Line voltage B-C", "V", 1, D::voltage, S::measurement},
    {"A-C线电压", "voltage_line_ac", "Line voltage A-C", "V", 1, D::voltage, S::measurement},
    {"A相正向有功电能", "forward_active_energy_phase_a", "Phase A forward active energy", "kWh", 2, D::energy,
     S::total_increasing},
    {"B相正向有功电能", "forward_active_energy_phase_b", "Phase B forward active energy", "kWh", 2, D::energy,
     S::total_increasing},
    {"C相正向有功电能", "forward_active_energy_phase_c", "Phase C forward active energy", "kWh", 2, D::energy,
     S::total_increasing},
    {"A相有功功率", "active_power_phase_a", "Phase A active power", "kW", 3, D::power, S::measurement},
    {"B相有功功率", "active_power_phase_b", "Phase B active power", "kW", 3, D::power, S::measurement},
    {"C相有功功率", "active_power_phase_c", "Phase C active power", "kW", 3, D::power, S::measurement},
    {"总有功功率", "active_power_total", "Active power, three phases", "kW", 3, D::power, S::measurement},
    {"A相无功功率", "reactive_power_phase_a", "Phase A reactive power", "kvar", 3, D::reactive_power, S::measurement},
    {"B相无功功率", "reactive_power_phase_b", "Phase B reactive power", "kvar", 3, D::reactive_power, S::measurement},
    {"C相无功功率", "reactive_power_phase_c", "Phase C reactive power", "kvar", 3, D::reactive_power, S::measurement},
    {"总无功功率", "reactive_power_total", "Reactive power, three phases", "kvar", 3, D::reactive_power,
     S::measurement},
    {"A相视在功率", "apparent_power_phase_a", "Phase A apparent power", "kVA", 3, D::apparent_power, S::measurement},
    {"B相视在功率", "apparent_power_phase_b", "Phase B apparent power", "kVA", 3, D::apparent_power, S::measurement},
    {"C相视在功率", "apparent_power_phase_c", "Phase C apparent power", "kVA", 3, D::apparent_power, S::measurement},
    {"总视在功率", "apparent_power_total", "Apparent power, three phases", "kVA", 3, D::apparent_power,
     S::measurement},
    {"A相功率因数", "power_factor_phase_a", "Phase A power factor", "", 3, D::power_factor, S::measurement},
    {"B相功率因数", "power_factor_phase_b", "Phase B power factor", "", 3, D::power_factor, S::measurement},
    {"C相功率因数", "power_factor_phase_c", "Phase C power factor", "", 3, D::power_factor, S::measurement},
    {"总功率因数", "power_factor_total", "Power factor, three phases", "", 3, D::power_factor, S::measurement},
    {"更新时间", "update_time", "Time of the round, the host's local time", "", 0, D::none, S::none},
};

} // namespace catalogue_detail

// Every value of the device for people and other programs, in the order of
// its 801 text: the one place that names, explains and files a value. The
// README's table, the csv header, --list-values, the screen table, MQTT
// discovery and the commissioning check all read it; the plug-in does not.
inline constexpr const auto& kValueCatalogue = catalogue_detail::kValues;
inline constexpr std::size_t kValueCount = sizeof kValueCatalogue / sizeof kValueCatalogue[0];

namespace catalogue_detail {

constexpr bool same_text(const char* a, const char* b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// No two values share a key, a name or a meaning.
constexpr bool all_distinct()
{
    for (std::size_t i = 0; i < kValueCount; ++i)
        for (std::size_t j = i + 1; j < kValueCount; ++j)
            if (same_text(kValueCatalogue[i].key, kValueCatalogue[j].key) ||
                same_text(kValueCatalogue[i].name, kValueCatalogue[j].name) ||
                same_text(kValueCatalogue[i].meaning, kValueCatalogue[j].meaning))
                return false;
    return true;
}

// Lower-case letters, digits and single underscores between words.
constexpr bool snake_case(const char* name)
{
    if (*name < 'a' || *name > 'z')
        return false;
    char previous = '\0';
    for (; *name != '\0'; previous = *name++) {
        const bool word = (*name >= 'a' && *name <= 'z') || (*name >= '0' && *name <= '9');
        if (!word && (*name != '_' || previous == '_'))
            return false;
    }
    return previous != '_';
}

constexpr bool all_snake_case()
{
    for (const ValueName& v : kValueCatalogue)
        if (!snake_case(v.name))
            return false;
    return true;
}

// The catalogue follows the device's signal table key by key, in its order.
constexpr bool follows_signal_table()
{
    if (kValueCount != mirnak::kSignalCount)
        return false;
    for (std::size_t i = 0; i < kValueCount; ++i)
        if (!same_text(kValueCatalogue[i].key, mirnak::kSignals[i].key))
            return false;
    return true;
}

} // namespace catalogue_detail

static_assert(catalogue_detail::follows_signal_table(), "one value per signal of the meter, in its order, by its key");
static_assert(catalogue_detail::all_distinct(), "keys, names and meanings are unique");
static_assert(catalogue_detail::all_snake_case(), "names are snake_case");

// The catalogue's entry of the value called `name`, at compile time where
// the name is a constant: nullptr when there is none.
constexpr const ValueName* catalogued(const char* name)
{
    for (const ValueName& v : kValueCatalogue)
        if (catalogue_detail::same_text(v.name, name))
            return &v;
    return nullptr;
}

constexpr bool in_catalogue(const char* name)
{
    for (const ValueName& v : kValueCatalogue)
        if (catalogue_detail::same_text(v.name, name))
            return true;
    return false;
}

// The device's key of the value called `name`.
constexpr const char* key_of(const char* name)
{
    const ValueName* v = catalogued(name);
    return v != nullptr ? v->key : nullptr;
}

} // namespace meterhost
