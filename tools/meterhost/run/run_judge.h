#pragma once

namespace meterhost {

// What decides a run's exit status in place of its rounds: the commissioning
// check judges failed rounds itself (its line check fails).
class RunJudge {
public:
    virtual ~RunJudge() = default;
    // A meter failed a check, or what records the verdict could not be written.
    virtual bool failed() const = 0;
};

} // namespace meterhost
