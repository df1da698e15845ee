// The commissioning check against one register map per installation fault:
// each map, read through the loaded plug-in as a meter of that installation
// would be, gives exactly the results it stands for, and the healthy one
// passes everything.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/plugin_rounds.h"
#include "tools/meterhost/check/installation_check.h"

namespace {

using meterhost::check::CheckInput;
using meterhost::check::CheckResult;
using meterhost::LineFigures;
using meterhost::ReadFigures;
using meterhost::check::Result;

// The names in the order `run_checks` returns them. `expect_results` compares the whole list, so
// adding, renaming or moving a check means changing it here too.
const std::vector<std::string> kAllChecks = {
    "modbus line",        "ratios",         "voltage balance",      "line voltages",         "frequency",
    "current without voltage", "current without power", "power direction", "power factor", "power factor range",
    "phase totals",       "apparent power", "apparent power U x I", "P and Q against PF, S", "energy tariffs",
    "energy counters",
};

// Three rounds over a sound line: every read answered at once.
LineFigures sound_line()
{
    LineFigures line;
    line.timeout_ms = 1000;
    line.rounds_completed = 3;
    // The order matters: the variants below pick reads by index, where 1 is read (0,60), 2 is read
    // (97,6) and 5 is read (356,24).
    for (const char* what : {"read (141,2)", "read (0,60)", "read (97,6)", "read (119,4)", "read (135,6)",
                             "read (356,24)", "read (380,4)"})
        line.reads.push_back(ReadFigures{what, 3, 3, 0, 0, 0, 12.5});
    return line;
}

LineFigures with_retry()
{
    LineFigures line = sound_line();
    // Three rounds ask three times, and the one repeat makes 4. All rounds still complete, so the
    // line check is expected to warn, not fail.
    line.reads[5].requests = 4;
    line.reads[5].timeouts = 1;
    line.reads[5].retries = 1;
    return line;
}

LineFigures with_slow_reply()
{
    LineFigures line = sound_line();
    // Half of the 1000 ms time-out is 500 ms, so 612 ms is late enough for a warning although
    // nothing timed out.
    line.reads[1].slowest_reply_ms = 612.0;
    return line;
}

LineFigures with_failed_round()
{
    LineFigures line = sound_line();
    // Completed and failed rounds still add up to 3, which the expected message "1 round of 3
    // failed" relies on. A lost round is a failure, where a retry is only a warning.
    line.rounds_completed = 2;
    line.rounds_failed = 1;
    line.reads[2].timeouts = 1;
    return line;
}

// One row of the table: the maps, the line figures and the site's settings go into the check, and
// the remaining fields say what must come out.
struct FaultCase {
    const char* name;
    // With two files and three rounds, the rounds read file 1, file 2 and file 2 again, so a
    // counter can fall only between rounds 1 and 2.
    std::vector<std::string> maps; // one per round; the last one stays
    LineFigures line;
    bool exporting;
    // 0 states no expected ratio, and "ratios" then passes. The wrong-PT row expects 100 from a
    // meter that holds 1, and fails.
    int expect_pt;
    int expect_ct;
    // The checks that do not pass; every other one passes.
    std::map<std::string, Result> not_passing;
    // The check whose message tells the technician what is wrong, and what it says.
    const char* decided_by;
    // Looked for as a part of the message, so a row may quote just the telling words.
    const char* says;
};

// The healthy row must stay first, because a later test takes it by index. One fault may trip
// several checks: with the voltage of phase A reversed, A-B becomes the size of A+B, which in a
// balanced system is 1x the phase voltage instead of sqrt3 x, and the power direction is doubtful
// too. The map with phase B reversed serves twice: it warns on an ordinary site and passes where
// `exporting` is true. The rows about the line use the healthy map, so only their line figures can
// cause the result.
const FaultCase kFaults[] = {
    {"healthy installation passes every check", {"healthy.json"}, sound_line(), false, 0, 0, {}, "", ""},
    {"healthy installation with the ratios expected", {"healthy.json"}, sound_line(), false, 1, 1, {}, "", ""},
    {"missing phase", {"missing-phase.json"}, sound_line(), false, 0, 0,
     {{"voltage balance", Result::fail}}, "voltage balance", "phase B missing"},
    {"voltage input reversed", {"voltage-input-reversed.json"}, sound_line(), false, 0, 0,
     {{"line voltages", Result::fail}, {"power direction", Result::warn}},
     "line voltages",
     "line voltages A-B and A-C are near 1x the phase voltage, not sqrt3 x: the voltage input of phase A is "
     "connected the wrong way round"},
    {"reversed current transformer on phase B", {"ct-reversed-phase-b.json"}, sound_line(), false, 0, 0,
     {{"power direction", Result::warn}}, "power direction", "current transformer of phase B reversed?"},
    {"phase B feeding the grid on a site that exports", {"ct-reversed-phase-b.json"}, sound_line(), true, 0, 0,
     {}, "", ""},
    {"current transformer on the wrong phase", {"ct-on-wrong-phase.json"}, sound_line(), false, 0, 0,
     {{"power factor", Result::warn}}, "power factor",
     "current transformer on another phase than its voltage? (power factor B 0.375"},
    {"current with no voltage", {"current-without-voltage.json"}, sound_line(), false, 0, 0,
     {{"current without voltage", Result::fail}, {"voltage balance", Result::fail}},
     "current without voltage", "voltage input of phase A lost (fuse?)"},
    {"totals that do not add up", {"totals-do-not-add-up.json"}, sound_line(), false, 0, 0,
     {{"phase totals", Result::fail}}, "phase totals", "total P 4.680 kW is not the sum of the phases, 3.680 kW"},
    {"energy counter that goes down between rounds",
     {"energy-counter-goes-down.round-1.json", "energy-counter-goes-down.round-2.json"}, sound_line(), false, 0, 0,
     {{"energy counters", Result::fail}},
     "energy counters",
     "phase A forward active energy (registers 135-136) went down from 4001.00 to 4000.00 kWh (round 1 to 2)"},
    {"wrong PT against --expect-pt", {"wrong-pt.json"}, sound_line(), false, 100, 1, {{"ratios", Result::fail}},
     "ratios", "PT is 1, the site needs 100. Write it with this command, which reports whether the meter confirmed the "
     "write:\nmeterhost --write 141=100"},
    {"frequency out of range", {"frequency-out-of-range.json"}, sound_line(), false, 0, 0,
     {{"frequency", Result::fail}}, "frequency", "frequency 40.00 Hz is outside the grid bands"},
    {"power factor above 1", {"power-factor-above-one.json"}, sound_line(), false, 0, 0,
     {{"power factor range", Result::fail}}, "power factor range", "power factor of phase B is 1.990, above 1"},
    {"current and voltage but every power 0", {"current-without-power.json"}, sound_line(), false, 0, 0,
     {{"current without power", Result::fail}}, "current without power",
     "phases A, B, C carry current at their voltage but no power"},
    {"current twice what the apparent power gives", {"apparent-power-not-u-times-i.json"}, sound_line(), false, 0, 0,
     {{"apparent power U x I", Result::fail}}, "apparent power U x I",
     "apparent power of phase A 1.197 kVA against U x I 2.394"},
    {"power factor that is not P / S", {"power-factor-not-p-over-s.json"}, sound_line(), false, 0, 0,
     {{"P and Q against PF, S", Result::fail}}, "P and Q against PF, S",
     "active power of phase C 1.402 kW against PF x S 0.846"},
    {"line that needs retries", {"healthy.json"}, with_retry(), false, 0, 0, {{"modbus line", Result::warn}},
     "modbus line",
     "read (356,24) needed 1 retry, 1 time-out"},
    {"line with a reply later than half the time-out", {"healthy.json"}, with_slow_reply(), false, 0, 0,
     {{"modbus line", Result::warn}}, "modbus line",
     "read (0,60) replied after 612 ms, over half the 1000 ms time-out"},
    {"line that lost a round", {"healthy.json"}, with_failed_round(), false, 0, 0, {{"modbus line", Result::fail}},
     "modbus line", "1 round of 3 failed"},
};

// The line figures come from the row, not from reading the maps, which lets a row pair any map
// with any state of the line.
std::vector<CheckResult> check_of(const std::vector<Json::Value>& rounds, const FaultCase& c)
{
    CheckInput input;
    input.rounds = rounds;
    input.line = c.line;
    input.exporting = c.exporting;
    input.expect_pt = c.expect_pt;
    input.expect_ct = c.expect_ct;
    return meterhost::check::run_checks(input);
}

// Checks absent from `not_passing` must pass, so an extra warning fails the test just as a missing
// one does. The `EXPECT_` macros carry on after a mismatch, so one run shows every check that
// differs.
void expect_results(const std::vector<CheckResult>& checks, const std::map<std::string, Result>& not_passing,
                    const std::string& decided_by, const std::string& says)
{
    std::vector<std::string> names;
    for (const CheckResult& c : checks)
        names.push_back(c.name);
    EXPECT_EQ(names, kAllChecks);
    for (const CheckResult& c : checks) {
        const auto it = not_passing.find(c.name);
        const Result expected = it == not_passing.end() ? Result::pass : it->second;
        EXPECT_EQ(meterhost::check::result_word(c.result), meterhost::check::result_word(expected))
            << c.name << ": " << c.summary << " / " << c.message;
        if (c.result != Result::pass) {
            // Whatever the row, a warning or failure has to tell the technician something.
            EXPECT_FALSE(c.message.empty()) << c.name;
        }
    }
    // `decided_by` must be spelled as in `kAllChecks`; a name that matches no check compares no
    // message.
    for (const CheckResult& c : checks) {
        if (c.name == decided_by) {
            EXPECT_NE(c.message.find(says), std::string::npos) << c.name << " says: " << c.message;
        }
    }
}

TEST(CheckFixtures, EachMapGivesExactlyTheResultsItStandsFor)
{
    for (const FaultCase& c : kFaults) {
        SCOPED_TRACE(c.name);
        // Three rounds, to agree with the 3 that `sound_line` and its variants account for.
        const std::vector<Json::Value> rounds = values_of_rounds(load_banks(MIRNAK_CHECK_FIXTURES, c.maps), 3);
        // Stops the whole test, later rows included, since results from too few rounds would mean
        // nothing.
        ASSERT_EQ(rounds.size(), 3u);
        expect_results(check_of(rounds, c), c.not_passing, c.decided_by, c.says);
    }
}

// What `meterhost --check` polls without a registers file: the runner's
// built-in installation, its energy counters growing from round to round.
TEST(CheckFixtures, BuiltInInstallationPassesEveryCheck)
{
    std::vector<sim::RegisterBank> banks;
    sim::RegisterBank live = sim::RegisterBank::live_installation();
    for (int n = 0; n < 3; ++n) {
        // Copies the bank before it advances, so the three rounds see the counters after 0, 1 and
        // 2 steps.
        banks.push_back(live);
        live.advance_energy(1);
    }
    // Taken for its sound line and its lack of expected ratios; its map file is not read here, as
    // the banks above take its place.
    const FaultCase healthy = kFaults[0];
    expect_results(check_of(values_of_rounds(banks, 3), healthy), {}, "", "");
}

// The healthy map is the built-in installation written out, so a technician
// can start metersim or the simulated meter from it and change one register.
TEST(CheckFixtures, HealthyMapIsTheBuiltInInstallation)
{
    const sim::RegisterBank live = sim::RegisterBank::live_installation();
    const sim::RegisterBank healthy = load_banks(MIRNAK_CHECK_FIXTURES, {"healthy.json"}).front();
    // Registers 0 to 399 take in every block named in `sound_line`, the last of which, (380,4),
    // ends at 383. Each register that differs is reported by number.
    for (unsigned r = 0; r < 400; ++r)
        EXPECT_EQ(healthy.get(r), live.get(r)) << "register " << r;
}

} // namespace
