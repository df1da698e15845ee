#pragma once

namespace meterhost::check {

// A grid's frequency band: inside it the frequency passes.
struct FrequencyBand {
    double low_hz;
    double high_hz;
    double nominal_hz;
};

// Every limit the commissioning check applies, in one place. docs/meterhost.md
// gives the reason for each. A figure passes while it stays within a limit and
// warns or fails once it goes beyond it. Floors given in counts are multiples
// of one step of the register behind the value (0.1 V x PT for a voltage or a
// current, 0.001 kW x CT x PT for a power, 0.01 kWh x CT x PT for an energy),
// so that they follow the transformer ratios.
struct Thresholds {
    // Phase voltages against their mean.
    double voltage_spread_warn = 0.05;
    double voltage_spread_fail = 0.15;
    // A phase under this share of the mean counts as missing.
    double phase_missing = 0.10;

    // A line voltage against sqrt(3) x the mean of its two phase voltages.
    double line_ratio_warn = 0.03;
    double line_ratio_fail = 0.10;
    // A line voltage within this share of its phases' mean counts as "1x the
    // phase voltage": what a voltage input connected the wrong way round gives.
    double line_near_phase = 0.15;

    FrequencyBand frequency_bands[2] = {{45.0, 55.0, 50.0}, {55.0, 65.0, 60.0}};

    // A current counts as flowing from this many counts of its register.
    double current_present_counts = 2;
    // An active power counts as positive or negative beyond this many counts.
    double power_present_counts = 5;

    // One phase's power factor below `pf_low` while the others are above
    // `pf_high`.
    double pf_low = 0.5;
    double pf_high = 0.9;

    // Totals against the sums of the phases (active, reactive, apparent).
    double totals_relative = 0.01;
    double totals_floor_counts = 3;

    // A phase's apparent power against sqrt(P^2 + Q^2).
    double apparent_relative = 0.02;
    double apparent_floor_counts = 2;

    // A power factor register counts in steps of 0.001; one step above 1 is
    // still a meter's rounding of P / S, more is a figure no meter can give.
    double pf_step = 0.001;
    double pf_above_one_counts = 1;

    // A phase's apparent power against U x I, both as their registers round
    // them (half a step of the voltage and of the current register): beyond
    // this share of the larger of the two, and these counts, it fails.
    double apparent_ui_relative = 0.02;
    double apparent_ui_floor_counts = 2;

    // |P| against PF x S, and |Q| above S x sqrt(1 - PF^2): beyond this share
    // of S and these counts it fails. Judged where S is beyond
    // power_present_counts.
    double pf_product_relative = 0.02;
    double pf_product_floor_counts = 2;

    // A current at its phase's voltage whose U x I is at least this many
    // counts of power, while P, Q and S all stay within power_present_counts:
    // current without power.
    double no_power_ui_counts = 10;

    // A total energy against the sum of its four tariffs: the largest of the
    // three allowances applies.
    double tariff_relative = 0.001;
    double tariff_floor_kwh = 0.05;
    double tariff_floor_counts = 4;

    // A reply later than this share of the time-out warns.
    double reply_time_share = 0.5;
};

inline constexpr Thresholds kThresholds{};

} // namespace meterhost::check
