#pragma once

#include <string>

#include "tools/meterhost/round/round_record.h"

namespace meterhost {

// How the rounds ended, for a sink that acts once they are over.
struct RoundsEnd {
    long long rounds_polled = 0;
    // A signal, or values that could not be written, ended the run.
    bool stopped = false;
};

// Where the runner hands each meter's round: standard output, the broker,
// the commissioning check. Every sink gets the same record.
class RoundSink {
public:
    virtual ~RoundSink() = default;
    // One meter's round. False when the sink could not take it in a way that
    // ends the run (values that cannot be written); failure() says why.
    virtual bool take(const RoundRecord& record) = 0;
    // After the rounds, before the run's summary; false as take().
    virtual bool end_rounds(const RoundsEnd&) { return true; }
    // Last, after the summary.
    virtual void close() {}
    virtual std::string failure() const { return std::string(); }
};

} // namespace meterhost
