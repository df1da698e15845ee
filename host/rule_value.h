#pragma once

#include <string>

// One threshold rule that a device contributes for a round; the host's batch
// check evaluates the rules of a round together.
struct rule_value {
    std::string signal;
    double value = 0.0;
    int level = 0;
};
