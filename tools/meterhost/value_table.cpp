/*
 * Lays out the device's JSON values as fixed-width text, driven by constant tables: a block holds
 * column titles and rows, a row holds the JSON keys to look up. format_table() writes the heading
 * and a summary line, then walks the blocks, padding labels with labelled() and values with
 * cell(). A value that is missing or not a number shows as "-", so the layout holds for incomplete
 * input.
 */
#include "tools/meterhost/value_table.h"

#include <cstdio>

namespace meterhost {

namespace {

// One line of the table: up to five values side by side.
struct Row {
    const char* label;
    const char* unit;
    int decimals;
    // Unused places at the end are null and end the row, so a gap in the middle would hide the
    // keys after it.
    const char* keys[5];
};

struct Block {
    const char* columns[5];
    const Row* rows;
    // rows is a bare pointer, so the length has to travel with it.
    int count;
};

// A key's position alone puts it under a column title: rows with three keys leave "total" blank.
const Row kPhaseRows[] = {
    {"Voltage", "V", 1, {"A相电压", "B相电压", "C相电压"}},
    {"Current", "A", 1, {"A相电流", "B相电流", "C相电流"}},
    {"Active power", "kW", 3, {"A相有功功率", "B相有功功率", "C相有功功率", "总有功功率"}},
    {"Reactive power", "kvar", 3, {"A相无功功率", "B相无功功率", "C相无功功率", "总无功功率"}},
    {"Apparent power", "kVA", 3, {"A相视在功率", "B相视在功率", "C相视在功率", "总视在功率"}},
    {"Power factor", "", 3, {"A相功率因数", "B相功率因数", "C相功率因数", "总功率因数"}},
    {"Forward active energy", "kWh", 2, {"A相正向有功电能", "B相正向有功电能", "C相正向有功电能"}},
};

const Row kLineRows[] = {
    {"Line voltage", "V", 1, {"A-B线电压", "B-C线电压", "A-C线电压"}},
};

const Row kEnergyRows[] = {
    {"Combined active", "kWh", 2,
     {"当前组合有功总电能", "当前组合有功尖电能", "当前组合有功峰电能", "当前组合有功平电能", "当前组合有功谷电能"}},
    {"Forward active", "kWh", 2,
     {"当前正向总有功总电能", "当前正向有功尖电能", "当前正向有功峰电能", "当前正向有功平电能", "当前正向有功谷电能"}},
    {"Reverse active", "kWh", 2,
     {"当前反向总有功总电能", "当前反向有功尖电能", "当前反向有功峰电能", "当前反向有功平电能", "当前反向有功谷电能"}},
    {"Combined reactive", "kvarh", 2,
     {"当前组合无功总电能", "当前组合无功尖电能", "当前组合无功峰电能", "当前组合无功平电能", "当前组合无功谷电能"}},
    {"Forward reactive", "kvarh", 2,
     {"当前正向总无功总电能", "当前正向无功尖电能", "当前正向无功峰电能", "当前正向无功平电能", "当前正向无功谷电能"}},
    {"Reverse reactive", "kvarh", 2,
     {"当前反向总无功总电能", "当前反向无功尖电能", "当前反向无功峰电能", "当前反向无功平电能", "当前反向无功谷电能"}},
};

// The line block's count is written out as 1; a row added to kLineRows shows only when that number
// grows too.
const Block kBlocks[] = {
    {{"A", "B", "C", "total"}, kPhaseRows, sizeof kPhaseRows / sizeof kPhaseRows[0]},
    {{"A-B", "B-C", "A-C"}, kLineRows, 1},
    {{"total", "sharp", "peak", "flat", "valley"}, kEnergyRows, sizeof kEnergyRows / sizeof kEnergyRows[0]},
};

constexpr int kLabelWidth = 28;
constexpr int kColumnWidth = 12;

// The width is a minimum: 230.5 with one decimal gets seven spaces in front, while a number longer
// than 12 characters is not cut but pushes the rest of its row right.
std::string cell(const Json::Value& values, const char* key, int decimals)
{
    char text[64];
    const Json::Value& v = values[key];
    if (!v.isNumeric())
        std::snprintf(text, sizeof text, "%*s", kColumnWidth, "-");
    else
        std::snprintf(text, sizeof text, "%*.*f", kColumnWidth, decimals, v.asDouble());
    return text;
}

// A value without padding, for the heading line.
std::string plain(const Json::Value& values, const char* key, int decimals)
{
    char text[64];
    const Json::Value& v = values[key];
    if (!v.isNumeric())
        return "-";
    std::snprintf(text, sizeof text, "%.*f", decimals, v.asDouble());
    return text;
}

std::string labelled(const std::string& label)
{
    char text[128];
    std::snprintf(text, sizeof text, "%-*s", kLabelWidth, label.c_str());
    return text;
}

} // namespace

std::string format_table(const Json::Value& values, const std::string& heading)
{
    std::string out = heading + "\n";
    // The time is text, which plain() would turn into "-".
    const std::string updated = values["更新时间"].isString() ? values["更新时间"].asString() : "-";
    out += "Updated " + updated + "   PT " + plain(values, "PT", 0) + "   CT " + plain(values, "CT", 0) +
           "   Frequency " + plain(values, "频率", 2) + " Hz\n";
    for (const Block& block : kBlocks) {
        // An empty label indents the titles to stand over their cells.
        out += "\n" + labelled("");
        for (const char* column : block.columns) {
            if (column == nullptr)
                break;
            char text[32];
            std::snprintf(text, sizeof text, "%*s", kColumnWidth, column);
            out += text;
        }
        out += "\n";
        for (int r = 0; r < block.count; ++r) {
            const Row& row = block.rows[r];
            const std::string unit = row.unit[0] != '\0' ? std::string(" (") + row.unit + ")" : "";
            out += labelled(std::string(row.label) + unit);
            for (const char* key : row.keys) {
                if (key == nullptr)
                    break;
                out += cell(values, key, row.decimals);
            }
            out += "\n";
        }
    }
    return out;
}

} // namespace meterhost
