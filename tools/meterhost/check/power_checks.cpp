// The powers: which way each phase's active power flows, and whether each
// phase's power factor fits the others.
#include <cmath>

#include "tools/meterhost/check/checks.h"
#include "tools/meterhost/check/thresholds.h"

namespace meterhost::check {

namespace {

// The pointer to member picks the figure, so both summaries share one layout with the phases in A,
// B, C order.
std::string three(const Reading& r, double PhaseReading::*field, int decimals)
{
    return fixed(r.phase[0].*field, decimals) + " " + fixed(r.phase[1].*field, decimals) + " " +
           fixed(r.phase[2].*field, decimals);
}

// What a negative phase most likely means.
std::string cause_of_negative(const Reading& r, std::size_t phase)
{
    // reversed_voltage_input judges the whole reading and may name one phase. Only that phase's
    // negative power is put down to its voltage input; for another phase the current transformer
    // stays the suspect.
    const std::optional<std::size_t> reversed = reversed_voltage_input(r);
    if (reversed && *reversed == phase)
        return std::string("active power of phase ") + kPhaseNames[phase] +
               " negative: its voltage input is connected the wrong way round (see line voltages)";
    return std::string("current transformer of phase ") + kPhaseNames[phase] + " reversed?";
}

} // namespace

CheckResult check_power_direction(const Reading& r, bool exporting)
{
    CheckResult c{"power direction"};
    // Five steps of the power register. With CT 40 and PT 1 a step is 0.04 kW and the floor 0.2
    // kW, so a phase at -0.15 kW counts as neither negative nor positive.
    const double floor = kThresholds.power_present_counts * r.power_count();
    std::vector<std::size_t> negative;
    std::size_t positive = 0;
    for (std::size_t p = 0; p < kPhases; ++p) {
        const double active = r.phase[p].active;
        c.numbers.push_back({kPhaseNames[p], active, "kW"});
        if (active < -floor && active < 0.0)
            negative.push_back(p);
        else if (active > floor && active > 0.0)
            ++positive;
    }
    c.summary = fit_summary("P " + three(r, &PhaseReading::active, 3) + " kW" +
                            (exporting ? ", export site" : ""));
    if (negative.empty())
        return c;
    // Export changes the verdict, not the finding: the message still names the phases, but the
    // result is not raised to a warning.
    if (exporting) {
        c.message = (negative.size() == 1 ? "phase " + phase_list(negative) + " feeds"
                                          : "phases " + phase_list(negative) + " feed") +
                    std::string(" the grid, as on a site that exports");
        return c;
    }
    c.result = Result::warn;
    if (positive == 0) {
        c.message = "every phase feeds the grid: give --export if the site exports, else all current "
                    "transformers are reversed";
        return c;
    }
    for (std::size_t p : negative)
        c.message += (c.message.empty() ? "" : "; ") + cause_of_negative(r, p);
    return c;
}

CheckResult check_power_factor(const Reading& r)
{
    CheckResult c{"power factor"};
    std::vector<std::size_t> low;
    std::size_t high = 0;
    std::size_t judged = 0;
    for (std::size_t p = 0; p < kPhases; ++p) {
        const double pf = r.phase[p].power_factor;
        c.numbers.push_back({kPhaseNames[p], pf, ""});
        // A phase without voltage or current has no power factor to speak of.
        if (voltage_missing(r, p) || !current_flows(r, p) || pf < 0.0 || pf > 1.0)
            continue;
        // Skipped phases stay out of this count, so the comparison below still works when only two
        // phases are left.
        ++judged;
        if (pf < kThresholds.pf_low)
            low.push_back(p);
        else if (pf > kThresholds.pf_high)
            ++high;
    }
    c.summary = fit_summary("PF " + three(r, &PhaseReading::power_factor, 3));
    // Warns only when the judged phases split cleanly into low and high. 0.30, 0.95 and 0.96 give
    // one low and two high out of three and warn; 0.30, 0.95 and 0.80 leave one in between and
    // pass, as does a load that is low on all judged phases.
    if (low.empty() || low.size() == judged || low.size() + high != judged)
        return c;
    c.result = Result::warn;
    std::string figures;
    for (std::size_t p : low)
        figures += (figures.empty() ? "" : ", ") + std::string(kPhaseNames[p]) + " " +
                   fixed(r.phase[p].power_factor, 3);
    c.message = "current transformer on another phase than its voltage? (power factor " + figures +
                " while the others are above " + fixed(kThresholds.pf_high, 1) + ")";
    return c;
}

} // namespace meterhost::check
