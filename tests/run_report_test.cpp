// meterhost's run report: its round statistics in constant memory, the
// percentiles its fixed histogram gives, and the line's figures per read.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/heap_counter.h"
#include "tools/meterhost/run/round_times.h"
#include "tools/meterhost/run/run_report.h"

namespace {

using std::chrono::microseconds;
using meterhost::RoundTimes;

RoundTimes times_of(const std::vector<long long>& us)
{
    RoundTimes times;
    for (long long t : us)
        times.add(microseconds(t));
    return times;
}

// A read of the chain as the device asks for it.
hostrun::Request read_request(int start, int count, int state)
{
    hostrun::Request request;
    request.start = start;
    request.count = count;
    request.state = state;
    return request;
}

// The report of a long run holds no more memory than that of a short one:
// rounds and exchanges are counted, not kept.
TEST(RunReportTest, MemoryDoesNotGrowWithTheRounds)
{
    meterhost::RunReport report(false, 1);
    const hostrun::Request request = read_request(141, 2, 11);
    hostrun::Exchange exchange;
    const auto round = [&](long long k) {
        report.exchange(hostrun::ExchangeReport{request, exchange, microseconds(300)});
        report.round_completed(microseconds(1000 + k % 5000));
    };
    long long k = 0;
    for (; k < 1000; ++k)
        round(k);
    const long long held = heap_counter::live_bytes();
    for (; k < 200000; ++k)
        round(k);
    EXPECT_EQ(heap_counter::live_bytes(), held);
    EXPECT_EQ(report.completed(), 200000);
}

// What the commissioning check learns of the line: per read its requests,
// replies, time-outs and other failures, and its slowest good reply.
TEST(RunReportTest, LineFiguresPerRead)
{
    meterhost::RunReport report(false, 1);
    const hostrun::Request ratios = read_request(141, 2, 11);
    const hostrun::Request energy = read_request(0, 60, 12);
    const auto exchange = [&](const hostrun::Request& r, hostrun::Outcome outcome, long long us, int retry = 0) {
        hostrun::Exchange e;
        e.outcome = outcome;
        report.exchange(hostrun::ExchangeReport{r, e, microseconds(us), retry});
    };
    exchange(ratios, hostrun::Outcome::reply, 700);
    exchange(energy, hostrun::Outcome::reply, 41000);
    report.round_completed(microseconds(42000));
    exchange(ratios, hostrun::Outcome::reply, 300);
    // A time-out takes the whole time-out; it is no reply time.
    exchange(energy, hostrun::Outcome::timeout, 1000000);
    report.round_failed();
    exchange(ratios, hostrun::Outcome::crc_error, 650);
    report.round_failed();
    exchange(ratios, hostrun::Outcome::exception, 20);
    report.round_failed();
    // A time-out, then two retries: the second one answers.
    exchange(ratios, hostrun::Outcome::timeout, 1000000);
    exchange(ratios, hostrun::Outcome::bad_reply, 500, 1);
    exchange(ratios, hostrun::Outcome::reply, 400, 2);
    exchange(energy, hostrun::Outcome::reply, 39000);
    report.round_completed(microseconds(1040000));

    const meterhost::LineFigures line = report.line_figures(1000);
    EXPECT_EQ(line.timeout_ms, 1000);
    EXPECT_EQ(line.rounds_completed, 2);
    EXPECT_EQ(line.rounds_failed, 3);
    const meterhost::ReadFigures expected[] = {
        {"read (141,2)", 7, 3, 1, 3, 2, 0.7},
        {"read (0,60)", 3, 2, 1, 0, 0, 41.0},
    };
    ASSERT_EQ(line.reads.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        const meterhost::ReadFigures& got = line.reads[k];
        const meterhost::ReadFigures& want = expected[k];
        SCOPED_TRACE(want.what);
        EXPECT_EQ(got.what, want.what);
        EXPECT_EQ(got.requests, want.requests);
        EXPECT_EQ(got.replies, want.replies);
        EXPECT_EQ(got.timeouts, want.timeouts);
        EXPECT_EQ(got.errors, want.errors);
        EXPECT_EQ(got.retries, want.retries);
        EXPECT_DOUBLE_EQ(got.slowest_reply_ms, want.slowest_reply_ms);
    }
}

TEST(RoundTimesTest, StatisticsOfKnownRounds)
{
    struct Case {
        const char* name;
        std::vector<long long> us;
        long long min, max, sum;
        double median;
        long long p95;
    };
    const Case cases[] = {
        {"one round is exact at any length", {1234567}, 1234567, 1234567, 1234567, 1234567.0, 1234567},
        {"an odd count takes the middle round", {90, 5, 17}, 5, 90, 112, 17.0, 90},
        {"an even count averages the two middle rounds", {40, 10, 30, 20}, 10, 40, 100, 25.0, 40},
        {"rounds of one length are that length", {5000, 5000, 5000}, 5000, 5000, 15000, 5000.0, 5000},
        {"a round longer than the histogram counts at the greatest", {1, 2, 1LL << 41}, 1, 1LL << 41,
         3 + (1LL << 41), 2.0, 1LL << 41},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RoundTimes t = times_of(c.us);
        EXPECT_EQ(t.count(), static_cast<long long>(c.us.size()));
        EXPECT_EQ(t.min().count(), c.min);
        EXPECT_EQ(t.max().count(), c.max);
        EXPECT_EQ(t.sum().count(), c.sum);
        EXPECT_DOUBLE_EQ(t.median_us(), c.median);
        EXPECT_EQ(t.percentile(0.95).count(), c.p95);
    }
}

TEST(RoundTimesTest, PercentilesOfOneToAHundredMicroseconds)
{
    RoundTimes t;
    for (long long us = 100; us >= 1; --us)
        t.add(microseconds(us));
    const struct {
        double p;
        long long us;
    } cases[] = {{0.0, 1}, {0.01, 1}, {0.5, 50}, {0.9, 90}, {0.95, 95}, {0.99, 99}, {1.0, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.p);
        EXPECT_EQ(t.percentile(c.p).count(), c.us);
    }
}

// Every length from 128 µs to 2^40 µs stands within 1/128 of itself: the
// middle round of {0, length, 2^41} is taken from the histogram alone.
TEST(RoundTimesTest, LongRoundsWithinOneHundredTwentyEighth)
{
    int checked = 0;
    for (double length = 128; length < static_cast<double>(1LL << 40) && checked < 5000; length *= 1.007, ++checked) {
        const long long us = static_cast<long long>(length);
        const RoundTimes t = times_of({0, us, 1LL << 41});
        SCOPED_TRACE(us);
        EXPECT_NEAR(t.median_us(), static_cast<double>(us), static_cast<double>(us) / 128.0);
    }
    EXPECT_GT(checked, 3000);
}

// Every line names the slave, so that the summaries of meters sharing a line
// can be told apart.
TEST(RunReportTest, SummaryLineOfRoundTimes)
{
    meterhost::RunReport report(false, 17);
    for (long long us : {40, 10, 30, 20})
        report.round_completed(microseconds(us));
    report.round_failed();
    std::FILE* to = std::tmpfile();
    ASSERT_NE(to, nullptr);
    report.print_summary(to);
    std::rewind(to);
    char text[512] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, to);
    std::fclose(to);
    EXPECT_EQ(std::string(text, n),
              "summary: slave 17: 4 rounds completed, 1 failed\n"
              "summary: slave 17: round time min 0.010 ms, median 0.025 ms, 95th percentile 0.040 ms, max 0.040 ms\n");
}

} // namespace
