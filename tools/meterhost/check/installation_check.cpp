/*
 * Runs the checks in a fixed order and collects one result from each. The line is judged first
 * because its figures exist even when no round completed. The value objects are then turned into
 * readings, and a gap in any of them ends the run with a single failed "values" result in place of
 * the remaining checks.
 */
#include "tools/meterhost/check/installation_check.h"

#include "tools/meterhost/check/checks.h"

namespace meterhost::check {

namespace {

CheckResult values_not_judged(const std::string& why, const std::string& detail)
{
    CheckResult c{"values"};
    c.result = Result::fail;
    c.summary = fit_summary(why);
    c.message = why + detail + ": the installation cannot be judged";
    return c;
}

// The first few keys, and how many more.
std::string key_list(const std::vector<std::string>& keys)
{
    // With 7 keys, five are listed, followed by " and 2 more".
    constexpr std::size_t kShown = 5;
    std::string out;
    for (std::size_t k = 0; k < keys.size() && k < kShown; ++k)
        out += (out.empty() ? "" : ", ") + keys[k];
    if (keys.size() > kShown)
        out += " and " + std::to_string(keys.size() - kShown) + " more";
    return out;
}

} // namespace

std::vector<CheckResult> run_checks(const CheckInput& input)
{
    std::vector<CheckResult> out;
    out.push_back(check_modbus_line(input.line));
    if (input.rounds.empty()) {
        out.push_back(values_not_judged("no round completed", ""));
        return out;
    }
    std::vector<Reading> rounds;
    for (const Json::Value& values : input.rounds)
        rounds.push_back(read_values(values));
    // All rounds are tested, not just the last: a missing value reads as 0, which
    // check_energy_counters() would take for a counter that went down.
    for (const Reading& r : rounds)
        if (!r.missing.empty()) {
            out.push_back(values_not_judged("the values lack " + std::to_string(r.missing.size()) + " keys",
                                            " (" + key_list(r.missing) + ")"));
            return out;
        }
    // Present for certain, as an empty list has returned above.
    const Reading& last = rounds.back();
    out.push_back(check_ratios(last, input.expect_pt, input.expect_ct, input.write_command));
    out.push_back(check_voltage_balance(last));
    out.push_back(check_line_voltages(last));
    out.push_back(check_frequency(last));
    out.push_back(check_current_without_voltage(last));
    out.push_back(check_current_without_power(last));
    out.push_back(check_power_direction(last, input.exporting));
    out.push_back(check_power_factor(last));
    out.push_back(check_power_factor_range(last));
    out.push_back(check_phase_totals(last));
    out.push_back(check_apparent_power(last));
    out.push_back(check_apparent_against_ui(last));
    out.push_back(check_powers_against_pf(last));
    out.push_back(check_energy_tariffs(last));
    out.push_back(check_energy_counters(rounds));
    return out;
}

} // namespace meterhost::check
