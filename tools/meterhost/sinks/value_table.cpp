#include "tools/meterhost/sinks/value_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tools/common/line_text.h"
#include "tools/meterhost/round/value_names.h"

namespace meterhost {

namespace {

// One line of the table: up to five values side by side, named as in the
// value table, which gives their keys, unit and decimals.
struct Row {
    const char* label;
    const char* names[5];
};

struct Block {
    const char* columns[5];
    const Row* rows;
    int count;
};

constexpr Row kPhaseRows[] = {
    {"Voltage", {"voltage_phase_a", "voltage_phase_b", "voltage_phase_c"}},
    {"Current", {"current_phase_a", "current_phase_b", "current_phase_c"}},
    {"Active power", {"active_power_phase_a", "active_power_phase_b", "active_power_phase_c", "active_power_total"}},
    {"Reactive power",
     {"reactive_power_phase_a", "reactive_power_phase_b", "reactive_power_phase_c", "reactive_power_total"}},
    {"Apparent power",
     {"apparent_power_phase_a", "apparent_power_phase_b", "apparent_power_phase_c", "apparent_power_total"}},
    {"Power factor", {"power_factor_phase_a", "power_factor_phase_b", "power_factor_phase_c", "power_factor_total"}},
    {"Forward active",
     {"forward_active_energy_phase_a", "forward_active_energy_phase_b", "forward_active_energy_phase_c"}},
};

constexpr Row kLineRows[] = {
    {"Line voltage", {"voltage_line_ab", "voltage_line_bc", "voltage_line_ac"}},
};

// Each row is one counter in its five tariff columns.
constexpr Row kEnergyRows[] = {
    {"Combined active",
     {"combined_active_energy_total", "combined_active_energy_sharp", "combined_active_energy_peak",
      "combined_active_energy_flat", "combined_active_energy_valley"}},
    {"Forward active",
     {"forward_active_energy_total", "forward_active_energy_sharp", "forward_active_energy_peak",
      "forward_active_energy_flat", "forward_active_energy_valley"}},
    {"Reverse active",
     {"reverse_active_energy_total", "reverse_active_energy_sharp", "reverse_active_energy_peak",
      "reverse_active_energy_flat", "reverse_active_energy_valley"}},
    {"Combined reactive",
     {"combined_reactive_energy_total", "combined_reactive_energy_sharp", "combined_reactive_energy_peak",
      "combined_reactive_energy_flat", "combined_reactive_energy_valley"}},
    {"Forward reactive",
     {"forward_reactive_energy_total", "forward_reactive_energy_sharp", "forward_reactive_energy_peak",
      "forward_reactive_energy_flat", "forward_reactive_energy_valley"}},
    {"Reverse reactive",
     {"reverse_reactive_energy_total", "reverse_reactive_energy_sharp", "reverse_reactive_energy_peak",
      "reverse_reactive_energy_flat", "reverse_reactive_energy_valley"}},
};

constexpr Block kBlocks[] = {
    {{"A", "B", "C", "total"}, kPhaseRows, sizeof kPhaseRows / sizeof kPhaseRows[0]},
    {{"A-B", "B-C", "A-C"}, kLineRows, 1},
    {{"total", "sharp", "peak", "flat", "valley"}, kEnergyRows, sizeof kEnergyRows / sizeof kEnergyRows[0]},
};

// Every value a row shows is in the catalogue, and a row's values share its
// unit, the one its label gives.
constexpr bool rows_catalogued()
{
    for (const Block& block : kBlocks)
        for (int r = 0; r < block.count; ++r)
            for (const char* name : block.rows[r].names) {
                if (name == nullptr)
                    break;
                if (!in_catalogue(name) ||
                    !catalogue_detail::same_text(catalogued(name)->unit, catalogued(block.rows[r].names[0])->unit))
                    return false;
            }
    return true;
}
static_assert(rows_catalogued(), "the table shows catalogued values, one unit a row");
static_assert(in_catalogue("update_time") && in_catalogue("pt_ratio") && in_catalogue("ct_ratio") &&
                  in_catalogue("frequency"),
              "the heading's values are catalogued");

// Each cell is one space and up to ten characters, right-aligned; the label
// column is as wide as the longest label. The widest block, five tariffs
// beside "Combined reactive (kvarh)", fills 25 + 5 x 11 = 80 columns.
constexpr std::size_t kCellText = 10;

// The value called `name` as value_text gives it, "-" when the device gave
// nothing.
std::string plain(const Json::Value& values, const char* name)
{
    const ValueName* value = value_by_name(name);
    const std::string text = value != nullptr ? value_text(*value, values[value->key]) : std::string();
    return text.empty() ? "-" : text;
}

// A number too wide for its cell loses decimals until it fits: a counter of
// tens of millions of kWh is shown to 0.1 or to the unit. A number wider
// than a cell even then is shown whole and widens its row.
std::string fitted(const Json::Value& values, const char* name)
{
    const ValueName* value = value_by_name(name);
    const Json::Value& given = value != nullptr ? values[value->key] : Json::Value::nullSingleton();
    if (!given.isNumeric() || given.isBool())
        return plain(values, name);
    char text[64];
    for (int decimals = value->decimals; decimals >= 0; --decimals) {
        std::snprintf(text, sizeof text, "%.*f", decimals, given.asDouble());
        if (std::strlen(text) <= kCellText)
            break;
    }
    return text;
}

// Right-aligned in its cell, always after at least one space.
std::string cell(const std::string& text)
{
    return std::string(1 + (text.size() < kCellText ? kCellText - text.size() : 0), ' ') + text;
}

// A row's unit: that of its first value.
std::string unit_suffix(const Row& row)
{
    const ValueName* value = value_by_name(row.names[0]);
    return value != nullptr && value->unit[0] != '\0' ? std::string(" (") + value->unit + ")" : "";
}

std::string row_label(const Row& row) { return row.label + unit_suffix(row); }

std::size_t label_width()
{
    std::size_t width = 0;
    for (const Block& block : kBlocks)
        for (int r = 0; r < block.count; ++r)
            width = std::max(width, row_label(block.rows[r]).size());
    return width;
}

} // namespace

std::string format_table(const Json::Value& values, const std::string& heading)
{
    // The heading names the line as given: a device or host name from input.
    std::string out = tools::line_text(heading) + "\n";
    out += "Updated " + plain(values, "update_time") + "   PT " + plain(values, "pt_ratio") + "   CT " +
           plain(values, "ct_ratio") + "   Frequency " + plain(values, "frequency") + " Hz\n";
    const std::size_t width = label_width();
    for (const Block& block : kBlocks) {
        out += "\n" + std::string(width, ' ');
        for (const char* column : block.columns) {
            if (column == nullptr)
                break;
            out += cell(column);
        }
        out += "\n";
        for (int r = 0; r < block.count; ++r) {
            const Row& row = block.rows[r];
            const std::string label = row_label(row);
            out += label + std::string(width - label.size(), ' ');
            for (const char* name : row.names) {
                if (name == nullptr)
                    break;
                out += cell(fitted(values, name));
            }
            out += "\n";
        }
    }
    return out;
}

} // namespace meterhost
