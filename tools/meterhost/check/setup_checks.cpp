// The set-up and the line: the transformer ratios against what the site
// needs, and how well the meter answered over the run.
#include <algorithm>
#include <cstdint>

#include "modbus/write_text.h"
#include "tools/meterhost/check/checks.h"
#include "tools/meterhost/check/thresholds.h"

namespace meterhost::check {

namespace {

// PT and CT registers, written in one run when both are wrong.
constexpr int kPtRegister = 141;

struct Ratio {
    const char* name;
    double value;
    int expected; // 0: not given
};

// Only exactly 1 takes the singular, so zero reads "0 retries".
std::string count_of(long long n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

// Compares each ratio with the site's figure, collects what is wrong, and ends the message with a
// ready write command when an expected value is there to be written. `write_command` is the start
// of that command line; the register part is appended to it.
CheckResult check_ratios(const Reading& r, int expect_pt, int expect_ct, const std::string& write_command)
{
    CheckResult c{"ratios"};
    // The order matters: index 0 is PT and index 1 is CT in `rewrite`, in the wording below and in
    // the values to be written.
    const Ratio ratios[] = {{"PT", r.pt, expect_pt}, {"CT", r.ct, expect_ct}};
    std::string summary;
    std::string wrong;
    // Set only where an expected value was given, so a register without one is never part of the
    // command.
    bool rewrite[2] = {false, false};
    for (std::size_t k = 0; k < 2; ++k) {
        const Ratio& ratio = ratios[k];
        c.numbers.push_back({ratio.name, ratio.value, ""});
        summary += std::string(k > 0 ? " " : "") + ratio.name + " " + fixed(ratio.value, 0);
        if (ratio.expected > 0) {
            c.numbers.push_back({std::string("expected ") + ratio.name, static_cast<double>(ratio.expected), ""});
            summary += std::string(" (expected ") + std::to_string(ratio.expected) + ")";
        }
        // A zero ratio fails even when nothing is expected, but there is no value to write, so the
        // message asks for the option instead. A zero with an expected value takes the next branch
        // and gets the command. Only PT scales the voltages and currents, hence the extra words
        // for it.
        if (ratio.value == 0.0 && ratio.expected == 0) {
            wrong += (wrong.empty() ? "" : "; ") + std::string(ratio.name) +
                     " is 0, so every power and energy reads 0" +
                     (k == 0 ? " and so do the voltages and currents" : "") + ": give --expect-" +
                     (k == 0 ? "pt" : "ct") + " N to be shown how to set it";
        } else if (ratio.expected > 0 && ratio.value != ratio.expected) {
            rewrite[k] = true;
            wrong += (wrong.empty() ? "" : "; ") + std::string(ratio.name) + " is " + fixed(ratio.value, 0) +
                     ", the site needs " + std::to_string(ratio.expected);
        }
    }
    c.summary = fit_summary(summary);
    if (wrong.empty())
        return c;
    c.result = Result::fail;
    c.message = wrong;
    if (rewrite[0] || rewrite[1]) {
        // One register, or both in one run (141 and 142 lie side by side).
        const std::uint16_t both[] = {static_cast<std::uint16_t>(ratios[0].expected),
                                      static_cast<std::uint16_t>(ratios[1].expected)};
        // The start register, the pointer and the count must move together. With PT 1 and CT 40
        // expected and both wrong, two values 1, 40 go out from register 141; with only CT wrong,
        // the single value 40 goes to 142, which is why that case starts at `both + 1`.
        const std::string write = rewrite[0] && rewrite[1] ? modbus::write_text(kPtRegister, both, 2)
                                  : rewrite[0]             ? modbus::write_text(kPtRegister, both, 1)
                                                           : modbus::write_text(kPtRegister + 1, both + 1, 1);
        c.message += ". Write it with this command, which reports whether the meter confirmed the write:\n" +
                     write_command + " --write " + write;
    }
    return c;
}

// Failed rounds fail the check; retries, time-outs, bad replies or late replies in rounds that all
// completed only warn.
CheckResult check_modbus_line(const LineFigures& line)
{
    CheckResult c{"modbus line"};
    c.numbers.push_back({"time-out", static_cast<double>(line.timeout_ms), "ms"});
    c.numbers.push_back({"rounds completed", static_cast<double>(line.rounds_completed), ""});
    c.numbers.push_back({"rounds failed", static_cast<double>(line.rounds_failed), ""});
    // Half the time-out: with 1000 ms a reply after 620 ms is late, one after exactly 500 ms is
    // not.
    const double late_ms = kThresholds.reply_time_share * line.timeout_ms;
    // Over all reads the slowest reply is a maximum, while retries and time-outs are sums.
    double slowest = 0.0;
    long long retries = 0;
    long long timeouts = 0;
    std::vector<std::string> troubles;
    for (const ReadFigures& read : line.reads) {
        c.numbers.push_back({read.what + " slowest reply", read.slowest_reply_ms, "ms"});
        c.numbers.push_back({read.what + " retries", static_cast<double>(read.retries), ""});
        c.numbers.push_back({read.what + " time-outs", static_cast<double>(read.timeouts), ""});
        c.numbers.push_back({read.what + " errors", static_cast<double>(read.errors), ""});
        slowest = std::max(slowest, read.slowest_reply_ms);
        retries += read.retries;
        timeouts += read.timeouts;
        // Gathers one read's troubles into a single phrase, such as "needed 2 retries, 1
        // time-out", so that each read appears once in the message.
        std::string trouble;
        if (read.retries > 0)
            trouble = "needed " + count_of(read.retries, "retry", "retries");
        if (read.timeouts > 0)
            trouble += (trouble.empty() ? "" : ", ") + count_of(read.timeouts, "time-out", "time-outs");
        if (read.errors > 0)
            trouble += (trouble.empty() ? "" : ", ") + count_of(read.errors, "bad reply", "bad replies");
        // With a time-out of 0 the limit would be 0 too and nearly every reply would look late, so
        // the test is skipped.
        if (line.timeout_ms > 0 && read.slowest_reply_ms > late_ms)
            trouble += (trouble.empty() ? "" : ", ") + std::string("replied after ") +
                       fixed(read.slowest_reply_ms, 0) + " ms, over half the " + std::to_string(line.timeout_ms) +
                       " ms time-out";
        if (!trouble.empty())
            troubles.push_back(read.what + " " + trouble);
    }
    const std::string counts = count_of(retries, "retry", "retries") + ", " +
                               count_of(timeouts, "time-out", "time-outs");
    // Failed rounds take the place of the slowest reply here. The total is failed plus completed:
    // 2 failed and 8 completed read "2 of 10 rounds failed".
    c.summary = fit_summary(line.rounds_failed > 0
                                ? std::to_string(line.rounds_failed) + " of " +
                                      std::to_string(line.rounds_failed + line.rounds_completed) +
                                      " rounds failed, " + counts
                                : "slowest " + fixed(slowest, 1) + " of " + std::to_string(line.timeout_ms) +
                                      " ms, " + counts);
    for (const std::string& t : troubles)
        c.message += (c.message.empty() ? "" : "; ") + t;
    if (line.rounds_failed > 0) {
        c.result = Result::fail;
        // The right side is built in full before the assignment, so the troubles gathered above
        // are still in `c.message` and move into the brackets.
        c.message = count_of(line.rounds_failed, "round", "rounds") + " of " +
                    std::to_string(line.rounds_failed + line.rounds_completed) + " failed" +
                    (c.message.empty() ? "" : " (" + c.message + ")") +
                    ": check wiring, termination, speed and parity, or raise --timeout-ms";
    } else if (!troubles.empty()) {
        c.result = Result::warn;
        c.message += ": the line is marginal; check wiring and termination, or raise --timeout-ms";
    }
    return c;
}

} // namespace meterhost::check
