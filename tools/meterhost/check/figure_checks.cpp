// The meter's own figures against each other: totals against the phases,
// apparent power against active and reactive, total energies against their
// tariffs, and the counters from one round to the next.
#include <algorithm>
#include <cmath>

#include "tools/meterhost/check/checks.h"
#include "tools/meterhost/check/thresholds.h"

namespace meterhost::check {

namespace {

// The counters that only ever count up: forward and reverse, active and
// reactive, with their tariffs (groups 1, 2, 4, 5). The combined groups are
// left out: the meter may combine forward and reverse by subtracting them.
bool counts_up(std::size_t group) { return group != 0 && group != 3; }

// Calls `f(registers, key, value)` for every counter that only
// counts up, always in the same order.
template <typename F>
void each_counter(const Reading& r, F&& f)
{
    // A group is one total followed by its tariffs, so with four tariffs group 1, tariff 2 is
    // index 1 * 5 + 2 = 7, the forward active peak counter. Groups 0 and 3 fail the inner
    // condition at once and contribute nothing.
    for (std::size_t g = 0; g < kEnergyGroups; ++g)
        for (std::size_t t = 0; counts_up(g) && t <= kTariffs; ++t) {
            const std::size_t k = g * (1 + kTariffs) + t;
            f(energy_registers(k), energy_key(k), r.energy[k]);
        }
    for (std::size_t p = 0; p < kPhases; ++p)
        f(phase_energy_registers(p), phase_energy_key(p), r.phase_energy[p]);
}

// One row of the totals check: the meter's own total beside the phase field that should add up to
// it. The member pointer lets one loop serve P, Q and S.
struct Total {
    const char* name;
    const char* unit;
    double total;
    double PhaseReading::*field;
};

} // namespace

// Compares the three totals with their phase sums. The numbers and the summary cover all three,
// while the message tells only of the first that disagrees.
CheckResult check_phase_totals(const Reading& r)
{
    CheckResult c{"phase totals"};
    const Total totals[] = {
        {"P", "kW", r.total_active, &PhaseReading::active},
        {"Q", "kvar", r.total_reactive, &PhaseReading::reactive},
        {"S", "kVA", r.total_apparent, &PhaseReading::apparent},
    };
    std::string summary;
    for (const Total& t : totals) {
        // The sum keeps the signs: phases of 1.5, 1.5 and -1.0 kW add up to 2.0 kW, so a phase
        // running backwards lowers it.
        double sum = 0.0;
        for (const PhaseReading& p : r.phase)
            sum += p.*(t.field);
        c.numbers.push_back({std::string(t.name) + " total", t.total, t.unit});
        c.numbers.push_back({std::string(t.name) + " sum of phases", sum, t.unit});
        summary += std::string(summary.empty() ? "" : " ") + t.name + " " + fixed(t.total, 3) + "/" + fixed(sum, 3);
        // The larger of a relative and an absolute allowance applies. Near zero load the relative
        // part shrinks to almost nothing, and the floor keeps rounding in the figures from failing
        // the check. Magnitudes are used because totals can be negative.
        const double allowed = std::max(kThresholds.totals_relative * std::max(std::fabs(t.total), std::fabs(sum)),
                                        kThresholds.totals_floor_counts * r.power_count());
        if (std::fabs(t.total - sum) > allowed && c.result == Result::pass) {
            c.result = Result::fail;
            c.message = std::string("total ") + t.name + " " + fixed(t.total, 3) + " " + t.unit +
                        " is not the sum of the phases, " + fixed(sum, 3) + " " + t.unit +
                        ": the meter's figures disagree; check its connection type setting";
        }
    }
    c.summary = fit_summary(summary);
    return c;
}

// Judges each phase by how far its S lies from sqrt(P^2 + Q^2). With P 3, Q 4 and S 5.2 the
// computed value is 5, the difference +0.2 and the ratio in the summary 1.040.
CheckResult check_apparent_power(const Reading& r)
{
    CheckResult c{"apparent power"};
    std::string summary = "S/sqrt(P2+Q2)";
    for (std::size_t p = 0; p < kPhases; ++p) {
        const PhaseReading& phase = r.phase[p];
        const double from_pq = std::hypot(phase.active, phase.reactive);
        const double allowed = std::max(kThresholds.apparent_relative * std::max(phase.apparent, from_pq),
                                        kThresholds.apparent_floor_counts * r.power_count());
        const double over = phase.apparent - from_pq;
        c.numbers.push_back({std::string(kPhaseNames[p]) + " S", phase.apparent, "kVA"});
        c.numbers.push_back({std::string(kPhaseNames[p]) + " sqrt(P2+Q2)", from_pq, "kVA"});
        // A phase without P and Q shows "-", which avoids a division by zero.
        summary += std::string(" ") + kPhaseNames[p] + " " + (from_pq > 0.0 ? fixed(phase.apparent / from_pq, 3) : "-");
        const std::string figures = std::string("apparent power of phase ") + kPhaseNames[p] + " " +
                                    fixed(phase.apparent, 3) + " kVA against sqrt(P^2 + Q^2) " + fixed(from_pq, 3);
        // Below sqrt(P^2 + Q^2) is impossible; above it, distortion power from
        // harmonics adds to the apparent power.
        if (over < -allowed) {
            // A fail replaces a warning from an earlier phase, whose text stays in the message.
            c.result = Result::fail;
            c.message += (c.message.empty() ? "" : "; ") + figures + ": less cannot be, the meter's figures disagree";
        } else if (over > allowed && c.result != Result::fail) {
            c.result = Result::warn;
            c.message += (c.message.empty() ? "" : "; ") + figures + ": harmonics, or the meter's figures disagree";
        }
    }
    c.summary = fit_summary(summary);
    return c;
}

// Holds each group's total against the sum of its tariffs, the combined groups included, since
// this relation does not depend on counters only rising. Groups that fit leave no numbers of their
// own, only their share in the widest gap.
CheckResult check_energy_tariffs(const Reading& r)
{
    CheckResult c{"energy tariffs"};
    double widest = 0.0;
    for (std::size_t g = 0; g < kEnergyGroups; ++g) {
        const std::size_t first = g * (1 + kTariffs);
        const double total = r.energy[first];
        double sum = 0.0;
        for (std::size_t t = 1; t <= kTariffs; ++t)
            sum += r.energy[first + t];
        // A total of 100.00 with tariffs of 10, 20, 30 and 39 gives a sum of 99.00 and a gap of
        // 1.00.
        const double gap = std::fabs(total - sum);
        widest = std::max(widest, gap);
        // The largest of the three allowances applies, so a new meter with totals near zero is
        // still granted the floors.
        const double allowed = std::max({kThresholds.tariff_relative * std::fabs(total), kThresholds.tariff_floor_kwh,
                                         kThresholds.tariff_floor_counts * r.energy_count()});
        if (gap <= allowed)
            continue;
        const char* key = energy_key(first);
        c.result = Result::fail;
        c.numbers.push_back({name_of(key), total, unit_of(key)});
        c.numbers.push_back({name_of(key) + " sum of tariffs", sum, unit_of(key)});
        c.message += (c.message.empty() ? "" : "; ") + meaning_of(key) + " (" + energy_registers(first) + ") is " +
                     fixed(total, 2) + " " + unit_of(key) + ", its four tariffs add up to " + fixed(sum, 2);
    }
    // Taken over all groups, passing ones too, and without a unit because active and reactive
    // counters are mixed here.
    c.numbers.push_back({"widest gap", widest, ""});
    // Added once after the loop, so it closes the list of all groups that failed.
    if (c.result == Result::fail)
        c.message += ": the meter's tariff counters disagree with their totals";
    c.summary = fit_summary(std::to_string(kEnergyGroups) + " totals, widest gap " + fixed(widest, 2) + " to tariffs");
    return c;
}

CheckResult check_energy_counters(const std::vector<Reading>& rounds)
{
    CheckResult c{"energy counters"};
    std::size_t counters = 0;
    // A dry run over an empty reading counts the counters, so the number follows each_counter()
    // and need not be kept in step by hand: four groups of five and three phases make 23.
    each_counter(Reading{}, [&](const std::string&, const char*, double) { ++counters; });
    c.numbers.push_back({"counters", static_cast<double>(counters), ""});
    c.numbers.push_back({"rounds", static_cast<double>(rounds.size()), ""});
    if (rounds.size() < 2) {
        c.result = Result::warn;
        c.summary = fit_summary(std::to_string(rounds.size()) + " round: counters not compared");
        c.message = "one round only: the counters need two rounds or more to be compared (--rounds)";
        return c;
    }
    // One flag per counter, so a counter that drops twice counts once in the summary although the
    // message names both drops.
    std::vector<bool> went_down(counters, false);
    for (std::size_t n = 1; n < rounds.size(); ++n) {
        std::vector<double> before;
        each_counter(rounds[n - 1],
                     [&](const std::string&, const char*, double v) { before.push_back(v); });
        // Pairs values by position: `before` was filled by the same walk, so k must advance
        // exactly once per call, on both paths below, or later counters are compared with the
        // wrong predecessor.
        std::size_t k = 0;
        each_counter(rounds[n], [&](const std::string& registers, const char* key, double after) {
            const double was = before[k];
            // A counter that stands still is fine. There is no allowance here: the smallest
            // decrease counts.
            if (!(after < was)) {
                ++k;
                return;
            }
            went_down[k++] = true;
            // Rounds are numbered from 1, so rounds[n - 1] is round n. CheckRun keeps completed
            // rounds only, so after a failed round these numbers lag behind the rounds polled.
            const std::string rounds_text = "round " + std::to_string(n) + " to " + std::to_string(n + 1);
            c.numbers.push_back({name_of(key) + " round " + std::to_string(n), was, unit_of(key)});
            c.numbers.push_back({name_of(key) + " round " + std::to_string(n + 1), after, unit_of(key)});
            c.message += (c.message.empty() ? "" : "; ") + meaning_of(key) + " (" + registers + ") went down from " +
                         fixed(was, 2) + " to " + fixed(after, 2) + " " + unit_of(key) + " (" + rounds_text + ")";
        });
    }
    const auto down = static_cast<std::size_t>(std::count(went_down.begin(), went_down.end(), true));
    if (down == 0) {
        c.summary = fit_summary(std::to_string(counters) + " counters over " + std::to_string(rounds.size()) +
                                " rounds, none went down");
        return c;
    }
    c.result = Result::fail;
    c.summary = fit_summary(std::to_string(down) + " of " + std::to_string(counters) + " counters went down");
    c.message += ": the meter was reset, or something writes its counters";
    return c;
}

} // namespace meterhost::check
