/*
 * Keeps the figures of one slave's exchanges and rounds. Each exchange is traced if asked, then
 * added to the entry of its read, found or made by counts_for; each completed round adds its time
 * to round_times_, whose count doubles as the number of rounds completed. The totals, the line
 * figures and the printed summary are all worked out from these entries when asked for, so they
 * can be taken at any point of a run.
 */
#include "tools/meterhost/run/run_report.h"

namespace meterhost {

namespace {

std::string hex(const std::vector<std::uint8_t>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : bytes) {
        // The space goes before every byte but the first, so no blank trails: 0x01 0x8D gives "01
        // 8D", and no bytes give an empty string.
        if (!out.empty())
            out += ' ';
        // High half first: 0x8D gives 8 and then 13, the digit D.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

const char* outcome_text(hostrun::Outcome outcome)
{
    switch (outcome) {
    case hostrun::Outcome::reply: return "reply";
    case hostrun::Outcome::timeout: return "no reply";
    case hostrun::Outcome::exception: return "exception reply";
    case hostrun::Outcome::crc_error: return "CRC error";
    case hostrun::Outcome::bad_reply: return "bad reply";
    case hostrun::Outcome::line_failed: return "line failed";
    case hostrun::Outcome::interrupted: return "interrupted";
    }
    // Reached only by a value outside the cases above.
    return "?";
}

// Divides as floating point to keep the fraction: 1500 microseconds give 1.5.
double ms(std::chrono::microseconds t) { return static_cast<double>(t.count()) / 1000.0; }

} // namespace

// The reference points into reads_, and a later call that adds an entry may move the vector's
// storage, so use it before calling again. Entries stay in the order their reads were first seen,
// which is also the order of the summary.
RunReport::ReadCounts& RunReport::counts_for(const hostrun::Request& r)
{
    const std::string what = hostrun::describe(r);
    // State and description must both match: the same registers read in two states are counted
    // apart.
    for (ReadCounts& c : reads_)
        if (c.state == r.state && c.what == what)
            return c;
    reads_.push_back(ReadCounts{});
    reads_.back().what = what;
    reads_.back().state = r.state;
    return reads_.back();
}

void RunReport::exchange(const hostrun::ExchangeReport& report)
{
    const hostrun::Request& r = report.request;
    const hostrun::Exchange& e = report.exchange;
    if (trace_) {
        const std::string retry = report.retry == 0 ? "" : "  retry " + std::to_string(report.retry);
        std::fprintf(stderr, "trace: slave %d: state %d %s -> %s%s\n", slave_, r.state, hostrun::describe(r).c_str(),
                     hex(e.sent).c_str(), retry.c_str());
        // Bytes that arrived are shown even when the exchange failed, with the outcome after them;
        // a good reply has no such suffix. With nothing received the line has "!!" and the reason,
        // if there is one.
        if (!e.received.empty())
            std::fprintf(stderr, "trace: slave %d: state %d %s <- +%.3f ms %s%s%s\n", slave_, r.state, hostrun::describe(r).c_str(),
                         ms(report.elapsed), hex(e.received).c_str(),
                         e.outcome == hostrun::Outcome::reply ? "" : "  ",
                         e.outcome == hostrun::Outcome::reply ? "" : outcome_text(e.outcome));
        else
            std::fprintf(stderr, "trace: slave %d: state %d %s !! +%.3f ms %s%s%s\n", slave_, r.state, hostrun::describe(r).c_str(),
                         ms(report.elapsed), outcome_text(e.outcome), e.reason.empty() ? "" : ": ",
                         e.reason.c_str());
    }
    ReadCounts& c = counts_for(r);
    // Adds one for a repeated request, not its retry number: reports with retry 0, 1 and 2 add 0 +
    // 1 + 1 = 2.
    c.retries += report.retry > 0;
    switch (e.outcome) {
    case hostrun::Outcome::reply:
        ++c.replies;
        // Only good replies count here, so a time-out's full wait does not pass for a slow reply.
        c.slowest_reply = std::max(c.slowest_reply, report.elapsed);
        break;
    case hostrun::Outcome::timeout: ++c.timeouts; break;
    case hostrun::Outcome::exception: ++c.exceptions; break;
    case hostrun::Outcome::crc_error: ++c.crc_errors; break;
    case hostrun::Outcome::bad_reply: ++c.bad_replies; break;
    case hostrun::Outcome::line_failed: ++c.line_failures; break;
    case hostrun::Outcome::interrupted: break; // the run ends; no fault of the line
    }
}

LineFigures RunReport::line_figures(int timeout_ms) const
{
    LineFigures line;
    line.timeout_ms = timeout_ms;
    line.rounds_completed = completed();
    line.rounds_failed = failed_;
    for (const ReadCounts& c : reads_) {
        ReadFigures read;
        read.what = c.what;
        // Time-outs are left out of the errors and passed on by themselves.
        read.errors = c.exceptions + c.crc_errors + c.bad_replies + c.line_failures;
        read.timeouts = c.timeouts;
        read.replies = c.replies;
        read.retries = c.retries;
        // Retries are not added, as a repeated request is already counted by its own outcome: 90
        // replies, 4 time-outs and 6 errors make 100 requests, however many were repeats.
        // Interrupted exchanges are in none of these counts.
        read.requests = c.replies + c.timeouts + read.errors;
        read.slowest_reply_ms = ms(c.slowest_reply);
        line.reads.push_back(read);
    }
    return line;
}

void RunReport::round_completed(std::chrono::microseconds took) { round_times_.add(took); }

long long RunReport::retries() const
{
    long long n = 0;
    for (const ReadCounts& c : reads_)
        n += c.retries;
    return n;
}

long long RunReport::timeouts() const
{
    long long n = 0;
    for (const ReadCounts& c : reads_)
        n += c.timeouts;
    return n;
}

void RunReport::print_summary(std::FILE* to) const
{
    std::fprintf(to, "summary: slave %d: %lld rounds completed, %lld failed\n", slave_, completed(), failed_);
    // Without a completed round there are no times to take a minimum or median of, so the line is
    // left out.
    if (round_times_.count() > 0)
        std::fprintf(to,
                     "summary: slave %d: round time min %.3f ms, median %.3f ms, 95th percentile %.3f ms, max %.3f "
                     "ms\n",
                     slave_, ms(round_times_.min()), round_times_.median_us() / 1000.0, ms(round_times_.percentile(0.95)),
                     ms(round_times_.max()));
    // A read appears once it has had an exchange, even if none was answered.
    for (const ReadCounts& c : reads_)
        std::fprintf(to,
                     "summary: slave %d: state %d %s: %lld replies, %lld time-outs, %lld exception replies, %lld CRC errors, "
                     "%lld bad replies, %lld line failures, %lld retries\n",
                     slave_, c.state, c.what.c_str(), c.replies, c.timeouts, c.exceptions, c.crc_errors, c.bad_replies,
                     c.line_failures, c.retries);
}

} // namespace meterhost
