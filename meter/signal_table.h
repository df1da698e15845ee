/*
 * Describes at compile time how a meter record becomes named engineering values: each row joins a
 * JSON key, a byte offset in the record and a conversion rule. Code that produces values walks the
 * rows, reads the raw bytes at the offset and lets the rule pick the arithmetic. The offsets are
 * plain numbers, so the assertions at the end stop the build when the ratios, the time stamp or
 * the record's bounds no longer agree with them.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "meter/mirnakpx48_data.h"

namespace mirnak {

// How a signal's raw words become its engineering value.
enum class Rule : std::uint8_t { ratio, energy, power, voltage, frequency, power_factor, text };

// Bytes of the record that a rule reads.
constexpr std::size_t rule_width(Rule rule)
{
    // The default stands for the rules that read one 16-bit register. A new rule that reads more
    // needs its own case, or the bounds check below would test too few bytes.
    switch (rule) {
    case Rule::energy:
    case Rule::power: return 4;
    case Rule::text: return sizeof(ttime);
    default: return 2;
    }
}

// One engineering value: its key in the snapshot, where its raw value starts
// in the record, and its rule.
struct Signal {
    // Keys must differ: they become members of one JSON object, where two equal keys would
    // collapse into one.
    const char* key;
    std::uint16_t offset;
    Rule rule;
};

// The snapshot's values in the order they are written. Currents scale with
// PT like voltages: that is how the meter reports them.
inline constexpr Signal kSignals[] = {
    {"PT", 4, Rule::ratio},
    {"CT", 6, Rule::ratio},
    {"当前组合有功总电能", 8, Rule::energy},
    {"当前组合有功尖电能", 12, Rule::energy},
    {"当前组合有功峰电能", 16, Rule::energy},
    {"当前组合有功平电能", 20, Rule::energy},
    {"当前组合有功谷电能", 24, Rule::energy},
    {"当前正向总有功总电能", 28, Rule::energy},
    {"当前正向有功尖电能", 32, Rule::energy},
    {"当前正向有功峰电能", 36, Rule::energy},
    {"当前正向有功平电能", 40, Rule::energy},
    {"当前正向有功谷电能", 44, Rule::energy},
    {"当前反向总有功总电能", 48, Rule::energy},
    {"当前反向有功尖电能", 52, Rule::energy},
    {"当前反向有功峰电能", 56, Rule::energy},
    {"当前反向有功平电能", 60, Rule::energy},
    {"当前反向有功谷电能", 64, Rule::energy},
    {"当前组合无功总电能", 68, Rule::energy},
    {"当前组合无功尖电能", 72, Rule::energy},
    {"当前组合无功峰电能", 76, Rule::energy},
    {"当前组合无功平电能", 80, Rule::energy},
    {"当前组合无功谷电能", 84, Rule::energy},
    {"当前正向总无功总电能", 88, Rule::energy},
    {"当前正向无功尖电能", 92, Rule::energy},
    {"当前正向无功峰电能", 96, Rule::energy},
    {"当前正向无功平电能", 100, Rule::energy},
    {"当前正向无功谷电能", 104, Rule::energy},
    {"当前反向总无功总电能", 108, Rule::energy},
    {"当前反向无功尖电能", 112, Rule::energy},
    {"当前反向无功峰电能", 116, Rule::energy},
    {"当前反向无功平电能", 120, Rule::energy},
    {"当前反向无功谷电能", 124, Rule::energy},
    {"A相电压", 128, Rule::voltage},
    {"B相电压", 130, Rule::voltage},
    {"C相电压", 132, Rule::voltage},
    {"A相电流", 134, Rule::voltage},
    {"B相电流", 136, Rule::voltage},
    {"C相电流", 138, Rule::voltage},
    {"频率", 140, Rule::frequency},
    {"A-B线电压", 142, Rule::voltage},
    {"B-C线电压", 144, Rule::voltage},
    {"A-C线电压", 146, Rule::voltage},
    {"A相正向有功电能", 148, Rule::energy},
    {"B相正向有功电能", 152, Rule::energy},
    {"C相正向有功电能", 156, Rule::energy},
    {"A相有功功率", 160, Rule::power},
    {"B相有功功率", 164, Rule::power},
    {"C相有功功率", 168, Rule::power},
    {"总有功功率", 172, Rule::power},
    {"A相无功功率", 176, Rule::power},
    {"B相无功功率", 180, Rule::power},
    {"C相无功功率", 184, Rule::power},
    {"总无功功率", 188, Rule::power},
    {"A相视在功率", 192, Rule::power},
    {"B相视在功率", 196, Rule::power},
    {"C相视在功率", 200, Rule::power},
    {"总视在功率", 204, Rule::power},
    {"A相功率因数", 208, Rule::power_factor},
    {"B相功率因数", 210, Rule::power_factor},
    {"C相功率因数", 212, Rule::power_factor},
    {"总功率因数", 214, Rule::power_factor},
    {"更新时间", 216, Rule::text},
};
constexpr std::size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

// The ratios come first, since every product reads them.
constexpr std::size_t kPtOffset = offsetof(MirnakPX48_Data_t, ratio_regs);
// CT is the register right after PT, so with PT at byte 4 it lies at byte 6.
constexpr std::size_t kCtOffset = kPtOffset + 2;

constexpr bool signals_inside_record()
{
    // Tests the end of each value as well as its start: the power factor at 214 takes 2 bytes and
    // ends at 216, where the time begins. Only bounds are tested; that an offset names the right
    // register is kept by hand.
    for (const Signal& s : kSignals)
        if (s.offset < kPtOffset || s.offset + rule_width(s.rule) > sizeof(MirnakPX48_Data_t))
            return false;
    return true;
}
// 2 ratios, 33 energies, 12 powers, 9 voltages and currents, 1 frequency, 4 power factors and the
// time.
static_assert(kSignalCount == 62, "the snapshot has 62 values");
static_assert(signals_inside_record(), "every signal lies inside the record");
static_assert(kSignals[0].rule == Rule::ratio && kSignals[0].offset == kPtOffset, "PT is written first");
static_assert(kSignals[1].rule == Rule::ratio && kSignals[1].offset == kCtOffset, "CT is written second");
static_assert(kSignals[kSignalCount - 1].offset == offsetof(MirnakPX48_Data_t, timestamp), "the time comes last");

} // namespace mirnak
