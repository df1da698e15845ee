#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "hostrun/modbus_master.h"
#include "tools/meterhost/run/line_figures.h"
#include "tools/meterhost/run/round_times.h"

namespace meterhost {

// What a technician needs to judge a line: every frame (when tracing) and,
// at the end, rounds completed and failed, round times, and per read of the
// chain its time-outs, exception replies, CRC errors and retries. Its memory does not
// grow with the rounds, so a run of --rounds 0 may last for years.
class RunReport {
public:
    // Every line names `slave`, so that the meters of one line can be told
    // apart.
    RunReport(bool trace, int slave) : trace_(trace), slave_(slave) {}

    void exchange(const hostrun::ExchangeReport& report);
    void round_completed(std::chrono::microseconds took);
    void round_failed() { ++failed_; }
    void print_summary(std::FILE* to) const;

    long long completed() const { return round_times_.count(); }
    long long failed() const { return failed_; }
    // Over every read of the chain: the requests sent again, and those that
    // timed out.
    long long retries() const;
    long long timeouts() const;
    // The run's line as the commissioning check judges it: per read its
    // requests, good replies, time-outs, other failures and slowest reply.
    LineFigures line_figures(int timeout_ms) const;

private:
    struct ReadCounts {
        std::string what;
        int state = 0;
        long long replies = 0;
        long long timeouts = 0;
        long long exceptions = 0;
        long long crc_errors = 0;
        long long bad_replies = 0;
        long long line_failures = 0;
        long long retries = 0;
        std::chrono::microseconds slowest_reply{0};
    };
    ReadCounts& counts_for(const hostrun::Request& request);

    bool trace_;
    int slave_;
    long long failed_ = 0;
    RoundTimes round_times_;
    std::vector<ReadCounts> reads_;
};

} // namespace meterhost
