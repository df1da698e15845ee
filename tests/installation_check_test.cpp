// The limits of each check, one side and the other, on the healthy
// installation's values with a few of them changed; and the checks' numbers.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/plugin_rounds.h"
#include "tools/meterhost/check/installation_check.h"
#include "tools/meterhost/check/thresholds.h"

namespace {

using meterhost::check::CheckInput;
using meterhost::check::CheckResult;
using meterhost::check::Result;
using meterhost::check::result_word;

// The healthy installation's values, as the plug-in gives them.
const Json::Value& healthy_values()
{
    static const Json::Value values =
        values_of_rounds(load_banks(MIRNAK_CHECK_FIXTURES, {"healthy.json"}), 1).front();
    return values;
}

using Changes = std::vector<std::pair<const char*, double>>;

Json::Value changed(const Changes& changes)
{
    Json::Value values = healthy_values();
    for (const auto& [key, value] : changes)
        values[key] = value;
    return values;
}

CheckResult find(const std::vector<CheckResult>& checks, const std::string& name)
{
    for (const CheckResult& c : checks)
        if (c.name == name)
            return c;
    throw std::runtime_error("no check " + name);
}

std::vector<CheckResult> check_rounds(const std::vector<Json::Value>& rounds, bool exporting = false,
                                      int expect_pt = 0, int expect_ct = 0)
{
    CheckInput input;
    input.rounds = rounds;
    input.line.timeout_ms = 1000;
    input.line.rounds_completed = static_cast<long long>(rounds.size());
    input.exporting = exporting;
    input.expect_pt = expect_pt;
    input.expect_ct = expect_ct;
    return meterhost::check::run_checks(input);
}

const double kSqrt3 = std::sqrt(3.0);

struct LimitCase {
    const char* name;
    Changes changes;
    const char* check;
    Result result;
    const char* says; // part of the message; "" for none to look for
};

// B and C at 230 V, A raised so that its share above the mean is the given one:
// mean = 460 / (2 - share), A = (1 + share) x mean.
double phase_a_above_mean(double share) { return (1.0 + share) * 460.0 / (2.0 - share); }

// The three lines at sqrt(3) x 230 V but A-B at `factor` times that.
Changes lines_at_230(double factor)
{
    return {{"A相电压", 230.0}, {"B相电压", 230.0}, {"C相电压", 230.0}, {"A-B线电压", factor * kSqrt3 * 230.0},
            {"B-C线电压", kSqrt3 * 230.0}, {"A-C线电压", kSqrt3 * 230.0}};
}

Changes with(Changes a, const Changes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Changes kBalanced = {{"A相电压", 230.0}, {"B相电压", 230.0}, {"C相电压", 230.0}};

const LimitCase kLimits[] = {
    // Voltage balance: warn beyond 5% from the mean, fail beyond 15%, or a
    // phase under 10% of the mean.
    {"voltage 4.9% off the mean passes", with(kBalanced, {{"A相电压", phase_a_above_mean(0.049)}}), "voltage balance",
     Result::pass, ""},
    {"voltage 5.1% off the mean warns", with(kBalanced, {{"A相电压", phase_a_above_mean(0.051)}}), "voltage balance",
     Result::warn, "differ by up to 5.1%"},
    {"voltage 14.9% off the mean warns", with(kBalanced, {{"A相电压", phase_a_above_mean(0.149)}}),
     "voltage balance", Result::warn, ""},
    {"voltage 15.1% off the mean fails", with(kBalanced, {{"A相电压", phase_a_above_mean(0.151)}}),
     "voltage balance", Result::fail, "lost neutral"},
    {"phase at 11% of the mean is low, not missing", with(kBalanced, {{"C相电压", 0.11 * 460.0 / 2.89}}),
     "voltage balance", Result::fail, "differ by up to"},
    {"phase at 9% of the mean is missing", with(kBalanced, {{"C相电压", 0.09 * 460.0 / 2.91}}), "voltage balance",
     Result::fail, "phase C missing"},
    {"no voltage on any phase", {{"A相电压", 0.0}, {"B相电压", 0.0}, {"C相电压", 0.0}}, "voltage balance",
     Result::fail, "no voltage on any phase"},
    // At a limit exactly the figure is still within it: 30 V off a mean of
    // 200 V is 15% as a double, and 10 V off it 5%.
    {"voltage exactly 15% off the mean warns", {{"A相电压", 230.0}, {"B相电压", 170.0}, {"C相电压", 200.0}},
     "voltage balance", Result::warn, "differ by up to 15.0%"},
    {"voltage exactly 5% off the mean passes", {{"A相电压", 210.0}, {"B相电压", 190.0}, {"C相电压", 200.0}},
     "voltage balance", Result::pass, ""},

    // Line voltages: warn beyond 3% from sqrt(3) x the phases, fail beyond 10%.
    {"line voltage 2.9% high passes", lines_at_230(1.029), "line voltages", Result::pass, ""},
    {"line voltage 3.1% high warns", lines_at_230(1.031), "line voltages", Result::warn, "A-B is 1.031"},
    {"line voltage 9.9% low warns", lines_at_230(0.901), "line voltages", Result::warn, ""},
    {"line voltage 10.1% low fails", lines_at_230(0.899), "line voltages", Result::fail, "A-B is 0.899"},
    {"one line near 1x is no reversed input", lines_at_230(1.0 / kSqrt3), "line voltages", Result::fail,
     "a lost neutral, or a voltage input on the wrong terminal"},
    // Every line near 1x fits a reversed input on each phase: none is named.
    {"every line near 1x names no phase",
     {{"A相电压", 230.0}, {"B相电压", 230.0}, {"C相电压", 230.0}, {"A-B线电压", 230.0}, {"B-C线电压", 230.0},
      {"A-C线电压", 230.0}},
     "line voltages", Result::fail, "a lost neutral, or a voltage input on the wrong terminal"},
    {"lines beside a missing phase are not judged",
     {{"A相电压", 230.0}, {"B相电压", 0.0}, {"C相电压", 230.0}, {"A-B线电压", 230.0}, {"B-C线电压", 230.0},
      {"A-C线电压", kSqrt3 * 230.0}},
     "line voltages", Result::pass, "A-B, B-C not judged"},

    // Frequency: the 50 Hz and the 60 Hz bands.
    {"44.99 Hz fails", {{"频率", 44.99}}, "frequency", Result::fail, "44.99 Hz is outside"},
    {"45.00 Hz passes", {{"频率", 45.0}}, "frequency", Result::pass, ""},
    {"55.00 Hz passes", {{"频率", 55.0}}, "frequency", Result::pass, ""},
    {"60.00 Hz passes", {{"频率", 60.0}}, "frequency", Result::pass, ""},
    {"65.00 Hz passes", {{"频率", 65.0}}, "frequency", Result::pass, ""},
    {"65.01 Hz fails", {{"频率", 65.01}}, "frequency", Result::fail, ""},

    // Current without voltage: from 2 counts of the current register (0.2 A at PT 1).
    {"0.1 A on a phase without voltage is noise", {{"B相电压", 0.0}, {"B相电流", 0.1}}, "current without voltage",
     Result::pass, ""},
    {"0.2 A on a phase without voltage fails", {{"B相电压", 0.0}, {"B相电流", 0.2}}, "current without voltage",
     Result::fail, "voltage input of phase B lost (fuse?)"},
    {"currents on two phases without voltage", {{"A相电压", 0.0}, {"C相电压", 0.0}}, "current without voltage",
     Result::fail, "voltage inputs of phases A, C lost (fuse?)"},

    // Power direction: beyond 5 counts of the power register (5 W at ratios 1).
    {"-4 W on a phase is no direction", {{"C相有功功率", -0.004}}, "power direction", Result::pass, ""},
    {"-6 W on a phase warns", {{"C相有功功率", -0.006}}, "power direction", Result::warn,
     "current transformer of phase C reversed?"},
    {"two phases negative warns", {{"A相有功功率", -1.185}, {"C相有功功率", -1.402}}, "power direction", Result::warn,
     "current transformer of phase A reversed?; current transformer of phase C reversed?"},
    {"every phase negative asks about export",
     {{"A相有功功率", -1.185}, {"B相有功功率", -1.093}, {"C相有功功率", -1.402}}, "power direction", Result::warn,
     "give --export"},

    // Power factor: one phase below 0.5 while the others are above 0.9.
    {"power factor 0.49 beside two above 0.9 warns", {{"B相功率因数", 0.49}}, "power factor", Result::warn,
     "power factor B 0.490"},
    {"power factor 0.51 passes", {{"B相功率因数", 0.51}}, "power factor", Result::pass, ""},
    {"power factor 0.4 beside one at 0.89 passes", {{"B相功率因数", 0.4}, {"A相功率因数", 0.89}}, "power factor",
     Result::pass, ""},
    {"two low power factors beside one above 0.9 warn", {{"A相功率因数", 0.4}, {"B相功率因数", 0.3}},
     "power factor", Result::warn, "power factor A 0.400, B 0.300"},
    {"every power factor low is the load", {{"A相功率因数", 0.4}, {"B相功率因数", 0.3}, {"C相功率因数", 0.45}},
     "power factor", Result::pass, ""},
    {"a phase without current has no power factor", {{"B相电流", 0.0}, {"B相功率因数", 0.0}}, "power factor",
     Result::pass, ""},

    // Power factor range: |PF| up to 1 and one step of its register (0.001).
    {"power factor 1.001 passes", {{"B相功率因数", 1.001}}, "power factor range", Result::pass, ""},
    {"power factor 1.002 fails", {{"B相功率因数", 1.002}}, "power factor range", Result::fail,
     "power factor of phase B is 1.002, above 1"},
    {"power factor 1.99 fails", {{"A相功率因数", 1.99}}, "power factor range", Result::fail,
     "power factor of phase A is 1.990, above 1"},
    {"total power factor 1.5 fails", {{"总功率因数", 1.5}}, "power factor range", Result::fail,
     "total power factor is 1.500, above 1"},

    // Current without power: a current (from 2 counts) at its phase's voltage
    // whose U x I is 10 counts of power or more, while P, Q and S are all
    // within 5 counts of 0.
    {"5.2 A at 230.2 V with every power 0 fails",
     {{"A相有功功率", 0.0}, {"A相无功功率", 0.0}, {"A相视在功率", 0.0}}, "current without power", Result::fail,
     "phase A carries current at its voltage but no power (A 5.2 A at 230.2 V; P, Q and S within 0.005 of 0)"},
    {"0.2 A at 230 V with every power 0 fails",
     {{"A相电流", 0.2}, {"A相有功功率", 0.0}, {"A相无功功率", 0.0}, {"A相视在功率", 0.0}}, "current without power",
     Result::fail, "phase A carries current"},
    {"0.1 A at 230 V with every power 0 is noise",
     {{"A相电流", 0.1}, {"A相有功功率", 0.0}, {"A相无功功率", 0.0}, {"A相视在功率", 0.0}}, "current without power",
     Result::pass, ""},
    {"5 W of apparent power is none", {{"A相有功功率", 0.0}, {"A相无功功率", 0.0}, {"A相视在功率", 0.005}},
     "current without power", Result::fail, "phase A carries current"},
    {"6 W of apparent power is some", {{"A相有功功率", 0.0}, {"A相无功功率", 0.0}, {"A相视在功率", 0.006}},
     "current without power", Result::pass, ""},
    {"a phase without voltage is the other check's", {{"A相电压", 0.0}, {"A相有功功率", 0.0}, {"A相无功功率", 0.0},
     {"A相视在功率", 0.0}}, "current without power", Result::pass, ""},

    // Apparent power against U x I: within the product of the registers'
    // rounding (half a step of U and of I), 2% and 2 counts. A: 230.2 V x
    // 5.2 A is 1.197 kVA, between 1.185 and 1.209 as rounded.
    {"apparent power 1.17 kVA at 230.2 V x 5.2 A passes", {{"A相视在功率", 1.17}}, "apparent power U x I",
     Result::pass, ""},
    {"apparent power 1.15 kVA at 230.2 V x 5.2 A fails", {{"A相视在功率", 1.15}}, "apparent power U x I",
     Result::fail, "apparent power of phase A 1.150 kVA against U x I 1.197"},
    {"apparent power 1.23 kVA at 230.2 V x 5.2 A passes", {{"A相视在功率", 1.23}}, "apparent power U x I",
     Result::pass, ""},
    {"apparent power 1.25 kVA at 230.2 V x 5.2 A fails", {{"A相视在功率", 1.25}}, "apparent power U x I",
     Result::fail, "apparent power of phase A 1.250 kVA against U x I 1.197"},
    // This meter reads its currents scaled with PT; the product takes the
    // current with CT, as the powers are: 57.7 V x 5 A on the secondaries
    // at PT 100, CT 40 is 1154 kVA.
    {"the current counts with CT in U x I",
     {{"PT", 100.0}, {"CT", 40.0}, {"A相电压", 5770.0}, {"A相电流", 500.0}, {"A相视在功率", 1154.0}},
     "apparent power U x I", Result::pass, ""},
    {"U x I with the current as read fails at PT 100, CT 40",
     {{"PT", 100.0}, {"CT", 40.0}, {"A相电压", 5770.0}, {"A相电流", 500.0}, {"A相视在功率", 2885.0}},
     "apparent power U x I", Result::fail, "apparent power of phase A 2885.000 kVA against U x I 1154.000"},

    // P and Q against PF and S: |P| within 2% of S and 2 counts of PF x S;
    // |Q| not above S x sqrt(1 - PF^2) by more.
    {"power factor 0.97 against P / S 0.990 passes", {{"A相功率因数", 0.97}}, "P and Q against PF, S",
     Result::pass, ""},
    {"power factor 0.96 against P / S 0.990 fails", {{"A相功率因数", 0.96}}, "P and Q against PF, S",
     Result::fail, "active power of phase A 1.185 kW against PF x S 1.149"},
    {"a negative phase against its power factor passes", {{"A相有功功率", -1.185}, {"A相无功功率", -0.12}},
     "P and Q against PF, S", Result::pass, ""},
    {"reactive power beyond what PF and S leave fails", {{"A相无功功率", 0.263}}, "P and Q against PF, S",
     Result::fail, "reactive power of phase A 0.263 kvar against S x sqrt(1 - PF^2) 0.169"},
    // A meter may take its total power factor from a vector total apparent
    // power the registers do not hold.
    {"the total power factor is not held against the totals", {{"总功率因数", 0.9}}, "P and Q against PF, S",
     Result::pass, ""},
    {"a power factor above 1 is the range check's", {{"A相功率因数", 1.99}}, "P and Q against PF, S",
     Result::pass, ""},

    // Phase totals: within 1%, or 3 counts of the power register.
    {"total active power 0.9% off passes", {{"总有功功率", 3.680 * 1.009}}, "phase totals", Result::pass, ""},
    {"total active power 1.1% off fails", {{"总有功功率", 3.680 * 1.011}}, "phase totals", Result::fail,
     "total P 3.720 kW is not the sum of the phases, 3.680 kW"},
    {"total reactive power off fails", {{"总无功功率", 0.5}}, "phase totals", Result::fail, "total Q 0.500 kvar"},
    {"total apparent power off fails", {{"总视在功率", 3.0}}, "phase totals", Result::fail, "total S 3.000 kVA"},
    {"3 W apart on small powers passes",
     {{"A相有功功率", 0.0}, {"B相有功功率", 0.0}, {"C相有功功率", 0.0}, {"总有功功率", 0.003}}, "phase totals",
     Result::pass, ""},
    {"4 W apart on small powers fails",
     {{"A相有功功率", 0.0}, {"B相有功功率", 0.0}, {"C相有功功率", 0.0}, {"总有功功率", 0.004}}, "phase totals",
     Result::fail, ""},

    // Apparent power: within 2% of sqrt(P^2 + Q^2); above it harmonics may
    // explain, below it nothing does.
    {"apparent power 1.9% above passes", {{"A相视在功率", std::hypot(1.185, 0.12) * 1.019}}, "apparent power",
     Result::pass, ""},
    {"apparent power 2.1% above warns", {{"A相视在功率", std::hypot(1.185, 0.12) * 1.021}}, "apparent power",
     Result::warn, "harmonics"},
    {"apparent power 2.1% below fails", {{"A相视在功率", std::hypot(1.185, 0.12) * 0.979}}, "apparent power",
     Result::fail, "less cannot be"},
    // The 2% is of the larger of S and sqrt(P^2 + Q^2): 2.02% of the smaller
    // is within 2% of the larger, on either side.
    {"apparent power 2.02% above the smaller passes",
     {{"A相有功功率", 1.0}, {"A相无功功率", 0.0}, {"A相视在功率", 1.0202}}, "apparent power", Result::pass, ""},
    {"apparent power 1.97% below the larger passes",
     {{"A相有功功率", 1.0}, {"A相无功功率", 0.0}, {"A相视在功率", 0.9803}}, "apparent power", Result::pass, ""},

    // Energy tariffs: within 0.1%, 0.05 kWh or 4 counts.
    {"total energy 0.09% above its tariffs passes", {{"当前正向总有功总电能", 12000.0 * 1.0009}}, "energy tariffs",
     Result::pass, ""},
    {"total energy 0.11% above its tariffs fails", {{"当前正向总有功总电能", 12000.0 * 1.0011}}, "energy tariffs",
     Result::fail, "forward active energy, all tariffs (registers 10-11) is 12013.20 kWh, its four tariffs add up to 12000.00"},
    {"0.05 kWh on an empty group passes",
     {{"当前反向总无功总电能", 0.05}, {"当前反向无功尖电能", 0.0}, {"当前反向无功峰电能", 0.0},
      {"当前反向无功平电能", 0.0}, {"当前反向无功谷电能", 0.0}},
     "energy tariffs", Result::pass, ""},
    {"0.06 kvarh on an empty group fails",
     {{"当前反向总无功总电能", 0.06}, {"当前反向无功尖电能", 0.0}, {"当前反向无功峰电能", 0.0},
      {"当前反向无功平电能", 0.0}, {"当前反向无功谷电能", 0.0}},
     "energy tariffs", Result::fail, "reverse reactive energy, all tariffs (registers 50-51) is 0.06 kvarh"},
    // At CT 40 and PT 100 one count of an energy register is 40 kWh: a gap
    // of 150 kvarh is within the 4 counts' rounding, 170 kvarh is not.
    {"4 counts at CT 40 PT 100 on an empty group passes",
     {{"PT", 100.0}, {"CT", 40.0}, {"当前反向总无功总电能", 150.0}, {"当前反向无功尖电能", 0.0},
      {"当前反向无功峰电能", 0.0}, {"当前反向无功平电能", 0.0}, {"当前反向无功谷电能", 0.0}},
     "energy tariffs", Result::pass, ""},
    {"beyond 4 counts at CT 40 PT 100 fails",
     {{"PT", 100.0}, {"CT", 40.0}, {"当前反向总无功总电能", 170.0}, {"当前反向无功尖电能", 0.0},
      {"当前反向无功峰电能", 0.0}, {"当前反向无功平电能", 0.0}, {"当前反向无功谷电能", 0.0}},
     "energy tariffs", Result::fail, "is 170.00 kvarh, its four tariffs add up to 0.00"},

    // Ratios.
    {"PT 0 fails", {{"PT", 0.0}}, "ratios", Result::fail, "PT is 0"},
    {"CT 0 fails", {{"CT", 0.0}}, "ratios", Result::fail, "CT is 0"},
};

TEST(CheckLimits, EachLimitOnEitherSide)
{
    for (const LimitCase& c : kLimits) {
        SCOPED_TRACE(c.name);
        const std::vector<CheckResult> checks = check_rounds({changed(c.changes), changed(c.changes)});
        const CheckResult check = find(checks, c.check);
        EXPECT_STREQ(result_word(check.result), result_word(c.result)) << check.summary << " / " << check.message;
        EXPECT_NE(check.message.find(c.says), std::string::npos) << check.message;
        EXPECT_LE(check.summary.size(), meterhost::check::kSummaryWidth) << check.summary;
    }
}

// All three voltages at 0 while the currents flow: no phase has its voltage,
// so every current is one without its voltage, and no line is judged.
TEST(CheckLimits, NoVoltageOnAnyPhaseWithCurrentsFlowing)
{
    const Json::Value values = changed({{"A相电压", 0.0}, {"B相电压", 0.0}, {"C相电压", 0.0}, {"A-B线电压", 0.0},
                                        {"B-C线电压", 0.0}, {"A-C线电压", 0.0}});
    const std::vector<CheckResult> checks = check_rounds({values, values});
    const CheckResult balance = find(checks, "voltage balance");
    EXPECT_EQ(balance.result, Result::fail);
    EXPECT_NE(balance.message.find("no voltage on any phase"), std::string::npos) << balance.message;
    const CheckResult current = find(checks, "current without voltage");
    EXPECT_EQ(current.result, Result::fail);
    EXPECT_NE(current.message.find("voltage inputs of phases A, B, C lost (fuse?)"), std::string::npos)
        << current.message;
    const CheckResult lines = find(checks, "line voltages");
    EXPECT_EQ(lines.result, Result::pass) << lines.message;
    EXPECT_EQ(lines.message, "A-B, B-C, A-C not judged: a phase is missing");
}

// A negative phase where every line is near 1x: no one voltage input is the
// reversed one, so the current transformer is asked about.
TEST(CheckLimits, NegativePhaseWithEveryLineNear1xAsksAboutItsCurrentTransformer)
{
    const Json::Value values = changed({{"A相电压", 230.0}, {"B相电压", 230.0}, {"C相电压", 230.0},
                                        {"A-B线电压", 230.0}, {"B-C线电压", 230.0}, {"A-C线电压", 230.0},
                                        {"A相有功功率", -1.185}});
    const CheckResult direction = find(check_rounds({values, values}), "power direction");
    EXPECT_EQ(direction.result, Result::warn);
    EXPECT_EQ(direction.message, "current transformer of phase A reversed?");
}

TEST(CheckLimits, ExportSiteAllowsNegativePhases)
{
    const Json::Value values = changed({{"A相有功功率", -1.185}, {"B相有功功率", -1.093}, {"C相有功功率", -1.402}});
    EXPECT_EQ(find(check_rounds({values, values}, true), "power direction").result, Result::pass);
}

struct RatioCase {
    const char* name;
    double pt;
    double ct;
    int expect_pt;
    int expect_ct;
    Result result;
    const char* says;
};

const RatioCase kRatios[] = {
    {"ratios as expected pass", 100, 5, 100, 5, Result::pass, ""},
    {"no expectation, ratios not 0 pass", 100, 5, 0, 0, Result::pass, ""},
    {"wrong PT shows the write of register 141", 1, 5, 100, 5, Result::fail, "\nmeterhost --write 141=100"},
    {"wrong CT shows the write of register 142", 100, 1, 100, 5, Result::fail, "\nmeterhost --write 142=5"},
    {"wrong CT, PT not expected, shows register 142", 100, 1, 0, 5, Result::fail, "\nmeterhost --write 142=5"},
    {"both wrong shows one write of both", 1, 1, 100, 5, Result::fail, "\nmeterhost --write 141=100,5"},
    {"PT 0 against an expectation shows the write", 0, 5, 100, 0, Result::fail, "\nmeterhost --write 141=100"},
};

TEST(CheckLimits, RatiosAgainstWhatTheSiteNeeds)
{
    for (const RatioCase& c : kRatios) {
        SCOPED_TRACE(c.name);
        const Json::Value values = changed({{"PT", c.pt}, {"CT", c.ct}});
        const CheckResult check = find(check_rounds({values}, false, c.expect_pt, c.expect_ct), "ratios");
        EXPECT_EQ(check.result, c.result) << check.message;
        EXPECT_NE(check.message.find(c.says), std::string::npos) << check.message;
    }
}

TEST(CheckLimits, WriteHintUsesTheTechniciansLine)
{
    CheckInput input;
    input.rounds = {changed({{"PT", 1.0}})};
    input.expect_pt = 100;
    input.write_command = "meterhost --rtu /dev/ttyUSB0 --slave 3";
    const CheckResult check = find(meterhost::check::run_checks(input), "ratios");
    EXPECT_NE(check.message.find("\nmeterhost --rtu /dev/ttyUSB0 --slave 3 --write 141=100"), std::string::npos)
        << check.message;
}

struct CounterCase {
    const char* name;
    std::vector<Changes> rounds;
    Result result;
    const char* says;
};

const CounterCase kCounters[] = {
    {"counters standing still pass", {{}, {}, {}}, Result::pass, "23 counters over 3 rounds, none went down"},
    {"counters growing pass", {{}, {{"当前正向总有功总电能", 12000.01}}, {{"当前正向总有功总电能", 12000.02}}},
     Result::pass, ""},
    {"a counter 0.01 kWh down fails", {{}, {{"当前正向有功谷电能", 2399.99}}}, Result::fail,
     "forward active energy, valley tariff (registers 18-19) went down from 2400.00 to 2399.99 kWh (round 1 to 2)"},
    {"a counter down in the last round fails", {{}, {}, {{"C相正向有功电能", 4000.0}}}, Result::fail,
     "phase C forward active energy (registers 139-140) went down from 4001.00 to 4000.00 kWh (round 2 to 3)"},
    {"a reverse reactive counter down fails", {{}, {{"当前反向无功谷电能", 0.0}}}, Result::fail, "reverse reactive energy, valley tariff (registers 58-59) went down"},
    // The meter may combine forward and reverse by subtracting them.
    {"a combined counter going down is not judged", {{}, {{"当前组合有功总电能", 12000.0}}}, Result::pass, ""},
    {"one round cannot be compared", {{}}, Result::warn, "two rounds or more"},
};

TEST(CheckLimits, CountersOverTheRounds)
{
    for (const CounterCase& c : kCounters) {
        SCOPED_TRACE(c.name);
        std::vector<Json::Value> rounds;
        for (const Changes& changes : c.rounds)
            rounds.push_back(changed(changes));
        const CheckResult check = find(check_rounds(rounds), "energy counters");
        EXPECT_EQ(check.result, c.result) << check.message;
        EXPECT_NE((check.summary + " / " + check.message).find(c.says), std::string::npos)
            << check.summary << " / " << check.message;
    }
}

// The records name a counter by the English name other programs know it by.
TEST(CheckLimits, CounterFiguresNameTheValue)
{
    const CheckResult check = find(check_rounds({changed({}), changed({{"当前反向无功谷电能", 0.0}})}), "energy counters");
    ASSERT_EQ(check.numbers.size(), 4u);
    EXPECT_EQ(check.numbers[2].name, "reverse_reactive_energy_valley round 1");
    EXPECT_DOUBLE_EQ(check.numbers[2].value, 33.6);
    EXPECT_EQ(check.numbers[2].unit, "kvarh");
    EXPECT_EQ(check.numbers[3].name, "reverse_reactive_energy_valley round 2");
    EXPECT_EQ(check.numbers[3].value, 0.0);
}

TEST(CheckValues, WithoutARoundNothingButTheLineIsJudged)
{
    CheckInput input;
    input.line.timeout_ms = 1000;
    input.line.rounds_failed = 3;
    const std::vector<CheckResult> checks = meterhost::check::run_checks(input);
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0].name, "modbus line");
    EXPECT_EQ(checks[0].result, Result::fail);
    EXPECT_EQ(checks[1].name, "values");
    EXPECT_EQ(checks[1].result, Result::fail);
    EXPECT_EQ(checks[1].message, "no round completed: the installation cannot be judged");
}

TEST(CheckValues, ValuesWithoutAKeyAreNotJudged)
{
    Json::Value values = healthy_values();
    values.removeMember("B相电流");
    values["频率"] = "50";
    const std::vector<CheckResult> checks = check_rounds({values});
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[1].name, "values");
    EXPECT_EQ(checks[1].result, Result::fail);
    EXPECT_NE(checks[1].message.find("lack 2 keys (B相电流, 频率)"), std::string::npos) << checks[1].message;
}

TEST(CheckValues, ManyMissingKeysAreCounted)
{
    const std::vector<CheckResult> checks = check_rounds({Json::Value(Json::objectValue)});
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_NE(checks[1].message.find("lack 61 keys (PT, CT, "), std::string::npos) << checks[1].message;
    EXPECT_NE(checks[1].message.find(" and 56 more): the installation cannot be judged"), std::string::npos)
        << checks[1].message;
}

TEST(CheckValues, NumbersCarryTheDecidingFiguresWithUnits)
{
    const std::vector<CheckResult> checks = check_rounds({healthy_values(), healthy_values()});
    const CheckResult balance = find(checks, "voltage balance");
    ASSERT_GE(balance.numbers.size(), 5u);
    EXPECT_EQ(balance.numbers[0].name, "A");
    EXPECT_DOUBLE_EQ(balance.numbers[0].value, 230.2);
    EXPECT_EQ(balance.numbers[0].unit, "V");
    EXPECT_EQ(balance.numbers[4].name, "spread");
    EXPECT_NEAR(balance.numbers[4].value, 100.0 * (231.1 - (230.2 + 229.8 + 231.1) / 3) / ((230.2 + 229.8 + 231.1) / 3),
                1e-9);
    EXPECT_EQ(balance.numbers[4].unit, "%");
    const CheckResult frequency = find(checks, "frequency");
    ASSERT_EQ(frequency.numbers.size(), 2u);
    EXPECT_NEAR(frequency.numbers[0].value, 49.99, 1e-5);
    EXPECT_EQ(frequency.numbers[1].name, "nominal");
    EXPECT_EQ(frequency.numbers[1].value, 50.0);
}

struct LineCase {
    const char* name;
    int timeout_ms;
    long long rounds_failed;
    meterhost::ReadFigures read; // the second read of the chain
    Result result;
    const char* says;
};

const LineCase kLines[] = {
    {"answers at once pass", 1000, 0, {"read (0,60)", 3, 3, 0, 0, 0, 40.0}, Result::pass, ""},
    {"a reply at half the time-out passes", 1000, 0, {"read (0,60)", 3, 3, 0, 0, 0, 500.0}, Result::pass, ""},
    {"a reply after half the time-out warns", 1000, 0, {"read (0,60)", 3, 3, 0, 0, 0, 501.0}, Result::warn,
     "read (0,60) replied after 501 ms, over half the 1000 ms time-out"},
    {"without a time-out reply times are not judged", 0, 0, {"read (0,60)", 3, 3, 0, 0, 0, 900.0}, Result::pass,
     ""},
    {"a retry warns", 1000, 0, {"read (0,60)", 4, 3, 1, 0, 1, 40.0}, Result::warn,
     "read (0,60) needed 1 retry, 1 time-out"},
    {"retries after bad replies warn", 1000, 0, {"read (0,60)", 5, 3, 0, 2, 2, 40.0}, Result::warn,
     "read (0,60) needed 2 retries, 2 bad replies"},
    {"a lost round fails", 1000, 1, {"read (0,60)", 3, 2, 1, 0, 0, 40.0}, Result::fail,
     "1 round of 3 failed (read (0,60) 1 time-out)"},
};

TEST(CheckLine, RepliesRetriesAndRounds)
{
    for (const LineCase& c : kLines) {
        SCOPED_TRACE(c.name);
        CheckInput input;
        input.line.timeout_ms = c.timeout_ms;
        input.line.rounds_completed = 3 - c.rounds_failed;
        input.line.rounds_failed = c.rounds_failed;
        input.line.reads = {{"read (141,2)", 3, 3, 0, 0, 0, 10.0}, c.read};
        const CheckResult check = meterhost::check::run_checks(input).front();
        EXPECT_EQ(check.name, "modbus line");
        EXPECT_EQ(check.result, c.result) << check.message;
        EXPECT_NE(check.message.find(c.says), std::string::npos) << check.message;
    }
}

} // namespace
