#pragma once

#include <string>
#include <vector>

namespace meterhost {

// What the run saw of one read of the poll chain over all its rounds.
struct ReadFigures {
    // The read as the trace names it: "read (141,2)".
    std::string what;
    long long requests = 0;  // requests sent, retries included
    long long replies = 0;   // good replies
    long long timeouts = 0;  // requests that got no reply in time
    long long errors = 0;    // exception replies, CRC errors, bad replies, line failures
    long long retries = 0;   // requests sent again after a time-out or a failed check
    double slowest_reply_ms = 0.0;
};

// The line as the run saw it: the runner fills this from its exchanges, the
// commissioning check judges it.
struct LineFigures {
    int timeout_ms = 0;
    long long rounds_completed = 0;
    long long rounds_failed = 0;
    std::vector<ReadFigures> reads;
};

} // namespace meterhost
