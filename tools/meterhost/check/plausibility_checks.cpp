// Figures that no meter can give, whatever the wiring: a power factor above 1,
// an apparent power that is not the phase's voltage times its current, active
// and reactive powers that do not fit the power factor and the apparent power,
// and a current at its voltage with no power at all. Each is judged within the
// rounding of the registers behind it.
#include <algorithm>
#include <cmath>

#include "tools/meterhost/check/checks.h"
#include "tools/meterhost/check/thresholds.h"

namespace meterhost::check {

namespace {

// U x I of a phase in kVA, and the span its registers' rounding leaves (half
// a step of the voltage and of the current register either way). This meter
// reads its currents scaled with PT; the current the CT carries, which the
// powers are scaled with, is the register with CT instead.
struct Product {
    double low;
    double value;
    double high;
};

Product ui_of(const Reading& r, std::size_t phase)
{
    const double half = r.voltage_count() / 2.0;
    const double u = r.phase[phase].voltage;
    const double i = r.phase[phase].current;
    const double to_kva = r.pt > 0.0 ? r.ct / r.pt / 1000.0 : 0.0;
    return {std::max(u - half, 0.0) * std::max(i - half, 0.0) * to_kva, u * i * to_kva,
            (u + half) * (i + half) * to_kva};
}

double power_present(const Reading& r) { return kThresholds.power_present_counts * r.power_count(); }

// P, Q and S all within the floor of a present power.
bool no_power(const Reading& r, std::size_t phase)
{
    const PhaseReading& p = r.phase[phase];
    const double floor = power_present(r);
    return std::fabs(p.active) <= floor && std::fabs(p.reactive) <= floor && std::fabs(p.apparent) <= floor;
}

bool pf_above_one(double pf)
{
    return std::round(std::fabs(pf) / kThresholds.pf_step) >
           std::round(1.0 / kThresholds.pf_step) + kThresholds.pf_above_one_counts;
}

// One set of powers the power factor speaks of: a phase's or the totals'.
struct PowerSet {
    std::string name; // "phase A", "total"
    double active;
    double reactive;
    double apparent;
    double power_factor;
};

std::vector<PowerSet> phase_sets(const Reading& r)
{
    std::vector<PowerSet> sets;
    for (std::size_t p = 0; p < kPhases; ++p)
        sets.push_back({std::string("phase ") + kPhaseNames[p], r.phase[p].active, r.phase[p].reactive,
                        r.phase[p].apparent, r.phase[p].power_factor});
    return sets;
}

std::vector<PowerSet> power_sets(const Reading& r)
{
    std::vector<PowerSet> sets = phase_sets(r);
    sets.push_back({"total", r.total_active, r.total_reactive, r.total_apparent, r.total_power_factor});
    return sets;
}

// "power factor of phase A", "total power factor".
std::string of(const PowerSet& s, const std::string& what)
{
    return s.name == "total" ? "total " + what : what + " of " + s.name;
}

std::string ratio_text(double value, double against)
{
    return against > 0.0 ? fixed(value / against, 3) : std::string("-");
}

void add_finding(CheckResult& c, const std::string& text)
{
    c.result = Result::fail;
    c.message += (c.message.empty() ? "" : "; ") + text;
}

// The check with its summary, and after its findings what they mean.
CheckResult finished(CheckResult c, const std::string& summary, const char* meaning)
{
    c.summary = fit_summary(summary);
    if (c.result != Result::pass)
        c.message += meaning;
    return c;
}

} // namespace

CheckResult check_power_factor_range(const Reading& r)
{
    CheckResult c{"power factor range"};
    std::string shown;
    for (const PowerSet& s : power_sets(r)) {
        c.numbers.push_back({s.name == "total" ? "total" : s.name.substr(6), s.power_factor, ""});
        shown += (s.name == "total" ? " total " : " ") + fixed(s.power_factor, 3);
        if (pf_above_one(s.power_factor))
            add_finding(c, of(s, "power factor") + " is " + fixed(s.power_factor, 3) + ", above 1");
    }
    return finished(c, "PF" + shown + (c.result == Result::pass ? ", none above 1" : ""),
                    ": no power factor can be, the meter's figures disagree");
}

CheckResult check_apparent_against_ui(const Reading& r)
{
    CheckResult c{"apparent power U x I"};
    std::string summary = "S/(U x I)";
    for (std::size_t p = 0; p < kPhases; ++p) {
        const double s = r.phase[p].apparent;
        const Product ui = ui_of(r, p);
        c.numbers.push_back({std::string(kPhaseNames[p]) + " S", s, "kVA"});
        c.numbers.push_back({std::string(kPhaseNames[p]) + " U x I", ui.value, "kVA"});
        // A current with no power at all is the next check's.
        const bool judged = !no_power(r, p);
        summary += std::string(" ") + kPhaseNames[p] + " " + (judged ? ratio_text(s, ui.value) : "-");
        if (!judged)
            continue;
        const double allowed = std::max(kThresholds.apparent_ui_relative * std::max(s, ui.value),
                                        kThresholds.apparent_ui_floor_counts * r.power_count());
        if (s < ui.low - allowed || s > ui.high + allowed)
            add_finding(c, std::string("apparent power of phase ") + kPhaseNames[p] + " " + fixed(s, 3) +
                               " kVA against U x I " + fixed(ui.value, 3) + " (" + fixed(ui.low, 3) + " to " +
                               fixed(ui.high, 3) + " as its registers round them)");
    }
    return finished(c, summary,
                    ": a phase's apparent power is its voltage times its current, the meter's figures disagree");
}

CheckResult check_powers_against_pf(const Reading& r)
{
    CheckResult c{"P and Q against PF, S"};
    std::string summary = "P/(PF x S)";
    // The phases only: a meter may work its total power factor out from a
    // total apparent power of its own (the vector sum, not the sum of the
    // phases), which the registers do not hold.
    for (const PowerSet& s : phase_sets(r)) {
        // Without an apparent power, or with a power factor no meter gives,
        // there is nothing to hold P and Q against.
        const bool judged = s.apparent > power_present(r) && !pf_above_one(s.power_factor);
        const double pf = std::fabs(s.power_factor);
        const double from_pf = pf * s.apparent;
        summary += " " + s.name.substr(6) + " " + (judged ? ratio_text(std::fabs(s.active), from_pf) : "-");
        if (!judged)
            continue;
        const double allowed =
            kThresholds.pf_product_relative * s.apparent + kThresholds.pf_product_floor_counts * r.power_count();
        const double reactive_room = s.apparent * std::sqrt(std::max(0.0, 1.0 - pf * pf));
        c.numbers.push_back({s.name + " PF x S", from_pf, "kW"});
        c.numbers.push_back({s.name + " S x sqrt(1 - PF2)", reactive_room, "kvar"});
        if (std::fabs(std::fabs(s.active) - from_pf) > allowed)
            add_finding(c, of(s, "active power") + " " + fixed(s.active, 3) + " kW against PF x S " +
                               fixed(from_pf, 3));
        if (std::fabs(s.reactive) > reactive_room + allowed)
            add_finding(c, of(s, "reactive power") + " " + fixed(s.reactive, 3) +
                               " kvar against S x sqrt(1 - PF^2) " + fixed(reactive_room, 3));
    }
    return finished(c, summary,
                    ": the power factor is P / S, and Q cannot exceed what P leaves of S; the meter's figures "
                    "disagree");
}

CheckResult check_current_without_power(const Reading& r)
{
    CheckResult c{"current without power"};
    std::vector<std::size_t> found;
    std::string figures;
    for (std::size_t p = 0; p < kPhases; ++p) {
        const bool carries = !voltage_missing(r, p) && current_flows(r, p) &&
                             ui_of(r, p).low >= kThresholds.no_power_ui_counts * r.power_count();
        if (!carries || !no_power(r, p))
            continue;
        found.push_back(p);
        figures += (figures.empty() ? "" : ", ") + current_at_voltage(r, p);
        add_current_and_voltage(c, r, p);
        c.numbers.push_back({std::string(kPhaseNames[p]) + " S", r.phase[p].apparent, "kVA"});
    }
    if (found.empty()) {
        c.summary = fit_summary("S " + fixed(r.phase[0].apparent, 3) + " " + fixed(r.phase[1].apparent, 3) + " " +
                                fixed(r.phase[2].apparent, 3) + " kVA, no current without it");
        return c;
    }
    c.result = Result::fail;
    c.summary = fit_summary(phase_list(found) + " with current and voltage, no power");
    c.message = (found.size() == 1 ? "phase " + phase_list(found) + " carries current at its voltage"
                                   : "phases " + phase_list(found) + " carry current at their voltage") +
                " but no power (" + figures + "; P, Q and S within " + fixed(power_present(r), 3) + " of 0)";
    c.message += ": no meter measures so, its power figures are not to be trusted";
    return c;
}

} // namespace meterhost::check
