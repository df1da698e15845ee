// The voltages: balance of the phases, the line voltages against them, the
// frequency, and currents on phases that have lost their voltage.
#include <cmath>

#include "tools/meterhost/check/checks.h"
#include "tools/meterhost/check/thresholds.h"

namespace meterhost::check {

namespace {

// The line voltage of a balanced three-phase supply is sqrt(3), about 1.732, times its phase
// voltage: 230 V per phase gives about 398 V between two phases.
const double kSqrt3 = std::sqrt(3.0);

// The mean runs over every phase, lost ones included, so a limit taken from it sinks when a phase
// is lost: 230, 230 and 0 V give 153.3 V, not 230 V.
double mean_voltage(const Reading& r)
{
    double sum = 0.0;
    for (const PhaseReading& p : r.phase)
        sum += p.voltage;
    return sum / kPhases;
}

double percent(double share) { return 100.0 * share; }

// Line voltage k against sqrt(3) x the mean of its two phases, when both are
// there to compare with.
std::optional<double> line_ratio(const Reading& r, std::size_t k)
{
    const std::size_t i = kLinePhases[k][0];
    const std::size_t j = kLinePhases[k][1];
    // A phase that passes here is above 0 V, so the divisor below cannot be zero.
    if (voltage_missing(r, i) || voltage_missing(r, j))
        return std::nullopt;
    // Scaled so that a healthy line gives 1.0: two phases at 230 V and a line at 398.4 V give
    // 398.4 / (1.732 x 230) = 1.0, while a line at 230 V gives 0.577.
    return r.line[k] / (kSqrt3 * (r.phase[i].voltage + r.phase[j].voltage) / 2.0);
}

// Line voltage k within the near share of its phases' mean: 1x, not sqrt(3)x.
bool line_near_phase(const Reading& r, std::size_t k)
{
    const std::optional<double> ratio = line_ratio(r, k);
    // Multiplying by sqrt(3) undoes the scaling of line_ratio: 0.577 x 1.732 is 1.0, the line
    // equal to its phases. A line without a ratio counts as not near.
    return ratio && std::fabs(*ratio * kSqrt3 - 1.0) <= kThresholds.line_near_phase;
}

std::string band_text(const FrequencyBand& b)
{
    return fixed(b.nominal_hz, 0) + " Hz band " + fixed(b.low_hz, 0) + "-" + fixed(b.high_hz, 0) + " Hz";
}

} // namespace

bool voltage_missing(const Reading& r, std::size_t phase)
{
    const double v = r.phase[phase].voltage;
    // Written as !(v > 0.0) so that NaN counts as missing too. With every phase at 0 V this first
    // test already decides, whatever the mean.
    return !(v > 0.0) || v < kThresholds.phase_missing * mean_voltage(r);
}

bool current_flows(const Reading& r, std::size_t phase)
{
    const double i = r.phase[phase].current;
    return i > 0.0 && i >= kThresholds.current_present_counts * r.voltage_count();
}

std::string current_at_voltage(const Reading& r, std::size_t phase)
{
    return std::string(kPhaseNames[phase]) + " " + fixed(r.phase[phase].current, 1) + " A at " +
           fixed(r.phase[phase].voltage, 1) + " V";
}

void add_current_and_voltage(CheckResult& c, const Reading& r, std::size_t phase)
{
    c.numbers.push_back({std::string(kPhaseNames[phase]) + " current", r.phase[phase].current, "A"});
    c.numbers.push_back({std::string(kPhaseNames[phase]) + " voltage", r.phase[phase].voltage, "V"});
}

// Finds the one phase whose line voltages are all near 1x. Turning phase A round changes its sign,
// and at 120 degrees the sum of two equal voltages is as large as either of them, so both lines of
// A drop to 1x while the line between B and C keeps sqrt(3)x. A line that touches a missing phase
// has no ratio, so neither of its phases is reported.
std::optional<std::size_t> reversed_voltage_input(const Reading& r)
{
    std::optional<std::size_t> found;
    for (std::size_t p = 0; p < kPhases; ++p) {
        bool both = true;
        for (std::size_t k = 0; k < kPhases; ++k)
            if ((kLinePhases[k][0] == p || kLinePhases[k][1] == p) && !line_near_phase(r, k))
                both = false;
        if (both) {
            // A second match leaves no single culprit: with all the lines near 1x every phase
            // matches, and the answer is none.
            if (found)
                return std::nullopt;
            found = p;
        }
    }
    return found;
}

CheckResult check_voltage_balance(const Reading& r)
{
    CheckResult c{"voltage balance"};
    const double mean = mean_voltage(r);
    double spread = 0.0;
    std::vector<std::size_t> missing;
    for (std::size_t p = 0; p < kPhases; ++p) {
        c.numbers.push_back({kPhaseNames[p], r.phase[p].voltage, "V"});
        // Without a positive mean the share would divide by zero, so the spread stays 0. For 230,
        // 230 and 200 V the mean is 220 V, the largest distance 20 V and the spread 9.1%.
        if (mean > 0.0)
            spread = std::max(spread, std::fabs(r.phase[p].voltage - mean) / mean);
        if (voltage_missing(r, p))
            missing.push_back(p);
    }
    c.numbers.push_back({"mean", mean, "V"});
    c.numbers.push_back({"spread", percent(spread), "%"});
    c.summary = fit_summary("A " + fixed(r.phase[0].voltage, 1) + " B " + fixed(r.phase[1].voltage, 1) + " C " +
                            fixed(r.phase[2].voltage, 1) + " V, spread " + fixed(percent(spread), 1) + "%");
    // At a mean of 0 V from three dead inputs every phase is also in the missing list, so this
    // test has to come first to give the message about the inputs.
    if (!(mean > 0.0)) {
        c.result = Result::fail;
        c.message = "no voltage on any phase: are the voltage inputs connected, and is PT 0?";
    } else if (!missing.empty()) {
        // Tested before the spread, which a lost phase upsets as well: 230, 230 and 0 V are a
        // spread of 100%, but the message should name the phase.
        c.result = Result::fail;
        c.message = std::string(missing.size() == 1 ? "phase " : "phases ") + phase_list(missing) +
                    " missing (under " + fixed(percent(kThresholds.phase_missing), 0) + "% of the mean of " +
                    fixed(mean, 1) + " V): check the supply and the voltage fuse";
    } else if (spread > kThresholds.voltage_spread_fail) {
        c.result = Result::fail;
        c.message = "the phase voltages differ by up to " + fixed(percent(spread), 1) +
                    "% from their mean: a lost neutral, or a phase heavily overloaded?";
    } else if (spread > kThresholds.voltage_spread_warn) {
        c.result = Result::warn;
        c.message = "the phase voltages differ by up to " + fixed(percent(spread), 1) + "% from their mean (" +
                    fixed(percent(kThresholds.voltage_spread_warn), 0) +
                    "% allowed): an unbalanced load or a weak supply";
    }
    return c;
}

CheckResult check_line_voltages(const Reading& r)
{
    CheckResult c{"line voltages"};
    std::string summary;
    std::vector<std::string> unjudged;
    double worst = 0.0;
    std::size_t worst_line = 0;
    for (std::size_t k = 0; k < kPhases; ++k) {
        const std::optional<double> ratio = line_ratio(r, k);
        summary += std::string(k > 0 ? " " : "") + kLineNames[k] + " " + (ratio ? fixed(*ratio, 3) : "-");
        c.numbers.push_back({kLineNames[k], r.line[k], "V"});
        if (!ratio) {
            unjudged.push_back(kLineNames[k]);
            continue;
        }
        c.numbers.push_back({std::string(kLineNames[k]) + " / (sqrt3 x phase)", *ratio, ""});
        // The distance from 1.0 counts in both directions, so a line too low and a line too high
        // are weighed alike; on a tie the earlier line is kept.
        if (std::fabs(*ratio - 1.0) > worst) {
            worst = std::fabs(*ratio - 1.0);
            worst_line = k;
        }
    }
    c.summary = fit_summary(summary + " x sqrt3 x phase");
    const std::string allowed = " (" + fixed(percent(kThresholds.line_ratio_warn), 0) + "% allowed, " +
                                fixed(percent(kThresholds.line_ratio_fail), 0) + "% fails)";
    if (worst > kThresholds.line_ratio_warn) {
        c.result = worst > kThresholds.line_ratio_fail ? Result::fail : Result::warn;
        const std::optional<std::size_t> reversed = reversed_voltage_input(r);
        if (reversed) {
            std::vector<std::string> lines;
            for (std::size_t k = 0; k < kPhases; ++k)
                if (kLinePhases[k][0] == *reversed || kLinePhases[k][1] == *reversed)
                    lines.push_back(kLineNames[k]);
            // Taking two names by index relies on kLinePhases listing every phase in two lines.
            c.message = "line voltages " + lines[0] + " and " + lines[1] +
                        " are near 1x the phase voltage, not sqrt3 x: the voltage input of phase " +
                        kPhaseNames[*reversed] + " is connected the wrong way round";
        } else {
            c.message = std::string("line voltage ") + kLineNames[worst_line] + " is " +
                        fixed(*line_ratio(r, worst_line), 3) + " x sqrt3 x its phases" + allowed +
                        ": a lost neutral, or a voltage input on the wrong terminal?";
        }
    }
    // Added after a message already there, not instead of it. Lines left unjudged do not change
    // the result by themselves.
    if (!unjudged.empty()) {
        std::string list;
        for (const std::string& name : unjudged)
            list += (list.empty() ? "" : ", ") + name;
        c.message += (c.message.empty() ? "" : "; ") + list + " not judged: a phase is missing";
    }
    return c;
}

CheckResult check_frequency(const Reading& r)
{
    CheckResult c{"frequency"};
    c.numbers.push_back({"frequency", r.frequency, "Hz"});
    // Both ends of a band belong to it, and the first band that fits ends the check. NaN fits none
    // and so ends as a failure below.
    for (const FrequencyBand& b : kThresholds.frequency_bands)
        if (r.frequency >= b.low_hz && r.frequency <= b.high_hz) {
            c.numbers.push_back({"nominal", b.nominal_hz, "Hz"});
            c.summary = fit_summary(fixed(r.frequency, 2) + " Hz, in the " + band_text(b));
            return c;
        }
    std::string bands;
    for (const FrequencyBand& b : kThresholds.frequency_bands)
        bands += (bands.empty() ? "" : ", ") + band_text(b);
    c.result = Result::fail;
    c.summary = fit_summary(fixed(r.frequency, 2) + " Hz, outside every band");
    c.message = "frequency " + fixed(r.frequency, 2) + " Hz is outside the grid bands (" + bands +
                "): a generator off speed, or no voltage on the phase the meter takes it from";
    return c;
}

CheckResult check_current_without_voltage(const Reading& r)
{
    CheckResult c{"current without voltage"};
    std::vector<std::size_t> lost;
    std::string summary;
    for (std::size_t p = 0; p < kPhases; ++p) {
        add_current_and_voltage(c, r, p);
        // Both must hold: a lost phase without current is left to the voltage balance check. The
        // numbers of every phase are kept either way.
        if (voltage_missing(r, p) && current_flows(r, p)) {
            lost.push_back(p);
            summary += (summary.empty() ? "" : ", ") + current_at_voltage(r, p);
        }
    }
    if (lost.empty()) {
        c.summary = fit_summary("I " + fixed(r.phase[0].current, 1) + " " + fixed(r.phase[1].current, 1) + " " +
                                fixed(r.phase[2].current, 1) + " A, none without its voltage");
        return c;
    }
    c.result = Result::fail;
    c.summary = fit_summary(summary);
    c.message = std::string(lost.size() == 1 ? "voltage input of phase " : "voltage inputs of phases ") +
                phase_list(lost) + " lost (fuse?)";
    return c;
}

} // namespace meterhost::check
